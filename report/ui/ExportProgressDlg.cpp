/*
 * Runs an export job step by step behind a modal progress bar. The first show prepares the job and
 * then starts one of two drivers: a zero timer that runs a step per pass of the event loop, or a
 * worker thread that loops over the steps. In the worker mode the dialog polls copies of the
 * progress values, and the thread's end is posted back to the dialog, which joins it and closes.
 * Both modes end with IDOK or IDCANCEL. The spreadsheet dialog uses the worker and counts rows as
 * its progress.
 */
#include "report/ui/ExportProgressDlg.h"

#include "util/MessageBox.h"
#include "util/ui/HelpLayer.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

CExportProgressDlg::CExportProgressDlg(ExportJobType *job, IExportSteps *steps, QWidget *parent)
    : QDialog(parent), m_job(job), m_steps(steps)
{
    InstallHelpKey(this, 0x20000 + IDD);
    setWindowTitle(QStringLiteral("Guardando el archivo"));
    setObjectName(QStringLiteral("dlg%1").arg(int(IDD)));
    auto *layout = new QVBoxLayout(this);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("ctl%1").arg(int(IDC_PROGRESS)));
    m_progress->setTextVisible(false);
    m_progress->setMinimumWidth(320);
    layout->addWidget(m_progress);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancelar"), this);
    m_cancel->setObjectName(QStringLiteral("ctl%1").arg(IDCANCEL));
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &CExportProgressDlg::reject);

    m_timer = new QTimer(this);
    m_timer->setInterval(kTimerPeriodMs);
    connect(m_timer, &QTimer::timeout, this, &CExportProgressDlg::OnTimer);
    // One step per pass of the event loop: a zero timer fires only once the queue is empty.
    m_idle = new QTimer(this);
    m_idle->setInterval(0);
    connect(m_idle, &QTimer::timeout, this, &CExportProgressDlg::ContinueModal);
    // Used in worker mode only: the thread must not touch widgets, so the dialog fetches the
    // progress itself.
    m_poll = new QTimer(this);
    m_poll->setInterval(50);
    connect(m_poll, &QTimer::timeout, this, &CExportProgressDlg::ShowWorkerProgress);
}

CExportProgressDlg::~CExportProgressDlg()
{
    // Only reached with a worker still running when the dialog is dropped unshown or mid-way.
    m_cancelRequested = true;
    JoinWorker();
}

void CExportProgressDlg::JoinWorker()
{
    // False when no thread was started or it has been joined already, so a second call does no
    // harm.
    if (m_worker.joinable())
        m_worker.join();
    m_workerRunning = false;
}

void CExportProgressDlg::StartWorker()
{
    m_workerRunning = true;
    // Copied before the thread starts, so the first poll shows the job's present state.
    m_workerDone = m_job->done;
    m_workerPhase = m_job->phase;
    m_poll->start();
    m_worker = std::thread([this] {
        // Cancelling is looked at between steps only; a step that has begun runs to its end.
        while (!m_cancelRequested.load() && m_job->phase < kExportPhaseDone && m_steps) {
            m_steps->RunStep(*m_job);
            m_workerDone = m_job->done;
            m_workerPhase = m_job->phase;
        }
        // Queued, so the handler runs on the dialog's thread; called directly, the worker would
        // try to join itself.
        QMetaObject::invokeMethod(this, [this] { OnWorkerFinished(); }, Qt::QueuedConnection);
    });
}

void CExportProgressDlg::ShowWorkerProgress()
{
    const std::int64_t divisor = m_job->divisor > 0 ? m_job->divisor : 1;
    // The cap keeps the value inside the bar's range, since QProgressBar ignores values beyond it.
    // With divisor 2, 1000000000 units done show as 500000000.
    m_progress->setValue(int(std::min<std::int64_t>(m_workerDone.load() / divisor, m_progress->maximum())));
}

void CExportProgressDlg::OnWorkerFinished()
{
    // The thread has left its loop; joining it takes no time.
    JoinWorker();
    m_poll->stop();
    ShowWorkerProgress();
    m_timer->stop();
    // After the join the job can be read directly. IDOK needs both a finished job and no cancel
    // request, so a cancel during the final step still gives IDCANCEL.
    done(!m_cancelRequested.load() && m_job->phase >= kExportPhaseDone ? IDOK : IDCANCEL);
}

int CExportProgressDlg::DoModal() { return exec() == IDOK ? IDOK : IDCANCEL; }

void CExportProgressDlg::OnInitDialog()
{
    m_job->phase = 0;
    m_job->done = 0;
    m_job->cursor.reset();
    int range = 0;
    // The range is fixed from the total as it stands now, so a derived dialog must set its total
    // before calling this.
    ProgressScale(m_job->total, m_job->divisor, range);
    m_progress->setRange(0, range);
    m_progress->setValue(0);
    if (m_steps)
        m_steps->Begin(*m_job);
}

void CExportProgressDlg::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A dialog can be shown more than once; a second pass would reset a job that is under way.
    if (m_initialised)
        return;
    m_initialised = true;
    // Comes before either driver starts, because the steps rely on the reset job and on Begin.
    OnInitDialog();
    if (m_inWorker) {
        StartWorker();
        return;
    }
    m_timer->start();
    m_idle->start();
}

void CExportProgressDlg::ContinueModal()
{
    if (m_job->phase >= kExportPhaseDone || !m_steps) {
        // Only stops the stepping; OnTimer closes the dialog when it finds the job finished.
        m_idle->stop();
        return;
    }
    m_steps->RunStep(*m_job);
    const std::int64_t divisor = m_job->divisor > 0 ? m_job->divisor : 1;
    m_progress->setValue(int(std::min<std::int64_t>(m_job->done / divisor, m_progress->maximum())));
    if (m_job->phase >= kExportPhaseDone)
        m_idle->stop();
}

void CExportProgressDlg::OnTimer()
{
    // Serves the mode without a worker; the worker mode never starts this timer and closes through
    // OnWorkerFinished.
    if (m_job->phase == kExportPhaseDone) {
        m_timer->stop();
        m_idle->stop();
        done(IDOK);
    }
}

// Reached from the cancel button and, through QDialog, from Escape and the window's close button.
void CExportProgressDlg::reject()
{
    if (m_workerRunning) {
        // The worker stops at its next step; the dialog ends when it has.
        m_cancelRequested = true;
        // Shows that the request was taken; the dialog stays open because the thread still uses
        // the job and the steps.
        m_cancel->setEnabled(false);
        return;
    }
    m_cancelRequested = true;
    m_timer->stop();
    m_idle->stop();
    done(IDCANCEL);
}

CSaveSpreadsheet::CSaveSpreadsheet(ExportJobType *job, IExportSteps *steps, QWidget *parent)
    : CExportProgressDlg(job, steps, parent)
{
    // Has to be set before the dialog is shown, when showEvent chooses the driver.
    SetRunsInWorker(true);
    // The rows written so far, in percent, as the Word report shows its progress.
    Progress()->setTextVisible(true);
    // Qt replaces %p with the percentage; the second percent sign is printed as it is.
    Progress()->setFormat(QStringLiteral("%p%"));
}

void CSaveSpreadsheet::OnInitDialog()
{
    // Set before the base class scales the bar from it; points 100 to 299 give 199.
    Job()->total = std::int64_t(Job()->lastPoint) - Job()->firstPoint;
    CExportProgressDlg::OnInitDialog();
    // Set after Begin has run, so the export starts at the range's first point whatever Begin left
    // there.
    Job()->currentPoint = Job()->firstPoint;
}
