#include "comm/ui/DownloadProgressDlg.h"

#include "util/NumberText.h"
#include "util/ResString.h"
#include "util/ui/HelpLayer.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QPointer>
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
    InstallHelpKey(this, kHelpContext);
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
    connect(this, &CDownloadProgressDlg::ProgressReported, this, &CDownloadProgressDlg::SetProgress);
    SetCaption(0.0);
    // As wide as the longest caption it will carry, so the title is never cut.
    QString widest = LoadResString(Str::k201_TransfiriendoDatos);
    widest.replace(QStringLiteral("%0.0f"), QStringLiteral("100"));
    widest.replace(QStringLiteral("%%"), QStringLiteral("%"));
    setMinimumWidth(fontMetrics().horizontalAdvance(widest) + kTitleChrome);
}

// A decode still running is let go: it ends on its own, and its positions and result find no
// window (the relay drops them, the result's connection went with this window).
CDownloadProgressDlg::~CDownloadProgressDlg() = default;

namespace {

// Lives on the UI thread for as long as the worker runs; the worker's positions are queued to
// it, and it hands them to the window while the window is there.
class ProgressRelay : public QObject
{
public:
    explicit ProgressRelay(CDownloadProgressDlg *window) : m_window(window) {}
    void Deliver(int percent)
    {
        if (m_window)
            emit m_window->ProgressReported(percent);
    }

private:
    QPointer<CDownloadProgressDlg> m_window;
};

} // namespace

bool CDownloadProgressDlg::RunInBackground(Work work, std::function<void(int)> done)
{
    if (m_running || !work)
        return false;
    SetProgress(0);
    auto result = std::make_shared<int>(0);
    auto *relay = new ProgressRelay(this);
    QThread *worker = QThread::create([relay, work = std::move(work), result] {
        *result = work([relay](int percent) {
            QMetaObject::invokeMethod(relay, [relay, percent] { relay->Deliver(percent); }, Qt::QueuedConnection);
        });
    });
    // The thread and the relay go once the thread ended, after the positions queued before.
    connect(worker, &QThread::finished, relay, &QObject::deleteLater);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &QThread::finished, this, [this, result, done = std::move(done)] {
        m_running = false;
        if (done)
            done(*result);
    }, Qt::QueuedConnection);
    m_running = true;
    show();
    worker->start();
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
