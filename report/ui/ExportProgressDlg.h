#pragma once
// Dialog 350 "Guardando el archivo": runs an export job one bounded step at a time from the
// event loop, so painting, the timer and Cancel are served between steps, and closes itself
// on its 500 ms timer once the job's phase is 4.

// Qt first: moc parses the standard headers behind ours only after its own.
#include <QDialog>
#include "report/ui/ExportJob.h"


#include <atomic>
#include <cstdint>
#include <thread>

class QProgressBar;
class QPushButton;
class QTimer;

// The steps of one export kind. RunStep does one bounded piece of job.phase (0..3), adds its
// work to job.done and moves the phase on (NextExportPhase) when the phase is through.
class IExportSteps
{
public:
    virtual ~IExportSteps() = default;
    // Called once before the first step, after phase and done were set to 0.
    virtual void Begin(ExportJobType &job) { (void)job; }
    virtual void RunStep(ExportJobType &job) = 0;
};

class CExportProgressDlg : public QDialog
{
    Q_OBJECT
public:
    enum : int { IDD = 350, IDC_PROGRESS = 1064, kTimerId = 350, kTimerPeriodMs = 500 };

    CExportProgressDlg(ExportJobType *job, IExportSteps *steps, QWidget *parent = nullptr);
    ~CExportProgressDlg() override;

    // IDOK (1) once phase 4 was reached, IDCANCEL (2) when cancelled.
    int DoModal();

    // One pass of the modal loop: one step while the phase is below 4, then the bar.
    void ContinueModal();
    // The 500 ms timer: ends the dialog with IDOK once the phase is 4.
    void OnTimer();

    QProgressBar *Progress() const { return m_progress; }
    QPushButton *CancelButton() const { return m_cancel; }
    ExportJobType *Job() const { return m_job; }
    bool RunsInWorker() const { return m_inWorker; }
    // True once Cancel was pressed (a worker stops at its next step).
    bool CancelRequested() const { return m_cancelRequested.load(); }

protected:
    // Phase and done to 0, the bar's range from the job's total; then the steps' Begin.
    virtual void OnInitDialog();
    void showEvent(QShowEvent *event) override;
    void reject() override;
    // The steps run one after another on a worker thread; the UI thread only shows their
    // progress and passes Cancel on. Set before the dialog is shown.
    void SetRunsInWorker(bool on) { m_inWorker = on; }

private:
    void StartWorker();
    void OnWorkerFinished();
    void ShowWorkerProgress();
    void JoinWorker();

    ExportJobType *m_job;
    IExportSteps *m_steps;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_cancel = nullptr;
    QTimer *m_timer = nullptr;
    QTimer *m_idle = nullptr;
    QTimer *m_poll = nullptr;
    bool m_initialised = false;
    bool m_inWorker = false;
    std::thread m_worker;
    bool m_workerRunning = false;
    std::atomic<bool> m_cancelRequested {false};
    // The job's figures as the worker last left them; the UI thread reads only these.
    std::atomic<std::int64_t> m_workerDone {0};
    std::atomic<int> m_workerPhase {0};
};

// The suite report's progress dialog: its steps are the suite export phases.
class CSaveQuadrel : public CExportProgressDlg
{
    Q_OBJECT
public:
    CSaveQuadrel(ExportJobType *job, IExportSteps *steps, QWidget *parent = nullptr)
        : CExportProgressDlg(job, steps, parent) {}
};

// The spreadsheet's progress dialog: total = last point - first point and current point =
// first point before the steps begin. Its steps run on a worker thread, so the window never
// waits for a block of rows or their compression.
class CSaveSpreadsheet : public CExportProgressDlg
{
    Q_OBJECT
public:
    CSaveSpreadsheet(ExportJobType *job, IExportSteps *steps, QWidget *parent = nullptr);

protected:
    void OnInitDialog() override;
};
