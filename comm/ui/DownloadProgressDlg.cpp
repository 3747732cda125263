#include "comm/ui/DownloadProgressDlg.h"

#include "util/NumberText.h"
#include "util/ResString.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <memory>

namespace {

const char *const kDialogCaption = "Indexación del archivo";
// Room a title bar takes beside its text: icon and the window's buttons.
constexpr int kTitleChrome = 140;

} // namespace

CDownloadProgressDlg::CDownloadProgressDlg(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8(kDialogCaption));
    setModal(false);
    auto *layout = new QVBoxLayout(this);
    // The title bar carries the percentage; what is being done stays readable in the window.
    m_line = new QLabel(QString::fromUtf8(kDialogCaption), this);
    layout->addWidget(m_line);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("1064"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    layout->addWidget(m_progress);
    m_cancel = new QPushButton(QStringLiteral("Cancelar"), this);
    layout->addWidget(m_cancel, 0, Qt::AlignRight);
    // The decoder runs to its end; Cancel only closes the window.
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(this, &CDownloadProgressDlg::ProgressReported, this, &CDownloadProgressDlg::SetProgress,
            Qt::QueuedConnection);
    SetCaption(0.0);
    // As wide as the longest caption it will carry, so the title is never cut.
    QString widest = LoadResString(Str::k201_TransfiriendoDatos);
    widest.replace(QStringLiteral("%0.0f"), QStringLiteral("100"));
    widest.replace(QStringLiteral("%%"), QStringLiteral("%"));
    setMinimumWidth(fontMetrics().horizontalAdvance(widest) + kTitleChrome);
}

CDownloadProgressDlg::~CDownloadProgressDlg()
{
    // Only when the window itself goes while a decode runs: the worker reports to this window,
    // so it is let finish first. Its result is not wanted any more.
    if (m_worker) {
        disconnect(m_worker, nullptr, this, nullptr);
        m_worker->wait();
        delete m_worker;
    }
}

bool CDownloadProgressDlg::RunInBackground(Work work, std::function<void(int)> done)
{
    if (m_worker || !work)
        return false;
    SetProgress(0);
    auto result = std::make_shared<int>(0);
    // Emitted on the worker thread to this window of the UI thread: delivered queued.
    m_worker = QThread::create([this, work = std::move(work), result] {
        *result = work([this](int percent) { emit ProgressReported(percent); });
    });
    connect(m_worker, &QThread::finished, this, [this, result, done = std::move(done)] {
        // The positions the worker queued before it ended were delivered before this.
        m_worker->deleteLater();
        m_worker = nullptr;
        if (done)
            done(*result);
    }, Qt::QueuedConnection);
    show();
    m_worker->start();
    return true;
}

void CDownloadProgressDlg::SetCaption(double percent)
{
    // The table text is a printf form; only its number and the percent sign are filled in.
    QString text = LoadResString(Str::k201_TransfiriendoDatos);
    text.replace(QStringLiteral("%0.0f"), FormatFixedDecimals(percent, 0));
    text.replace(QStringLiteral("%%"), QStringLiteral("%"));
    m_caption = text;
    setWindowTitle(m_caption);
}

void CDownloadProgressDlg::SetRange(int low, int high) { m_progress->setRange(low, high); }

void CDownloadProgressDlg::SetProgress(int percent)
{
    m_progress->setValue(percent);
    SetCaption(double(percent));
}
