#pragma once
// The small modal dialog under which one long exchange with a logger runs: its 55 ms timer
// steps the operation (CInstOpsSteps) and its one line shows how far it got. It is also the
// operation host the protocol objects run their long exchanges through.

#include "comm/InstOpsProtocol.h"
#include "comm/InstOpsSteps.h"
#include "comm/OperationHost.h"
#include "comm/PortReadyWatch.h"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>

class QLabel;

class CInstOpsDlg : public QDialog, public IOpsWindow, public IOperationHost
{
    Q_OBJECT

public:
    static constexpr int kDialogId = 339;
    static constexpr int kTimerId = 339;
    static constexpr int kStatusControlId = 1080;
    static constexpr int kBlankControlId = 1081;

    explicit CInstOpsDlg(QWidget *parent = nullptr);
    ~CInstOpsDlg() override;

    // The operation as the protocol code asks for it; runs modally, IDOK or IDCANCEL.
    int RunOperation(CInstCommBase &comm, const OperationRequest &request) override;

    // Operations the dialog starts itself (the protocol object must be set first).
    void SetProtocol(CInstCommBase *comm);
    void StartWriteRegisters(const uint16_t *values, int count, int start) { m_Steps.StartWriteRegisters(values, count, start); }
    void StartConnect() { m_Steps.StartConnect(); }
    void RequestHeader() { m_Steps.RequestHeader(); }
    void Finish(int result, int messageId = -1, unsigned type = 0) { m_Steps.Finish(result, messageId, type); }
    void SetStatusText(const QString &text) { m_Steps.SetStatusText(text); }
    void SetStatusTextId(int id) { m_Steps.SetStatusTextId(id); }
    uint32_t GetElapsedMs() { return m_Steps.GetElapsedMs(); }

    // Runs the prepared operation: the timer starts, then the modal loop (or the step driver).
    int DoModal();
    // One timer tick; callable without a modal loop.
    void OnTimer();
    // Operation 9's part of a tick (after the common part).
    void BondingStep() { m_Steps.BondingStep(); }

    CInstOpsSteps &Steps() { return m_Steps; }
    QString StatusText() const { return m_Steps.m_StatusText; }
    bool TimerRunning() const { return m_Timer.isActive(); }
    // The single-shot tick that ends a step's pause: its interval, or -1 when none is armed.
    int ResumeArmedMs() const { return m_Resume.isActive() ? m_Resume.interval() : -1; }
    bool Ended() const { return m_Ended; }
    int EndResult() const { return m_EndResult; }

    // Tests replace the modal loop with a function that ticks the dialog until it ends.
    using StepDriver = std::function<void(CInstOpsDlg &)>;
    void SetStepDriver(StepDriver driver) { m_Driver = std::move(driver); }
    void SetClock(ITickClock *clock) { m_Steps.SetClock(clock); }
    // The Bluetooth set-up's step; without one that operation cannot run.
    void SetBondingStep(std::function<void()> step)
    {
        m_HasBondingStep = bool(step);
        m_Steps.SetBondingStep(std::move(step));
    }

    // IOpsWindow
    void ShowStatusText(const QString &text) override;
    void StopTimer() override;
    void EndRun(int result) override;
    void ResumeAfter(int ms) override;

public slots:
    void reject() override;

private:
    void OnInitDialog();

    CInstOpsSteps m_Steps;
    std::unique_ptr<CCommOpsProtocol> m_Protocol;
    QTimer m_Timer;
    // Ticks once when a step's pause ends, so the pause lasts no longer than asked.
    QTimer m_Resume;
    // A memory read takes its replies as they arrive.
    CPortReadyWatch m_Watch {[this] { OnDataReady(); }};
    void OnDataReady();
    void FollowLink();
    QLabel *m_StatusLabel = nullptr;
    QLabel *m_BlankLabel = nullptr;
    StepDriver m_Driver;
    bool m_Ended = false;
    int m_EndResult = 0;
    bool m_HasBondingStep = false;
};

// The host the program hands its protocol objects (through their services): every run gets a
// dialog of its own, so the window and its timer are made anew each time.
class CInstOpsDlgHost : public IOperationHost
{
public:
    explicit CInstOpsDlgHost(QWidget *parent = nullptr) : m_Parent(parent) {}
    void SetParent(QWidget *parent) { m_Parent = parent; }
    // The Bluetooth set-up's step, handed to every dialog (InstOpsBondingStep when none is set).
    void SetBondingStep(std::function<void(CInstOpsDlg &)> step) { m_BondingStep = std::move(step); }

    // The dialogs' clock in place of their protocol object's.
    void SetClock(ITickClock *clock) { m_Clock = clock; }

    int RunOperation(CInstCommBase &comm, const OperationRequest &request) override;

private:
    QWidget *m_Parent = nullptr;
    ITickClock *m_Clock = nullptr;
    std::function<void(CInstOpsDlg &)> m_BondingStep;
};
