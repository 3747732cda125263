#pragma once
// The add-instrument wizard's USB page: the loggers the identification tool found on USB, and
// on request every serial port by its COM name.

#include "comm/CommServices.h"
#include "comm/DeviceList.h"

#include <QList>
#include <QString>
#include <QWizardPage>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

class CConnectionUsbPage : public QWizardPage
{
public:
    static constexpr int kDialogId = 143;
    static constexpr int kDevicesId = 1018;
    static constexpr int kRefreshId = 1084;
    static constexpr int kShowAllId = 1342;
    static constexpr int kSearchMask = 1;
    static constexpr int kComPortCount = 255;

    // Wizard buttons as the sheet takes them: 1 Back, 2 Next, 3 Back and Next.
    static constexpr int kButtonsBack = 1;
    static constexpr int kButtonsBackNext = 3;

    using DeviceSource = std::function<void(QList<DevType> &, int)>;

    explicit CConnectionUsbPage(QWidget *parent = nullptr);
    explicit CConnectionUsbPage(CCommServices &services, QWidget *parent = nullptr);

    // Tests hand in their own device list instead of running the identification tool.
    void SetDeviceSource(DeviceSource source) { m_Source = std::move(source); }

    void initializePage() override { OnSetActive(); }
    // Back: a search still under way no longer fills the page.
    void cleanupPage() override;
    bool isComplete() const override { return m_WizardButtons == kButtonsBackNext; }

    void OnSetActive();
    // Starts the search; the list fills when the tool has ended, and until then the page says
    // it is being made and only Back is enabled.
    void FillDeviceList();
    bool Searching() const { return m_Searching; }
    QString StatusText() const;
    void OnCbnSelchangeDevices();
    void OnShowAllPorts();

    // Whether a product text names one of the maker's loggers.
    static bool IsLoggerProduct(const QString &product);
    // The first number of a "COMn" text, 0 when there is none.
    static int ComNumber(const QString &comPort);

    QComboBox *Devices() const { return m_Combo; }
    QCheckBox *ShowAll() const { return m_ShowAllBox; }
    QPushButton *Refresh() const { return m_RefreshButton; }
    int WizardButtons() const { return m_WizardButtons; }

    int m_ShowAllPorts = 0;
    QString m_DeviceText;
    int m_PortIndex = -1;
    int m_DeviceKind = 0;

private:
    void Build();
    void SetButtons(int buttons);
    void SetSearching(bool on);
    void ShowDevices(const QList<DevType> &devices);

    QComboBox *m_Combo = nullptr;
    QCheckBox *m_ShowAllBox = nullptr;
    QPushButton *m_RefreshButton = nullptr;
    QLabel *m_Status = nullptr;
    CCommServicesRef m_Services;
    DeviceSource m_Source;
    int m_WizardButtons = kButtonsBack;
    bool m_Searching = false;
    int m_Search = 0; // which search the page waits for
};
