#include "comm/ui/ConnectionUsbPage.h"

#include "comm/CommPort.h"
#include "util/ui/HelpLayer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CConnectionUsbPage::CConnectionUsbPage(QWidget *parent) : QWizardPage(parent) { Build(); }

CConnectionUsbPage::CConnectionUsbPage(CCommServices &services, QWidget *parent)
    : QWizardPage(parent), m_Services(services)
{
    Build();
}

void CConnectionUsbPage::Build()
{
    SetHelpContext(this, 0x20000 + 143);
    setTitle(QStringLiteral("Asistente para agregar un instrumento - USB"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Seleccione el instrumento para agregar en la lista desplegable siguiente."), this));
    layout->addWidget(new QLabel(QStringLiteral("Asegúrese de que su instrumento está encendido y que está conectado a un puerto USB de este equipo."), this));
    auto *row = new QGridLayout;
    row->addWidget(new QLabel(QStringLiteral("Instrumento:"), this), 0, 0);
    m_Combo = new QComboBox(this);
    m_Combo->setObjectName(QStringLiteral("1018"));
    row->addWidget(m_Combo, 0, 1);
    m_RefreshButton = new QPushButton(QStringLiteral("Actualizar"), this);
    m_RefreshButton->setObjectName(QStringLiteral("1084"));
    row->addWidget(m_RefreshButton, 0, 2);
    layout->addLayout(row);
    m_ShowAllBox = new QCheckBox(QStringLiteral("Mostrar todos los puertos de comunicación"), this);
    m_ShowAllBox->setObjectName(QStringLiteral("1342"));
    layout->addWidget(m_ShowAllBox);
    // Below the controls, so that they stay where they are when it goes.
    m_Status = new QLabel(QStringLiteral("Creando lista de instrumentos..."), this);
    m_Status->setObjectName(QStringLiteral("status"));
    m_Status->hide();
    layout->addWidget(m_Status);
    // The wizard's pages share one size: the controls stay together at the top.
    row->setColumnStretch(1, 1);
    layout->addStretch(1);

    connect(m_Combo, &QComboBox::activated, this, [this](int) { OnCbnSelchangeDevices(); });
    connect(m_RefreshButton, &QPushButton::clicked, this, [this] { FillDeviceList(); });
    connect(m_ShowAllBox, &QCheckBox::clicked, this, [this] { OnShowAllPorts(); });
}

bool CConnectionUsbPage::IsLoggerProduct(const QString &product)
{
    // Every model code begins with Q, the probe-type codes with QX, QY or QZ.
    return product.startsWith(QLatin1Char('Q'));
}

int CConnectionUsbPage::ComNumber(const QString &comPort)
{
    int i = 0;
    while (i < comPort.size() && !comPort[i].isDigit())
        ++i;
    int n = 0;
    while (i < comPort.size() && comPort[i].isDigit() && n < 100000)
        n = n * 10 + comPort[i++].digitValue();
    return n;
}

void CConnectionUsbPage::SetButtons(int buttons)
{
    m_WizardButtons = buttons;
    emit completeChanged();
}

void CConnectionUsbPage::OnSetActive()
{
    m_ShowAllBox->setChecked(false);
    FillDeviceList();
}

void CConnectionUsbPage::FillDeviceList()
{
    m_ShowAllPorts = m_ShowAllBox->isChecked() ? 1 : 0;
    m_PortIndex = -1;
    m_Combo->clear();

    const int search = ++m_Search;
    if (m_Source) {
        QList<DevType> devices;
        m_Source(devices, kSearchMask);
        ShowDevices(devices);
        return;
    }
    SetSearching(true);
    CCommPort::FindDevices(m_Services.Get(), kSearchMask, this, [this, search](const QList<DevType> &devices) {
        if (search != m_Search)
            return; // a later search, or the page was left
        SetSearching(false);
        ShowDevices(devices);
    });
}

void CConnectionUsbPage::cleanupPage()
{
    ++m_Search;
    SetSearching(false);
    QWizardPage::cleanupPage();
}

QString CConnectionUsbPage::StatusText() const { return m_Status->isHidden() ? QString() : m_Status->text(); }

void CConnectionUsbPage::SetSearching(bool on)
{
    m_Searching = on;
    m_Status->setVisible(on);
    // What the list decides waits for the list; Back, Cancel and help stay.
    for (QWidget *w : {static_cast<QWidget *>(m_Combo), static_cast<QWidget *>(m_RefreshButton),
                       static_cast<QWidget *>(m_ShowAllBox)})
        w->setEnabled(!on);
    if (on)
        SetButtons(kButtonsBack);
}

void CConnectionUsbPage::ShowDevices(const QList<DevType> &devices)
{
    for (const DevType &d : devices) {
        if (!IsLoggerProduct(d.ProdString))
            continue;
        const int com = ComNumber(d.ComPort);
        // A device without a usable COM number cannot be opened.
        if (com < 1 || com > 0xFFFF)
            continue;
        m_Combo->addItem(d.ProdString, (d.DevType & 0xFF) << 16 | (com - 1));
    }
    if (m_Combo->count() == 0) {
        m_Combo->setCurrentIndex(-1);
        SetButtons(kButtonsBack);
        return;
    }
    m_Combo->setCurrentIndex(0);
    OnCbnSelchangeDevices();
    SetButtons(kButtonsBackNext);
}

void CConnectionUsbPage::OnCbnSelchangeDevices()
{
    const int sel = m_Combo->currentIndex();
    if (sel < 0)
        return;
    const int data = m_Combo->itemData(sel).toInt();
    m_PortIndex = data & 0xFFFF;
    m_DeviceKind = (data >> 16) & 0xFF;
    m_DeviceText = m_Combo->itemText(sel);
    // A bare port has no product name: the finish page names the logger itself.
    if (m_DeviceText.contains(QStringLiteral("COM")))
        m_DeviceText.clear();
}

void CConnectionUsbPage::OnShowAllPorts()
{
    m_ShowAllPorts = m_ShowAllBox->isChecked() ? 1 : 0;
    if (m_ShowAllPorts) {
        // The combo box selects its first item by itself, so look before filling it.
        const bool noSelection = m_Combo->currentIndex() < 0;
        for (int n = 1; n <= kComPortCount; ++n)
            m_Combo->addItem(QStringLiteral("COM%1").arg(n), n - 1);
        if (noSelection) {
            m_Combo->setCurrentIndex(0);
            // The entry shown is the one Next takes: never leave the port unset behind it.
            OnCbnSelchangeDevices();
            SetButtons(kButtonsBackNext);
        }
        return;
    }
    for (int i = m_Combo->count() - 1; i >= 0; --i)
        if (m_Combo->itemText(i).contains(QStringLiteral("COM")))
            m_Combo->removeItem(i);
    if (m_Combo->count() == 0) {
        m_Combo->setCurrentIndex(-1);
        SetButtons(kButtonsBack);
        return;
    }
    // Removing the chosen port moves the selection to a logger: Next must take the one shown.
    OnCbnSelchangeDevices();
}
