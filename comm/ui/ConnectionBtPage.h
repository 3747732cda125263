#pragma once
// The add-instrument wizard's Bluetooth page: with the dongle, the inquiry (CBtDiscovery) run
// by a 10 ms timer and its loggers listed; without it, the Bluetooth serial ports already paired.

#include "comm/BtDiscovery.h"
#include "comm/CommServices.h"
#include "comm/DeviceList.h"

#include <QList>
#include <QString>
#include <QTimer>
#include <QWizardPage>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QListWidget;

class CConnectionBtPage : public QWizardPage
{
public:
    static constexpr int kDialogId = 144;
    static constexpr int kTimerId = 144;
    static constexpr int kListId = 1337;
    static constexpr int kShowAllId = 1342;
    static constexpr int kStatusId = 1091;
    static constexpr int kFoundBase = 256;
    static constexpr int kTimerPeriodMs = 10;
    static constexpr int kButtonsBack = 1;
    static constexpr int kButtonsBackNext = 3;
    static constexpr int kMsgNoTimer = 2363;

    using sBtFoundType = CBtDiscovery::sBtFoundType;
    using DeviceSource = std::function<void(QList<DevType> &, int)>;

    explicit CConnectionBtPage(QWidget *parent = nullptr);
    // The inquiry runs on a port of these services (their dongle state and clock).
    explicit CConnectionBtPage(CCommServices &services, QWidget *parent = nullptr);
    ~CConnectionBtPage() override;

    // Tests hand in an inquiry of their own (its port and clock) and their own device list.
    void SetDiscovery(std::unique_ptr<CBtDiscovery> discovery);
    CBtDiscovery &Discovery() const { return *m_Discovery; }
    void SetDeviceSource(DeviceSource source) { m_Source = std::move(source); }
    // Where a chosen device's address goes (the sheet's connection record).
    void SetAddressTarget(uint8_t *address) { m_AddressTarget = address; }
    // The real timer is not started when false; tests call OnTimer themselves.
    void SetUseTimer(bool on) { m_UseTimer = on; }

    void initializePage() override { OnSetActive(); }
    // Back: a search still under way no longer fills the page.
    void cleanupPage() override;
    bool isComplete() const override { return m_WizardButtons == kButtonsBackNext; }

    void OnSetActive();
    // Starts the search for the dongle (and without it for the paired ports); the page fills
    // when the tool has ended, and until then only Back is enabled.
    void FindDevices();
    bool Searching() const { return m_Searching; }
    void OnTimer();
    void OnLbnSelchangeDevices();
    void OnShowAllPorts();
    // Ends the inquiry before the sheet takes the dongle over. True when it is over at once
    // (no dongle, or nothing chosen: the timer just stops). Otherwise the inquiry is cancelled,
    // the page's timer steps the wait for its end, and 'stopped' runs once the port is closed.
    bool StopDiscovery(std::function<void()> stopped = {});
    bool Stopping() const { return m_Stopping; }

    static bool BeginsWithModelCode(const QString &name);

    QListWidget *List() const { return m_List; }
    QCheckBox *ShowAll() const { return m_ShowAllBox; }
    int WizardButtons() const { return m_WizardButtons; }

    int m_ShowAllPorts = 0;
    QString m_ChosenName;
    int m_ChosenPort = -1;
    int m_DonglePort = -1;

private:
    void Build();
    // A found device joins the list when its name begins with a model code.
    void ListFound(int index);
    void SetButtons(int buttons);
    void SetSearching(bool on);
    // The search's steps: the tool's whole list (is the dongle there?), then the paired ports.
    void Find(int mask, std::function<void(const QList<DevType> &)> found);
    void UseDevices(const QList<DevType> &devices);
    void ListPaired(const QList<DevType> &paired);

    CCommServicesRef m_Services;
    std::unique_ptr<CBtDiscovery> m_Discovery;
    DeviceSource m_Source;
    std::function<void()> m_OnStopped;
    bool m_Stopping = false;
    QListWidget *m_List = nullptr;
    QCheckBox *m_ShowAllBox = nullptr;
    QLabel *m_Status = nullptr;
    QTimer m_Timer;
    bool m_UseTimer = true;
    uint8_t *m_AddressTarget = nullptr;
    int m_WizardButtons = kButtonsBack;
    bool m_Searching = false;
    int m_Search = 0; // which search the page waits for
};
