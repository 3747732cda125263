#pragma once
#include "data/InstConfig.h"
#include "util/TickClock.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class CConfigPage;
class CConfigPageAlarms;
class CConfigPageChannel;
class CConfigPageGeneral;
class CConfigPageRecording;
class CConfigPageScales;
class QDialogButtonBox;
class QListWidget;
class QTabWidget;
class QTimer;

// What the configuration sheet needs from the instrument it edits: its protocol object, the
// document's polling and commands, and the operation dialog. The instrument entry supplies
// the real one; tests supply a fake.
class IConfigSheetLink
{
public:
    virtual ~IConfigSheetLink() = default;
    // The protocol object's configuration (not the sheet's copy).
    virtual CInstConfig &InstrumentConfig() = 0;
    virtual bool IsRecording() = 0;
    virtual int GetRecordingState() = 0;              // 0 idle, 1 recording
    virtual std::int64_t GetRecordingStartTime() = 0;
    virtual QString DeviceName() = 0;
    virtual bool IsPortOpen() = 0;
    // Starts connecting; a cable link is identified after, on its own events.
    virtual bool ConnectInstrument() = 0;
    virtual bool IsConnecting() { return false; }
    // Runs 'then' once the connection under way has its outcome (at once when none is).
    virtual void WhenConnected(std::function<void()> then) { then(); }
    virtual bool SuspendPolling() = 0;
    virtual void ResumePolling() = 0;
    virtual void SetConfigBusy(bool busy) = 0;        // BusyFlags bit 0
    // RTS cleared and DTR set (not on the dongle's port), then a read of one holding
    // register at 0 of device 1 whose reply is not awaited.
    virtual void SendKeepAlive() = 0;
    virtual bool SendConfiguration() = 0;
    // Write one command register (offset from the command base) through the operation dialog.
    virtual bool WriteCommandRegister(int offset, std::uint16_t value) = 0;
    // The operation dialog's connect operation, modal; true when it ended with OK.
    virtual bool RunConnectOperation() = 0;
    // The document's set-date-and-time command: true when a write was started; it lands later
    // (at the PC's next second) and landed says then whether the logger took it. Not called when
    // nothing was started.
    using ClockLanded = std::function<void(bool written)>;
    virtual bool SetInstrumentDateTime(ClockLanded landed) = 0;
    // The document's erase command; true when it reached the logger.
    virtual bool EraseInstrumentMemory() = 0;
};

// The modal sheet on which one logger's configuration is edited.
class CConfigInstSheet : public QDialog
{
    Q_OBJECT
public:
    enum : int { kKeepAliveMs = 2000, kKeepAliveMinGapMs = 3000 };
    static constexpr int kRegStartCommand = 6;

    // recordingOnly: only the Recording page, caption 2440, stop/cancel prompt first.
    CConfigInstSheet(IConfigSheetLink *link, int recordingOnly, ITickClock *clock = nullptr);
    ~CConfigInstSheet() override;

    // The framework's steps, callable on their own so that a test can drive the sheet
    // without a modal loop. InitSheet returns false when the sheet ended during it.
    bool InitSheet();
    int DoModal();
    // Replaces the modal loop: the program leaves it empty, tests act on the open sheet in it
    // (a sheet the driver leaves open ends as Cancel).
    using ModalDriver = std::function<void(CConfigInstSheet &)>;
    void SetModalDriver(ModalDriver driver) { m_driver = std::move(driver); }

    // Services used by the pages.
    void FillChannelList(QListWidget *list);
    void ReadFromInstrument();
    void SaveConfigFile();
    void LoadConfigFile();
    int StopOrCancelRecording();
    bool CommitPages();
    bool ValidateConfiguration();
    // One keep-alive tick (the 2000 ms timer calls it).
    void OnTimer();
    void OnOk();
    void OnClose();
    // OK from any path (button, Enter) commits and checks first.
    void accept() override { OnOk(); }
    void EndMainWindowModalState() {}

    CInstConfig &Config() { return m_config; }
    IConfigSheetLink *Link() const { return m_link; }
    bool IsRecordingOnly() const { return m_bRecordingOnly != 0; }
    bool HasPage(const CConfigPage *page) const;
    void ActivatePage(CConfigPage *page);
    CConfigPage *ActivePage() const;
    int PageCount() const;
    CConfigPage *PageAt(int index) const;
    QPushButton *OkButton() const;
    bool IsEnded() const { return m_ended; }
    int EndResult() const { return m_endResult; }
    bool IsPendingOrRecording() const;

    CConfigPageGeneral *m_pageGeneral;
    CConfigPageRecording *m_pageRecording;
    CConfigPageChannel *m_pageChannel;
    CConfigPageAlarms *m_pageAlarms;
    CConfigPageScales *m_pageScales;

    int m_bKeepAliveSuspended = 0;
    int m_bReadInProgress = 0;
    std::uint32_t m_lastKeepAlive = 0;
    int m_bMainWindowModal = 0;

protected:
    void done(int r) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // The read from the logger on an open link: the connect operation, then the pages.
    void ReadConnected();
    void SetupPages();
    void AddPage(CConfigPage *page);
    void RemovePage(CConfigPage *page);
    void RefreshPages();
    void CommitAll(bool stopAfterRecording);
    void End(int result);
    std::uint32_t Tick() const;

    IConfigSheetLink *m_link;
    ITickClock *m_clock;
    ModalDriver m_driver;
    CRealTickClock m_realClock; // when given none
    CInstConfig m_config;
    int m_bRecordingOnly;
    QTabWidget *m_tabs;
    QDialogButtonBox *m_buttons;
    QTimer *m_timer;
    bool m_ended = false;
    int m_endResult = 0;
    bool m_inInit = false;
};
