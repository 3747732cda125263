#include "comm/ui/ConnectionBtPage.h"

#include "comm/CommPort.h"
#include "data/InstModelTable.h"
#include "util/MessageBox.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace {

const char *const kDongleProduct = "MV USB to Bluetooth";

// The page's own port on the dongle.
class CCommPortBtPage : public IBtPagePort
{
public:
    CCP210xBT121 &Codec() override { return m_Port; }
    bool Open(int index) override { return m_Port.Open(index); }
    void Close() override { m_Port.Close(); }
    int PollPort() override { return m_Port.PollPort(); }
    int Read(uint8_t *buffer, int count) override { return m_Port.Read(buffer, count); }
    void Write(const uint8_t *data, int count) override { m_Port.WritePort(data, count); }
    void SetRTS() override { m_Port.SetRTS(); }
    void SetDTR() override { m_Port.SetDTR(); }
    void ClrDTR() override { m_Port.ClrDTR(); }

private:
    CCommPort m_Port;
};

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

CConnectionBtPage::CConnectionBtPage(QWidget *parent) : QWizardPage(parent)
{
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

    m_Port = std::make_unique<CCommPortBtPage>();
    m_Port->Codec().ResetAll();
    connect(m_List, &QListWidget::currentRowChanged, this, [this](int) { OnLbnSelchangeDevices(); });
    connect(m_ShowAllBox, &QCheckBox::clicked, this, [this] { OnShowAllPorts(); });
    connect(&m_Timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

CConnectionBtPage::~CConnectionBtPage()
{
    m_Timer.stop();
    if (m_Port)
        m_Port->Close();
}

void CConnectionBtPage::SetPort(std::unique_ptr<IBtPagePort> port)
{
    m_Port = std::move(port);
}

QString CConnectionBtPage::DecodeName(const char *bytes, int length)
{
    if (!bytes || length <= 0)
        return QString();
    const QByteArray raw(bytes, int(strnlen(bytes, size_t(length))));
    // Names are stored as bytes; read them as unsigned, never as negative code points.
    QString text = QString::fromUtf8(raw);
    if (text.contains(QChar::ReplacementCharacter))
        text = QString::fromLatin1(raw);
    return text.left(kMaxName);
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
    QList<DevType> devices;
    auto find = [this](QList<DevType> &out, int mask) {
        if (m_Source)
            m_Source(out, mask);
        else
            CCommPort::FindDevices(out, mask);
    };
    find(devices, 7);
    int dongle = -1;
    bool matched = false;
    for (const DevType &d : devices) {
        if (d.ProdString == QLatin1String(kDongleProduct)) {
            dongle = FirstNumber(d.ComPort) - 1;
            matched = true;
        }
    }
    if (!matched)
        dongle = g_SharedDonglePort;
    m_DonglePort = dongle;

    if (m_DonglePort < 0) {
        QList<DevType> paired;
        find(paired, 4);
        for (const DevType &d : paired) {
            auto *item = new QListWidgetItem(d.ProdString);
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
        return;
    }
    // Nothing to choose until a logger is listed (an earlier visit may have left Next on).
    SetButtons(kButtonsBack);
    // The found list outlives the page's visits: what an earlier visit found is offered again
    // (the inquiry skips addresses it already knows, so they would never come back otherwise).
    for (size_t i = 0; i < m_Found.size(); ++i)
        ListFound(int(i));
    m_Port->Open(m_DonglePort);
    if (CCP210xBT121::IsDongleBooted())
        m_State = 3;
    if (m_UseTimer) {
        m_Timer.start(m_TimerPeriod);
        if (!m_Timer.isActive())
            AppMessageBoxId(kMsgNoTimer, MB_ICONERROR);
    }
}

void CConnectionBtPage::GoTo(int state)
{
    m_State = state;
    m_Elapsed = 0;
}

void CConnectionBtPage::Send(uint32_t key, const void *params)
{
    uint8_t buffer[128] = {};
    const int n = m_Port->Codec().BuildCommand(key, buffer, int(sizeof buffer), params);
    if (n > 0)
        m_Port->Write(buffer, n);
    m_SentKeys.push_back(key);
}

int CConnectionBtPage::FirstUnnamed() const
{
    for (size_t i = 0; i < m_Found.size(); ++i)
        if (m_Found[i].name.isEmpty())
            return int(i);
    return -1;
}

void CConnectionBtPage::ListFound(int index)
{
    const QString &name = m_Found[size_t(index)].name;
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

void CConnectionBtPage::TakeNewestDiscovery()
{
    const auto &list = m_Port->Codec().Discoveries();
    if (list.empty())
        return;
    const DiscoveryResultType &d = list.back();
    for (const sBtFoundType &f : m_Found)
        if (std::equal(f.address.begin(), f.address.end(), d.address))
            return;
    sBtFoundType f;
    std::copy(d.address, d.address + 6, f.address.begin());
    f.name = DecodeName(d.name, std::min<int>(d.nameLength, int(sizeof d.name) - 1));
    m_Found.push_back(f);
    ListFound(int(m_Found.size()) - 1);
}

void CConnectionBtPage::TakeRemoteName(const BgapiPacketType &p)
{
    const int length = std::min<int>(p.payload[8], std::max(0, int(p.length) - 9));
    char name[257] = {};
    std::memcpy(name, p.payload + 9, size_t(std::max(0, length)));
    for (size_t i = 0; i < m_Found.size(); ++i) {
        if (std::equal(m_Found[i].address.begin(), m_Found[i].address.end(), p.payload + 2)) {
            const QString text = DecodeName(name, length);
            if (!text.isEmpty()) {
                m_Found[i].name = text;
                ListFound(int(i));
            }
            break;
        }
    }
    m_AskIndex = FirstUnnamed();
    if (m_AskIndex >= 0) {
        GoTo(8);
    } else {
        m_DiscoveryLength = 8;
        GoTo(5);
        const uint8_t mode = 2;
        Send(Bgapi::CmdGapSetDiscoveryMode, &mode);
    }
}

void CConnectionBtPage::OnTimer()
{
    if (m_Busy)
        return;
    m_Busy = true;
    m_Elapsed += m_TimerPeriod;
    CCP210xBT121 &codec = m_Port->Codec();
    m_Port->PollPort();
    uint8_t bytes[1024];
    const int n = m_Port->Read(bytes, int(sizeof bytes));
    if (n > 0)
        codec.AppendReceived(bytes, n);
    codec.ParseReceived();

    BgapiPacketType packet;
    switch (m_State) {
    case 0:
        m_Port->SetRTS();
        m_Port->SetDTR();
        GoTo(1);
        break;
    case 1:
        if (m_Elapsed >= 110) {
            codec.ResetAll();
            m_Port->ClrDTR();
            GoTo(2);
        }
        break;
    case 2:
        if (m_Elapsed > 2000) {
            GoTo(0);
            break;
        }
        if (CCP210xBT121::FindPacket(Bgapi::EvtSystemInitalize) < 0)
            break;
        {
            const uint8_t mode[3] = {1, 1, 0};
            Send(Bgapi::CmdGapSetMode, mode);
        }
        m_State = 3;
        [[fallthrough]];
    case 3:
        if (m_Elapsed < 1000 && !(CCP210xBT121::CopyPacket(Bgapi::CmdGapSetMode, packet) && packet.Result() == 0))
            break;
        {
            m_Port->SetRTS();
            const uint8_t mode = 2;
            Send(Bgapi::CmdGapSetDiscoveryMode, &mode);
        }
        GoTo(5);
        break;
    case 5: {
        codec.ClearReceived();
        BgapiGapDiscoverParams p;
        p.timeout = uint8_t(m_DiscoveryLength);
        p.value = 0;
        Send(Bgapi::CmdGapDiscover, &p);
        GoTo(6);
        break;
    }
    case 6:
        if (m_Elapsed > 500)
            GoTo(5);
        else if (CCP210xBT121::FindPacket(Bgapi::CmdGapDiscover) >= 0)
            GoTo(7);
        break;
    case 7:
        if (m_Elapsed > (m_DiscoveryLength + 1) * 1280) {
            m_AskIndex = FirstUnnamed();
            GoTo(m_AskIndex >= 0 ? 8 : 5);
            break;
        }
        TakeNewestDiscovery();
        if (CCP210xBT121::FindPacket(Bgapi::EvtGapDiscoveryComplete) >= 0) {
            m_AskIndex = FirstUnnamed();
            if (m_AskIndex >= 0) {
                GoTo(8);
            } else {
                GoTo(5);
                const uint8_t mode = 2;
                Send(Bgapi::CmdGapSetDiscoveryMode, &mode);
            }
        }
        break;
    case 8:
        if (m_AskIndex < 0 || m_AskIndex >= int(m_Found.size())) {
            GoTo(5);
            break;
        }
        codec.ClearReceived();
        Send(Bgapi::CmdGapGetRemoteName, m_Found[size_t(m_AskIndex)].address.data());
        GoTo(9);
        break;
    case 9:
        if (m_Elapsed > 500)
            GoTo(8);
        else if (CCP210xBT121::FindPacket(Bgapi::CmdGapGetRemoteName) >= 0)
            GoTo(10);
        break;
    case 10:
        if (m_Elapsed > 5000)
            GoTo(8);
        else if (CCP210xBT121::CopyPacket(Bgapi::EvtGapRemoteName, packet))
            TakeRemoteName(packet);
        break;
    default:
        break;
    }
    m_Busy = false;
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
    const int index = data - kFoundBase;
    if (index >= int(m_Found.size()))
        return;
    if (m_AddressTarget)
        std::copy(m_Found[size_t(index)].address.begin(), m_Found[size_t(index)].address.end(), m_AddressTarget);
    m_ChosenName = m_Found[size_t(index)].name;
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

void CConnectionBtPage::StopDiscovery()
{
    m_Timer.stop();
    if (m_DonglePort < 0 || m_List->currentRow() < 0)
        return;
    Send(Bgapi::CmdGapCancelDiscovery, nullptr);
    QElapsedTimer waited;
    waited.start();
    CCP210xBT121 &codec = m_Port->Codec();
    while (waited.elapsed() < 1000) {
        QThread::msleep(20);
        m_Port->PollPort();
        uint8_t bytes[1024];
        const int n = m_Port->Read(bytes, int(sizeof bytes));
        if (n > 0)
            codec.AppendReceived(bytes, n);
        codec.ParseReceived();
        if (CCP210xBT121::FindPacket(Bgapi::EvtGapDiscoveryComplete) >= 0)
            break;
    }
    m_Port->Close();
}
