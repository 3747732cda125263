#include "comm/ui/ConfigPageGeneral.h"

#include "comm/ui/ConfigInstSheet.h"
#include "data/InstConfig.h"
#include "data/InstModelTable.h"
#include "util/ResString.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

CConfigPageGeneral::CConfigPageGeneral(QWidget *parent)
    : CConfigPage(IDD, QStringLiteral("General"), parent)
{
    auto *top = new QVBoxLayout(this);
    auto *ident = new QGroupBox(QStringLiteral("Identificación del instrumento"), this);
    auto *form = new QFormLayout(ident);
    m_model = new QLabel(ident);
    Name(m_model, IDC_MODEL);
    m_serial = new QLabel(ident);
    Name(m_serial, IDC_SERIAL);
    m_devLabel = new QLabel(QStringLiteral("Nombre USB:"), ident);
    Name(m_devLabel, IDC_DEVNAME_LABEL);
    m_dev = new QLabel(ident);
    Name(m_dev, IDC_DEVNAME);
    form->addRow(QStringLiteral("Modelo:"), m_model);
    form->addRow(QStringLiteral("Número de serie:"), m_serial);
    form->addRow(m_devLabel, m_dev);
    top->addWidget(ident);

    m_setClock = new QPushButton(QStringLiteral("Programar la fecha y la hora"), this);
    Name(m_setClock, IDC_SET_CLOCK);
    m_erase = new QPushButton(QStringLiteral("Borrar la memoria"), this);
    Name(m_erase, IDC_ERASE);
    // The two commands sit side by side at their natural width.
    auto *commands = new QHBoxLayout;
    commands->addWidget(m_setClock);
    commands->addWidget(m_erase);
    commands->addStretch(1);
    top->addLayout(commands);

    m_btGroup = new QGroupBox(QStringLiteral("Bluetooth"), this);
    Name(m_btGroup, IDC_BT_GROUP);
    auto *bt = new QVBoxLayout(m_btGroup);
    m_pairing = new QLabel(QStringLiteral("Código de sincronización: 9517"), m_btGroup);
    Name(m_pairing, IDC_PAIRING);
    bt->addWidget(m_pairing);
    top->addWidget(m_btGroup);
    top->addStretch();
    AddFileButtons(top);

    connect(m_setClock, &QPushButton::clicked, this, &CConfigPageGeneral::OnSetClock);
    connect(m_erase, &QPushButton::clicked, this, &CConfigPageGeneral::OnEraseMemory);
}

void CConfigPageGeneral::OnInitDialog()
{
    m_bInitialised = 1;
    UpdateFromConfig();
}

void CConfigPageGeneral::UpdateFromConfig()
{
    if (!m_bInitialised || !m_pConfig)
        return;
    m_modelText = GetInstModelCode(m_pConfig->InstrumentModel);
    m_serialText = m_pConfig->GetSerialNumberText();
    IConfigSheetLink *link = m_pSheet ? m_pSheet->Link() : nullptr;
    m_devName = link ? link->DeviceName() : QString();

    InstModelType row{};
    FindInstModel(m_pConfig->InstrumentModel, row);
    const bool bluetooth = row.modelId != 0 && row.words[kWordBluetooth] != 0;
    if (bluetooth) {
        m_pairing->setText(QStringLiteral("Pairing Code : 8073"));
        m_devLabel->setText(LoadResString(Str::k2297_NombreBluetooth) + QLatin1Char(':'));
    }
    m_btGroup->setVisible(bluetooth);
    m_pairing->setVisible(bluetooth);

    if (m_pSheet && m_pSheet->IsPendingOrRecording()) {
        m_erase->setVisible(false);
        m_setClock->setVisible(false);
    }
    // Let a running transfer finish before the memory count is trusted.
    if (link) {
        if (!link->SuspendPolling())
            return;
        link->ResumePolling();
    }
    if (m_pConfig->GetMemoryUsed() == 0)
        m_erase->setEnabled(false);
    if (isEnabled())
        ShowValues();
    m_bInitialised = 1;
}

void CConfigPageGeneral::ShowValues()
{
    m_model->setText(m_modelText);
    m_serial->setText(m_serialText);
    m_dev->setText(m_devName);
}

void CConfigPageGeneral::OnSetClock()
{
    if (!m_pSheet)
        return;
    IConfigSheetLink *link = m_pSheet->Link();
    if (!link)
        return;
    // No keep-alive between the button and the write; the copy takes the clock once it landed
    // (the recording-start checks weigh against it). A sheet gone by then takes nothing.
    m_pSheet->m_bKeepAliveSuspended = 1;
    QPointer<CConfigPageGeneral> self(this);
    const bool started = link->SetInstrumentDateTime([self](bool written) {
        if (!self || !self->m_pSheet)
            return;
        if (written && self->m_pConfig && self->m_pSheet->Link())
            self->m_pConfig->InstrumentClock = self->m_pSheet->Link()->InstrumentConfig().InstrumentClock;
        self->m_pSheet->m_bKeepAliveSuspended = 0;
    });
    if (!started)
        m_pSheet->m_bKeepAliveSuspended = 0;
}

void CConfigPageGeneral::OnEraseMemory()
{
    if (!m_pSheet)
        return;
    m_pSheet->m_bKeepAliveSuspended = 1;
    IConfigSheetLink *link = m_pSheet->Link();
    if (link && link->EraseInstrumentMemory() && m_pConfig)
        m_pConfig->CopyFrom(link->InstrumentConfig());
    if (m_pConfig && m_pConfig->GetMemoryUsed() == 0)
        m_erase->setEnabled(false);
    m_pSheet->m_bKeepAliveSuspended = 0;
}
