#include "comm/ui/ConnectionBtPage.h"

#include "comm/CommPort.h"
#include "data/InstModelTable.h"
#include "util/MessageBox.h"
#include "util/ui/HelpLayer.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

const char *const kDongleProduct = "MV USB to Bluetooth";

int FirstNumber(const QString &text)
{
    int i = 0;
    while (i < text.size() && !text[i].isDigit())
        ++i;
    int n = 0;
    while (i < text.size() && text[i].isDigit() && n < 100000)
        n = n * 10 + text[i++].digitValue();
    return n;
}

} // namespace

CConnectionBtPage::CConnectionBtPage(QWidget *parent) : QWizardPage(parent) { Build(); }

CConnectionBtPage::CConnectionBtPage(CCommServices &services, QWidget *parent)
    : QWizardPage(parent), m_Services(services)
{
    Build();
}

void CConnectionBtPage::Build()
{
    SetHelpContext(this, 0x20000 + 144);
    setTitle(QStringLiteral("Asistente para agregar un instrumento - USB"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Asegúrese de que la radio Bluetooth está activada en el equipo y en el instrumento."), this));
    m_List = new QListWidget(this);
    m_List->setObjectName(QStringLiteral("1337"));
    layout->addWidget(m_List);
    m_Status = new QLabel(QStringLiteral("Creando lista de instrumentos..."), this);
    m_Status->setObjectName(QStringLiteral("1091"));
    layout->addWidget(m_Status);
    auto *hint = new QLabel(QStringLiteral("Si el nombre del instrumento no aparece en la lista, puede intentar utilizar el nombre del puerto COM al que está asociado. Seleccione el puerto COM saliente, si corresponde."), this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    m_ShowAllBox = new QCheckBox(QStringLiteral("Mostrar todos los puertos de comunicación"), this);
    m_ShowAllBox->setObjectName(QStringLiteral("1342"));
    layout->addWidget(m_ShowAllBox);

    SetDiscovery(std::make_unique<CBtDiscovery>(MakeDongleDiscoveryPort(m_Services.Get()), m_Services.Get().Clock()));
    connect(m_List, &QListWidget::currentRowChanged, this, [this](int) { OnLbnSelchangeDevices(); });
    connect(m_ShowAllBox, &QCheckBox::clicked, this, [this] { OnShowAllPorts(); });
    connect(&m_Timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

CConnectionBtPage::~CConnectionBtPage()
{
    // The inquiry closes its port as it goes.
    m_Timer.stop();
}

void CConnectionBtPage::SetDiscovery(std::unique_ptr<CBtDiscovery> discovery)
{
    m_Discovery = std::move(discovery);
    m_Discovery->SetFoundHandler([this](int index) { ListFound(index); });
    m_Discovery->SetStoppedHandler([this] {
        if (!m_Stopping)
            return;
        m_Stopping = false;
        m_Timer.stop();
        if (const std::function<void()> stopped = std::exchange(m_OnStopped, {}))
            stopped();
    });
}

bool CConnectionBtPage::BeginsWithModelCode(const QString &name)
{
    for (int row = 0, n = GetInstModelCount(); row < n; ++row) {
        const QString code = QString::fromUtf16(InstModelTable[size_t(row)].modelCode);
        if (code.isEmpty())
            continue;
        for (int len = 4; len <= 6; ++len)
            if (name.size() >= len && code.size() == len && name.left(len) == code)
                return true;
    }
    return false;
}

void CConnectionBtPage::SetButtons(int buttons)
{
    m_WizardButtons = buttons;
    emit completeChanged();
}

void CConnectionBtPage::OnSetActive()
{
    m_ShowAllBox->setChecked(false);
    FindDevices();
}

void CConnectionBtPage::FindDevices()
{
    m_List->clear();
    ++m_Search;
    Find(7, [this](const QList<DevType> &devices) { UseDevices(devices); });
}

void CConnectionBtPage::Find(int mask, std::function<void(const QList<DevType> &)> found)
{
    if (m_Source) {
        QList<DevType> devices;
        m_Source(devices, mask);
        found(devices);
        return;
    }
    const int search = m_Search;
    SetSearching(true);
    CCommPort::FindDevices(m_Services.Get(), mask, this, [this, search, found = std::move(found)](const QList<DevType> &devices) {
        if (search != m_Search)
            return; // a later search, or the page was left
        SetSearching(false);
        found(devices);
    });
}

void CConnectionBtPage::cleanupPage()
{
    ++m_Search;
    SetSearching(false);
    QWizardPage::cleanupPage();
}

void CConnectionBtPage::SetSearching(bool on)
{
    m_Searching = on;
    m_ShowAllBox->setEnabled(!on);
    // Nothing to choose until the list has come; the sheet's status line follows the buttons.
    SetButtons(on ? kButtonsBack : m_WizardButtons);
}

void CConnectionBtPage::UseDevices(const QList<DevType> &devices)
{
    int dongle = -1;
    bool matched = false;
    for (const DevType &d : devices) {
        if (d.ProdString == QLatin1String(kDongleProduct)) {
            dongle = FirstNumber(d.ComPort) - 1;
            matched = true;
        }
    }
    if (!matched)
        dongle = m_Services.Get().Dongle().SharedDonglePort;
    m_DonglePort = dongle;

    if (m_DonglePort < 0) {
        Find(4, [this](const QList<DevType> &paired) { ListPaired(paired); });
        return;
    }
    // Nothing to choose until a logger is listed (an earlier visit may have left Next on).
    SetButtons(kButtonsBack);
    // The found list outlives the page's visits: what an earlier visit found is offered again
    // (the inquiry skips addresses it already knows, so they would never come back otherwise).
    for (size_t i = 0; i < m_Discovery->Found().size(); ++i)
        ListFound(int(i));
    m_Discovery->Start(m_DonglePort);
    if (m_UseTimer) {
        m_Timer.start(kTimerPeriodMs);
        if (!m_Timer.isActive())
            AppMessageBoxId(kMsgNoTimer, MB_ICONERROR);
    }
}

void CConnectionBtPage::ListPaired(const QList<DevType> &paired)
{
    for (const DevType &d : paired) {
        // A bound port whose remote gave no name is shown by its port and address.
        const QString text = d.ProdString.isEmpty() && !d.ComPort.isEmpty()
                                 ? (d.BtAddr.isEmpty() ? d.ComPort : d.ComPort + QStringLiteral(" (") + d.BtAddr + u')')
                                 : d.ProdString;
        auto *item = new QListWidgetItem(text);
        item->setData(Qt::UserRole, FirstNumber(d.ComPort) - 1);
        if (d.ProdString.isEmpty() || BeginsWithModelCode(d.ProdString))
            m_List->addItem(item);
        else
            delete item;
    }
    if (m_List->count() == 0) {
        m_List->setCurrentRow(-1);
        SetButtons(kButtonsBack);
    } else {
        m_List->setCurrentRow(0);
        m_ChosenPort = m_List->item(0)->data(Qt::UserRole).toInt();
        m_ChosenName = m_List->item(0)->text();
        SetButtons(kButtonsBackNext);
    }
}

void CConnectionBtPage::ListFound(int index)
{
    const QString &name = m_Discovery->Found()[size_t(index)].name;
    if (name.isEmpty() || !BeginsWithModelCode(name))
        return;
    for (int i = 0; i < m_List->count(); ++i)
        if (m_List->item(i)->data(Qt::UserRole).toInt() == kFoundBase + index)
            return;
    auto *item = new QListWidgetItem(name);
    item->setData(Qt::UserRole, kFoundBase + index);
    m_List->addItem(item);
    if (m_List->currentRow() < 0)
        m_List->setCurrentRow(0);
    OnLbnSelchangeDevices();
    SetButtons(kButtonsBackNext);
}

void CConnectionBtPage::OnTimer()
{
    m_Discovery->Step();
}

void CConnectionBtPage::OnLbnSelchangeDevices()
{
    const int row = m_List->currentRow();
    if (row < 0)
        return;
    const int data = m_List->item(row)->data(Qt::UserRole).toInt();
    if (m_DonglePort < 0 || data < kFoundBase) {
        // A bare port from the show-all list, or a paired port: taken as a port, never as an
        // index into the found list.
        m_ChosenPort = data;
        m_ChosenName = m_List->item(row)->text();
        if (m_DonglePort >= 0 && m_AddressTarget)
            std::fill(m_AddressTarget, m_AddressTarget + 6, 0);
        return;
    }
    const auto &found = m_Discovery->Found();
    const int index = data - kFoundBase;
    if (index >= int(found.size()))
        return;
    if (m_AddressTarget)
        std::copy(found[size_t(index)].address.begin(), found[size_t(index)].address.end(), m_AddressTarget);
    m_ChosenName = found[size_t(index)].name;
    m_ChosenPort = m_DonglePort;
}

void CConnectionBtPage::OnShowAllPorts()
{
    m_ShowAllPorts = m_ShowAllBox->isChecked() ? 1 : 0;
    if (m_ShowAllPorts) {
        const bool noSelection = m_List->currentRow() < 0;
        for (int n = 1; n <= 255; ++n) {
            auto *item = new QListWidgetItem(QStringLiteral("COM%1").arg(n));
            item->setData(Qt::UserRole, n - 1);
            m_List->addItem(item);
        }
        if (noSelection) {
            m_List->setCurrentRow(0);
            SetButtons(kButtonsBackNext);
        }
        return;
    }
    for (int i = m_List->count() - 1; i >= 0; --i)
        if (m_List->item(i)->text().contains(QStringLiteral("COM")))
            delete m_List->takeItem(i);
    if (m_List->count() == 0) {
        m_List->setCurrentRow(-1);
        SetButtons(kButtonsBack);
    }
}

bool CConnectionBtPage::StopDiscovery(std::function<void()> stopped)
{
    if (m_Stopping) {
        m_OnStopped = std::move(stopped);
        return false;
    }
    m_Discovery->Pause();
    if (m_DonglePort < 0 || m_List->currentRow() < 0) {
        m_Timer.stop();
        return true;
    }
    // The module may go on with the inquiry for a while; the link waits until it has ended.
    m_Stopping = true;
    m_OnStopped = std::move(stopped);
    m_Discovery->Cancel();
    if (m_UseTimer && !m_Timer.isActive())
        m_Timer.start(kTimerPeriodMs);
    return false;
}
