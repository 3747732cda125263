#pragma once
// The add-instrument wizard's last page: opens the chosen link and identifies the logger on it
// (directory, status block, command block, firmware text), then names it. A 10 ms timer steps
// the identification; tests call OnTimer() themselves with a hand-moved clock.

#include "comm/ConnectionParams.h"
#include "comm/ui/AddInstSheet.h"
#include "util/TickClock.h"

#include <QString>
#include <QWizardPage>

#include <cstdint>

class CAddInstSheet;
class CInstCommBase;
class CInstConnected;
class QLabel;
class QTimer;

// The wizard's link on one of the document's instrument entries: creates its protocol object when
// it has none and opens the record's link; Back and Cancel close the port again.
class CWizardInstrument : public IAddInstConnection
{
public:
    explicit CWizardInstrument(CInstConnected &entry) : m_Entry(entry) {}

    int StartConnection(ConnectionParamsType &record) override;
    void CloseConnection() override;
    CInstCommBase *Comm() override;
    void SetNames(const QString &name, const QString &location) override;

    CInstConnected &Entry() const { return m_Entry; }

private:
    CInstConnected &m_Entry;
};

class CConnectionFinishPage : public QWizardPage
{
public:
    static constexpr int kDialogId = 352;
    static constexpr int kTimerId = 352;
    static constexpr int kTimerPeriod = 10;          // ms
    static constexpr int kStatusId = 157;
    // ms without a result before the page gives up (at once when the dongle reports the link closed)
    static constexpr uint32_t kOverallWait = 20000;
    static constexpr uint32_t kDongleLinesWait = 250;
    static constexpr uint32_t kPortLinesWait = 100;
    // Wizard buttons as the sheet takes them: 5 Back and Finish.
    static constexpr int kButtonsBackFinish = 5;

    static constexpr int kMsgOpening = 2359;
    static constexpr int kMsgCannotOpen = 2360;
    static constexpr int kMsgIdentified = 2362;
    static constexpr int kMsgNoAnswer = 2471;
    static constexpr int kMsgNotValid = 207;

    // Identification steps: each names what the reply in hand answers.
    enum : int {
        StepLines = 0,      // no reply yet: set the port's lines, ask for the directory
        StepDirectory = 1,
        StepStatus = 2,
        StepCommand = 3,
        StepFirmware = 4,
        StepEvaluate = 5,
    };
    enum : int { RunIdle = 0, RunIdentifying = 1 };
    // Step 0 holds the lines over ticks: RTS on and DTR off for 250 ms, then, off the dongle's
    // port, RTS off and DTR on for 100 ms.
    enum : int { LinesUnset = 0, LinesDongleWait = 1, LinesPortWait = 2 };

    explicit CConnectionFinishPage(QWidget *parent = nullptr);
    ~CConnectionFinishPage() override;

    void SetSheet(CAddInstSheet *sheet) { m_pSheet = sheet; }
    void SetRecord(ConnectionParamsType *record) { m_pRecord = record; }
    // Tests step the page by hand: no timer is started then.
    void SetUseTimer(bool on) { m_UseTimer = on; }

    // 1 when the link is open and the identification runs, else 0 (message 2360 shown).
    int StartConnection();
    // Back and the sheet's end: the identification stops and the half-opened link is closed.
    void CloseConnection();

    void initializePage() override { OnInitDialog(); }
    bool isComplete() const override { return m_WizardButtons == kButtonsBackFinish; }

    void OnInitDialog();
    void OnTimer();
    void IdentifyStep();
    void OnDestroy();

    // The display name for a logger chosen by a bare COM port: "<code>, <description> Logger (SN <serial>)".
    static QString ComposeShowAllName(const QString &modelCode, const QString &description, const QString &serial);

    int RunState() const { return m_RunState; }
    int Step() const { return m_Step; }
    const QString &StatusText() const { return m_StatusText; }
    QLabel *Status() const { return m_StatusLabel; }
    int WizardButtons() const { return m_WizardButtons; }
    bool TimerRunning() const;
    // Requests written since the link was opened.
    int RequestsSent() const { return m_RequestsSent; }

    // Fields, in order.
    CAddInstSheet *m_pSheet = nullptr;
    int m_Created = 0;
    int m_TimerPeriod = kTimerPeriod;
    int m_RunState = 0;
    int m_Step = 0;
    int m_RegStart = 0;
    int m_RegCount = 0;
    uint8_t m_DeviceAddress = 1;
    uint32_t m_ReplyDeadline = 0;
    uint32_t m_OverallDeadline = 0;
    ConnectionParamsType *m_pRecord = nullptr;
    QString m_StatusText;

private:
    CInstCommBase *Comm() const;
    uint32_t Now() const;
    void ShowStatus();
    // True once the link's own identification has ended with the port open; a port it closed
    // gets message 2360 and the link page again.
    bool AwaitOpening();
    void SendRequest(int start, int count);
    // A complete reply from the logger to the pending request; false while none is in hand.
    bool TakeReply();
    void CompleteStep(int next);
    // invalid: the directory itself already rules the logger out.
    void Evaluate(bool invalid = false);
    void SetButtons(int buttons);

    QLabel *m_StatusLabel = nullptr;
    QTimer *m_Timer = nullptr;
    bool m_UseTimer = true;
    int m_WizardButtons = 1;
    int m_RequestsSent = 0;
    int m_LinesPhase = LinesUnset;
    uint32_t m_LinesTick = 0;
    CRealTickClock m_RealClock; // before there is a protocol object
};
