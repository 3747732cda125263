#include "comm/ui/DownloadProgressDlg.h"

#include "util/NumberText.h"
#include "util/ResString.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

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
    SetCaption(0.0);
    // As wide as the longest caption it will carry, so the title is never cut.
    QString widest = LoadResString(Str::k201_TransfiriendoDatos);
    widest.replace(QStringLiteral("%0.0f"), QStringLiteral("100"));
    widest.replace(QStringLiteral("%%"), QStringLiteral("%"));
    setMinimumWidth(fontMetrics().horizontalAdvance(widest) + kTitleChrome);
}

CDownloadProgressDlg::~CDownloadProgressDlg() = default;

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
    // Decoding holds the UI thread; let the bar paint.
    if (isVisible())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
