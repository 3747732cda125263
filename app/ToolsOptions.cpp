/*
 * Builds a modal dialog of three check boxes and moves their state to and from plain bool members.
 * The caller sets the members and calls DoModal; the first show loads them into the boxes, and
 * accepting copies the boxes back before the dialog closes. A click on the firmware box copies
 * back too, so after Cancel the members may differ from what the caller set.
 */
#include "app/ToolsOptions.h"

#include "util/MessageBox.h"
#include "util/ui/HelpLayer.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

CToolsOptions::CToolsOptions(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dialog372"));
    setWindowTitle(QStringLiteral("Opciones"));
    auto *top = new QVBoxLayout(this);
    auto *updates = new QGroupBox(QStringLiteral("Actualización"), this);
    auto *updatesLayout = new QVBoxLayout(updates);
    m_firmware = new QCheckBox(QStringLiteral("Comprobar automáticamente la presencia de un nuevo firmware"), updates);
    m_firmware->setObjectName(QString::number(IDC_CHECK_FIRMWARE));
    m_software = new QCheckBox(QStringLiteral("Comprobar automáticamente si hay una nueva versión de este software"),
                               updates);
    m_software->setObjectName(QString::number(IDC_CHECK_SOFTWARE));
    updatesLayout->addWidget(m_firmware);
    updatesLayout->addWidget(m_software);
    top->addWidget(updates);
    auto *general = new QGroupBox(QStringLiteral("General"), this);
    auto *generalLayout = new QVBoxLayout(general);
    m_dashed = new QCheckBox(
        QStringLiteral("Visualizar una línea de puntos en el gráfico para todos los parámetros en rebasamiento"), general);
    m_dashed->setObjectName(QString::number(IDC_DASHED_OVER_RANGE));
    generalLayout->addWidget(m_dashed);
    top->addWidget(general);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_accept = new QPushButton(QStringLiteral("Aceptar"), this);
    m_accept->setObjectName(QString::number(IDC_ACCEPT));
    m_cancel = new QPushButton(QStringLiteral("Cancelar"), this);
    m_cancel->setObjectName(QString::number(IDC_CANCEL));
    // With autoDefault on, Enter would press Cancel while it has the focus.
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_accept);
    buttons->addWidget(m_cancel);
    top->addLayout(buttons);
    // The boxes are read before done() ends exec(), so the members are current when DoModal
    // returns.
    connect(m_accept, &QPushButton::clicked, this, [this] {
        DoDataExchange(true);
        done(QDialog::Accepted);
    });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The firmware box takes effect at once, as the old dialog did.
    connect(m_firmware, &QCheckBox::clicked, this, [this] { DoDataExchange(true); });
}

void CToolsOptions::DoDataExchange(bool saveAndValidate)
{
    if (saveAndValidate) {
        m_bCheckNewFirmware = m_firmware->isChecked();
        m_bCheckNewSoftware = m_software->isChecked();
        m_bDashedOverRange = m_dashed->isChecked();
    } else {
        // setChecked emits toggled but not clicked, so loading does not set off the firmware box's
        // handler. On toggled, ticking that box here would save the still unticked software box
        // over a true m_bCheckNewSoftware before the next line loads it.
        m_firmware->setChecked(m_bCheckNewFirmware);
        m_software->setChecked(m_bCheckNewSoftware);
        m_dashed->setChecked(m_bDashedOverRange);
    }
}

int CToolsOptions::DoModal()
{
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CToolsOptions::showEvent(QShowEvent *event)
{
    // Members changed after the first show do not reach the boxes unless the caller runs
    // DoDataExchange(false).
    if (!m_initialised) {
        DoDataExchange(false);
        m_initialised = true;
    }
    QDialog::showEvent(event);
}

void CToolsOptions::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F1) {
        OpenHelpContext(kHelpContext);
        event->accept();
        return;
    }
    // The base class keeps Escape as cancel and Enter as the default button.
    QDialog::keyPressEvent(event);
}
