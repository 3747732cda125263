#include "views/CaptureListView.h"

#include "app/DisplayDocument.h"
#include "app/ExtendedMFCListCtrl.h"
#include "data/RecSession.h"
#include "data/WaveformData.h"
#include "util/DateTimeText.h"
#include "util/NumberText.h"
#include "util/ResString.h"

#include <QEvent>
#include <QHeaderView>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <qdrawutil.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr QRgb kBackground = 0xFFF0F0F0;

} // namespace

CCaptureListView::CCaptureListView(int formId, QWidget *parent) : CDisplayDataView(formId, parent)
{
    m_lstCaptures = new CExtendedMFCListCtrl(Form());
    m_lstCaptures->setObjectName(QString::number(IDC_CAPTURES));
    m_lstCaptures->m_bColorColumns = true;
    m_lstCaptures->m_bShowSwatches = true;
    const auto selected = [this] {
        const int row = m_lstCaptures->GetSelectedRow();
        if (row >= 0 && row != m_nCapture)
            SelectCapture(row);
    };
    connect(m_lstCaptures, &QTreeWidget::itemSelectionChanged, this, selected);
    connect(m_lstCaptures, &CExtendedMFCListCtrl::mouseSelectionChanged, this, selected);
    Form()->installEventFilter(this);
    Form()->setMouseTracking(true);
}

CCaptureListView::~CCaptureListView()
{
    Form()->removeEventFilter(this);
}

void CCaptureListView::OnInitialUpdate()
{
    CDisplayDataView::OnInitialUpdate();
    if (m_lstCaptures->GetColumnCount() == 0) {
        m_lstCaptures->InsertColumn(0, LoadResString(Str::k360_Instantanea), LVCFMT_LEFT, 120);
        m_lstCaptures->InsertColumn(1, LoadResString(Str::k934_FechaInicio), LVCFMT_LEFT, 160);
        m_lstCaptures->InsertColumn(2, LoadResString(Str::k1139_THD), LVCFMT_LEFT, 60);
        m_lstCaptures->InsertColumn(3, LoadResString(Str::k302_RMS), LVCFMT_LEFT, 60);
    }
    if (m_pSession)
        FillCaptureList();
    SetTitle();
    RecalcLayout();
}

void CCaptureListView::OnDraw(QPainter *painter)
{
    if (!painter)
        return;
    if (!IsPrinting()) {
        PaintClient(*painter);
        return;
    }
    DropClosedSession();
    CDisplayDataView::OnDraw(painter);
    int y = PageRect().top;
    if (m_lstCaptures->isEnabled() && m_lstCaptures->PrintLayout().IsPrepared())
        y = std::max(y, m_lstCaptures->PrintPage(*painter, CurrentPage(), -1));
    if (CurrentPage() != 1 || !PrintsGraph())
        return;
    // The graph is laid out in screen pixels with the screen's font: drawn straight onto the
    // printer it would be a stamp, too small for its own labels. It is painted as on screen,
    // three times as fine, and placed on the page at its screen size.
    const QRect graph = m_rcGraph.ToQRect();
    if (graph.isEmpty())
        return;
    constexpr int kFine = 3;
    QImage image(graph.size() * kFine, QImage::Format_RGB32);
    image.setDevicePixelRatio(kFine);
    image.fill(Qt::white);
    {
        QPainter screen(&image);
        screen.setFont(font());
        screen.translate(-graph.left(), -graph.top());
        PaintGraph(screen);
    }
    const int top = y + LineHeight();
    const QRectF room(PageRect().left, top, PageRect().Width(), PageRect().bottom - top);
    QSizeF size = QSizeF(graph.size()) * PrintScale();
    if (size.width() > room.width() || size.height() > room.height())
        size.scale(room.size(), Qt::KeepAspectRatio);
    if (size.isEmpty())
        return;
    painter->drawImage(QRectF(room.topLeft(), size), image);
}

void CCaptureListView::SetCurrentSession(CRecSession *session)
{
    CDisplayDataView::SetCurrentSession(session);
    if (!session)
        return;
    m_pSession = session;
    m_nSessionId = session->GetSessionId();
    m_nCapture = 0;
    const auto &captures = session->GetWaveforms();
    m_pCapture = captures.empty() ? nullptr : captures.front().get();
    BuildCaptureColumns();
    FillCaptureList();
}

void CCaptureListView::BuildCaptureColumns()
{
    m_lstCaptures->DeleteAllItems();
    m_lstCaptures->setColumnCount(0);
    m_lstCaptures->InsertColumn(0, LoadResString(Str::k360_Instantanea), LVCFMT_LEFT, 120);
    m_lstCaptures->InsertColumn(1, LoadResString(Str::k934_FechaInicio), LVCFMT_LEFT, 160);
    const int channels = m_pCapture ? m_pCapture->GetChannelCount() : 0;
    const QString words[3] = {LoadResString(Str::k310_Color), LoadResString(Str::k1139_THD),
                              LoadResString(Str::k302_RMS)};
    const int widths[3] = {60, 100, 100};
    for (int k = 1; k <= channels; ++k) {
        const QString channel = FormatResString(Str::k265_Canal, {QString::number(k)});
        for (int j = 0; j < 3; ++j)
            m_lstCaptures->InsertColumn(m_lstCaptures->GetColumnCount(), channel + QLatin1Char(' ') + words[j],
                                        LVCFMT_LEFT, widths[j]);
    }
}

void CCaptureListView::FillCaptureList()
{
    m_lstCaptures->setUpdatesEnabled(false);
    const QSignalBlocker blocker(m_lstCaptures);
    m_lstCaptures->DeleteAllItems();
    std::fill(std::begin(m_lstCaptures->m_rowColors), std::end(m_lstCaptures->m_rowColors), 0u);
    if (m_pSession) {
        const auto &captures = m_pSession->GetWaveforms();
        const QString name = LoadResString(Str::k357_FormaOnda);
        const QString tooLow = LoadResString(Str::k255_EntradaDemasiadoBaja);
        const QString thd = LoadResString(Str::k1139_THD);
        const QString rms = LoadResString(Str::k302_RMS);
        const int columns = m_lstCaptures->GetColumnCount();
        for (int i = 0; i < int(captures.size()); ++i) {
            const CWaveformData &w = *captures[std::size_t(i)];
            m_lstCaptures->InsertItem(i, QStringLiteral("%1 %2").arg(name).arg(i + 1));
            const std::int64_t t = w.m_tCapture.GetTime();
            m_lstCaptures->SetItemText(i, 1, FormatDateText(t) + QStringLiteral(" - ") + FormatTimeText(t, 0.0, 0));
            for (int k = 0; k < w.GetChannelCount() && 4 + 3 * k < columns; ++k) {
                if (i == 0 && k < 4 && std::size_t(k) < w.m_colors.size())
                    m_lstCaptures->m_rowColors[k] = w.m_colors[std::size_t(k)];
                if (IsWaveformChannelTooLow(w, k)) {
                    m_lstCaptures->SetItemText(i, 3 + 3 * k, tooLow);
                    m_lstCaptures->SetItemText(i, 4 + 3 * k, tooLow);
                    continue;
                }
                const double thdValue =
                    std::size_t(k) < w.m_thdValues.size() ? w.m_thdValues[std::size_t(k)] : 0.0;
                m_lstCaptures->SetItemText(i, 3 + 3 * k,
                                           FormatLocaleText("%0.01f%% %s", thdValue, qUtf8Printable(thd)));
                m_lstCaptures->SetItemText(
                    i, 4 + 3 * k,
                    FormatLocaleText("%0.01f %s", w.m_rmsValues[std::size_t(k)], qUtf8Printable(rms)));
            }
        }
        if (!captures.empty()) {
            m_nCapture = std::clamp(m_nCapture, 0, int(captures.size()) - 1);
            m_pCapture = captures[std::size_t(m_nCapture)].get();
            m_lstCaptures->SetRowSelected(m_nCapture, true);
            m_lstCaptures->SetFocusedRow(m_nCapture);
        } else {
            m_nCapture = 0;
            m_pCapture = nullptr;
        }
    }
    FitColumnsToTexts(m_lstCaptures);
    m_lstCaptures->setUpdatesEnabled(true);
    RecalcLayout();
}

void CCaptureListView::FitColumnsToTexts(CListCtrl *list)
{
    // The widths are minimums: a column is widened to show its whole title and cells.
    for (int c = 0; c < list->GetColumnCount(); ++c) {
        const auto *view = static_cast<const QAbstractItemView *>(list);
        const int need = std::max(list->header()->sectionSizeHint(c), view->sizeHintForColumn(c));
        if (need > list->GetColumnWidth(c))
            list->SetColumnWidth(c, need);
    }
}

void CCaptureListView::SelectCapture(int index)
{
    if (!m_pSession)
        return;
    const auto &captures = m_pSession->GetWaveforms();
    if (index < 0 || index >= int(captures.size()))
        return;
    m_nCapture = index;
    m_pCapture = captures[std::size_t(index)].get();
    if (m_lstCaptures->GetSelectedRow() != index) {
        const QSignalBlocker blocker(m_lstCaptures);
        for (int r = 0; r < m_lstCaptures->GetItemCount(); ++r)
            m_lstCaptures->SetRowSelected(r, r == index);
        m_lstCaptures->SetFocusedRow(index);
    }
    // A new capture shows at once.
    Form()->update();
}

bool CCaptureListView::DropClosedSession()
{
    if (!m_pSession)
        return false;
    IDisplayDocument *doc = Document();
    // Only the id is used until the document confirms that it still holds this session.
    if (!doc || doc->FindSession(m_nSessionId) == m_pSession) {
        const auto &captures = m_pSession->GetWaveforms();
        if (m_nCapture < 0 || m_nCapture >= int(captures.size()) ||
            captures[std::size_t(m_nCapture)].get() != m_pCapture) {
            m_nCapture = 0;
            m_pCapture = captures.empty() ? nullptr : captures.front().get();
        }
        return false;
    }
    const bool shown = CurrentSession() == m_pSession;
    m_pSession = nullptr;
    m_pCapture = nullptr;
    m_nCapture = 0;
    m_nSessionId = 0;
    if (shown) {
        CDisplayDataView::SetCurrentSession(nullptr);
        m_nCurrentKey = kNoKey;
    }
    m_lstCaptures->DeleteAllItems();
    RecalcLayout();
    return true;
}

void CCaptureListView::OnUpdate(const void *sender, ViewHint hint, const ViewHintPayload &payload)
{
    if (hint == ViewHint::SessionClosed)
        DropClosedSession();
    CDisplayDataView::OnUpdate(sender, hint, payload);
    Form()->update();
}

QString CCaptureListView::GetSessionVersion() const
{
    return m_pSession ? m_pSession->GetFileVersion() : QString();
}

unsigned CCaptureListView::GetPrintPageCount()
{
    if (m_lstCaptures->isEnabled() && m_lstCaptures->PrintLayout().IsPrepared())
        return unsigned(std::max(1, m_lstCaptures->GetPrintPageCount()));
    return 1;
}

void CCaptureListView::PreparePrintLists(QPainter &painter, CPrintInfo *info)
{
    if (m_lstCaptures->isEnabled())
        m_lstCaptures->PreparePrint(&painter, info, 1, LineHeight(), ListPrintScale(), PageRect());
}

int CCaptureListView::PlaceCaptureList(int cx, int cy, int listTop)
{
    const int captures = m_pSession ? int(m_pSession->GetWaveforms().size()) : 2;
    const int height = std::min(19 * captures + 26, 100);
    m_lstCaptures->setGeometry(0, listTop, std::max(cx, 0), height);
    const int bottom = listTop + height;
    m_rcGraph.left = 0;
    m_rcGraph.top = bottom + 4;
    m_rcGraph.right = cx - m_rcGraph.left - 20;
    m_rcGraph.bottom = std::min(m_rcGraph.top + cx * 45 / 100, cy);
    return bottom;
}

bool CCaptureListView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Form()) {
        if (event->type() == QEvent::Paint) {
            QPainter painter(Form());
            PaintClient(painter);
            return true;
        }
        if (event->type() == QEvent::MouseMove)
            OnMouseMove(static_cast<QMouseEvent *>(event)->position().toPoint());
    }
    return CDisplayDataView::eventFilter(watched, event);
}

void CCaptureListView::PaintClient(QPainter &painter)
{
    if (m_bPainting)
        return;
    m_bPainting = true;
    DropClosedSession();
    QImage buffer(Form()->size(), QImage::Format_RGB32);
    buffer.fill(kBackground);
    {
        QPainter p(&buffer);
        p.setFont(Form()->font());
        PaintGraph(p);
    }
    painter.drawImage(0, 0, buffer);
    m_bPainting = false;
}

QImage CCaptureListView::RenderClient()
{
    QImage image(Form()->size(), QImage::Format_RGB32);
    image.fill(kBackground);
    QPainter painter(&image);
    painter.setFont(Form()->font());
    PaintClient(painter);
    return image;
}

QSize CCaptureListView::CharCell(QPainter &painter) const
{
    const QFontMetrics fm(painter.font(), painter.device());
    return QSize(fm.horizontalAdvance(QStringLiteral("Hg")) / 2, fm.height());
}

bool CCaptureListView::CaptureDrawable() const
{
    if (!m_pCapture || m_pCapture->m_nDecodeCount <= 0 || !m_pCapture->m_bValid)
        return false;
    const int n = m_pCapture->m_nSamples;
    const int c = m_pCapture->m_nChannels;
    return n > 0 && n <= CWaveformData::kMaxSamples && c > 0 &&
           m_pCapture->m_samples.size() >= std::size_t(n) * std::size_t(c) &&
           m_pCapture->m_scales.size() >= std::size_t(c);
}

bool CCaptureListView::AllChannelsTooLow() const
{
    if (!m_pCapture)
        return true;
    for (int k = 0; k < m_pCapture->m_nChannels; ++k)
        if (!IsWaveformChannelTooLow(*m_pCapture, k))
            return false;
    return true;
}

void CCaptureListView::ComputeHarmonics()
{
    m_dMaxHarmonic = 0.0;
    if (m_pCapture)
        m_rows.Compute(*m_pCapture);
    else
        m_rows.Clear();
    m_nHarmonicCount = m_rows.HarmonicCount();
    m_dMaxHarmonic = m_rows.ScanMaximum();
    m_dModeFactor = m_rows.ScanPercentFactor();
    // No harmonic at all (a pure DC input): a unit scale rather than a division by zero.
    if (!(m_dMaxHarmonic > 0.0)) {
        m_dMaxHarmonic = 1.05;
        m_dModeFactor = 0.01;
    }
}

double CCaptureListView::GetHarmonicValue(int channel, int harmonic) const
{
    if (!m_pCapture)
        return 0.0;
    return m_rows.Value(*m_pCapture, channel, harmonic, m_nValueMode);
}

void CCaptureListView::DrawSunkenEdge(QPainter &painter, const GraphRect &r)
{
    if (r.Width() < 4 || r.Height() < 4)
        return;
    qDrawWinPanel(&painter, r.ToQRect(), QPalette(), true, nullptr);
}

void CCaptureListView::DrawTextAt(QPainter &painter, int x, int y, const QString &text)
{
    const QFontMetrics fm(painter.font(), painter.device());
    painter.drawText(QRect(x, y, fm.horizontalAdvance(text) + 2, fm.height()), Qt::AlignLeft | Qt::AlignTop, text);
}

void CCaptureListView::DrawCentred(QPainter &painter, const GraphRect &r, const QString &text, bool whiteBackground)
{
    painter.save();
    painter.setPen(Qt::black);
    if (whiteBackground) {
        painter.setBackgroundMode(Qt::OpaqueMode);
        painter.setBackground(Qt::white);
    }
    painter.drawText(r.ToQRect(), Qt::AlignCenter | Qt::TextSingleLine, text);
    painter.restore();
}

QString CCaptureListView::CaptionText() const
{
    if (!m_pCapture)
        return QString();
    const double whole = std::floor(m_pCapture->m_dCaptureFraction);
    const std::int64_t t = m_pCapture->m_tCapture.GetTime() + std::int64_t(whole);
    return FormatDateText(t) + QStringLiteral(" - ") + FormatTimeText(t, 0.0, 0);
}

int CCaptureListView::DrawValueGrid(QPainter &painter, int side, double m, double p, int displayMode, int tickWidth,
                                    int labelGap)
{
    const GraphRect &r = m_rcPlot;
    const int height = r.Height();
    if (height <= 0 || !(p > 0.0) || !std::isfinite(p))
        return 0;
    const QFontMetrics fm(painter.font(), painter.device());
    const int h = std::max(fm.height(), 1);
    double d = 0.001;
    double count = std::trunc(height / p / d);
    while (count > 40.0) {
        d *= 10.0;
        count = std::trunc(height / p / d);
    }
    int n = int(count);
    while (n > 0 && n * h >= height) {
        n /= 2;
        d *= 2.0;
    }
    double e = -n * d;
    while (m > e)
        e += d;
    const char *format = d < 1.0 ? "%0.2f" : (d < 10.0 ? "%0.1f" : "%0.0f");
    painter.save();
    painter.setBackground(QColor(kBackground));
    const QPen dotted(Qt::black, 0, Qt::DotLine);
    int lastWidth = 0;
    for (int i = 0; i <= n; ++i, e += d) {
        const int y = r.bottom - ToCoordinate((e - m) * p);
        if (y < r.top || y > r.bottom)
            continue;
        painter.setPen(dotted);
        if (side == 1)
            painter.drawLine(r.left, y, displayMode == 0 ? r.left + tickWidth : r.right - 1, y);
        else
            painter.drawLine(displayMode == 0 ? r.right - 1 - tickWidth : r.left, y, r.right - 1, y);
        const QString label = FormatLocaleText(format, std::fabs(e) < d * 1e-6 ? 0.0 : e);
        lastWidth = fm.horizontalAdvance(label);
        const int x = side == 1 ? r.left - labelGap - lastWidth : r.right + 4;
        painter.setPen(Qt::black);
        painter.drawText(QRect(x, y - fm.height() / 2, lastWidth + 1, fm.height()), Qt::AlignLeft | Qt::AlignTop,
                         label);
    }
    if (!m_bZeroLineDrawn) {
        const int y0 = r.bottom + ToCoordinate(m * p);
        if (y0 >= r.top && y0 <= r.bottom) {
            painter.setPen(QPen(Qt::black, 0, Qt::SolidLine));
            painter.drawLine(r.left, y0, r.right - 1, y0);
        }
        m_bZeroLineDrawn = true;
    }
    painter.restore();
    return lastWidth;
}

void CCaptureListView::DrawUnitTitles(QPainter &painter, int x)
{
    const QFontMetrics fm(painter.font(), painter.device());
    int y = m_rcPlot.top + (m_rcPlot.Height() - fm.height()) / 2;
    painter.setPen(Qt::black);
    if (m_nValueMode == 2) {
        DrawTextAt(painter, x, y, QStringLiteral("%"));
        return;
    }
    if (!m_pCapture)
        return;
    std::vector<QString> units;
    for (int k = 0; k < m_pCapture->m_nChannels; ++k) {
        const QString unit = m_pCapture->GetChannelUnit(k);
        if (std::find(units.begin(), units.end(), unit) != units.end())
            continue;
        units.push_back(unit);
        DrawTextAt(painter, x, y, unit);
        y += fm.height();
    }
}
