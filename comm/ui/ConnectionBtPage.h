#pragma once
// The add-instrument wizard's Bluetooth page: with the dongle, an inquiry through its BT121
// module on a 10 ms timer; without it, the Bluetooth serial ports already paired.

#include "comm/CP210xBT121.h"
#include "comm/DeviceList.h"

#include <QList>
#include <QString>
#include <QTimer>
#include <QWizardPage>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QListWidget;
class CCommPort;

// What the page does with its own port on the dongle.
class IBtPagePort
{
public:
    virtual ~IBtPagePort() = default;
    virtual CCP210xBT121 &Codec() = 0;
    virtual bool Open(int index) = 0;
    virtual void Close() = 0;
    virtual int PollPort() = 0;
    virtual int Read(uint8_t *buffer, int count) = 0;
    virtual void Write(const uint8_t *data, int count) = 0;
    virtual void SetRTS() = 0;
    virtual void SetDTR() = 0;
    virtual void ClrDTR() = 0;
};

class CConnectionBtPage : public QWizardPage
{
public:
    static constexpr int kDialogId = 144;
    static constexpr int kTimerId = 144;
    static constexpr int kListId = 1337;
    static constexpr int kShowAllId = 1342;
    static constexpr int kStatusId = 1091;
    static constexpr int kFoundBase = 256;
    static constexpr int kMaxName = 63;
    static constexpr int kButtonsBack = 1;
    static constexpr int kButtonsBackNext = 3;
    static constexpr int kMsgNoTimer = 2363;

    struct sBtFoundType
    {
        QString name;
        std::array<uint8_t, 6> address {};
    };

    using DeviceSource = std::function<void(QList<DevType> &, int)>;

    explicit CConnectionBtPage(QWidget *parent = nullptr);
    ~CConnectionBtPage() override;

    // Tests hand in their own port and device list.
    void SetPort(std::unique_ptr<IBtPagePort> port);
    void SetDeviceSource(DeviceSource source) { m_Source = std::move(source); }
    // Where a chosen device's address goes (the sheet's connection record).
    void SetAddressTarget(uint8_t *address) { m_AddressTarget = address; }
    // The real timer is not started when false; tests call OnTimer themselves.
    void SetUseTimer(bool on) { m_UseTimer = on; }

    void initializePage() override { OnSetActive(); }
    bool isComplete() const override { return m_WizardButtons == kButtonsBackNext; }

    void OnSetActive();
    void FindDevices();
    void OnTimer();
    void OnLbnSelchangeDevices();
    void OnShowAllPorts();
    void StopDiscovery();

    // A name from the module as text: its bytes are Latin-1 unless they form valid UTF-8.
    static QString DecodeName(const char *bytes, int length);
    static bool BeginsWithModelCode(const QString &name);

    QListWidget *List() const { return m_List; }
    QCheckBox *ShowAll() const { return m_ShowAllBox; }
    int WizardButtons() const { return m_WizardButtons; }

    int m_State = 0;
    std::vector<sBtFoundType> m_Found;
    int m_ShowAllPorts = 0;
    bool m_Busy = false;
    int m_TimerPeriod = 10;
    int m_Elapsed = 0;
    int m_DiscoveryLength = 5;
    int m_AskIndex = -1;
    QString m_ChosenName;
    int m_ChosenPort = -1;
    int m_DonglePort = -1;
    std::vector<uint32_t> m_SentKeys;

private:
    void GoTo(int state);
    void Send(uint32_t key, const void *params);
    void TakeNewestDiscovery();
    void TakeRemoteName(const BgapiPacketType &packet);
    int FirstUnnamed() const;
    void ListFound(int index);
    void SetButtons(int buttons);

    std::unique_ptr<IBtPagePort> m_Port;
    DeviceSource m_Source;
    QListWidget *m_List = nullptr;
    QCheckBox *m_ShowAllBox = nullptr;
    QLabel *m_Status = nullptr;
    QTimer m_Timer;
    bool m_UseTimer = true;
    uint8_t *m_AddressTarget = nullptr;
    int m_WizardButtons = kButtonsBack;
};
