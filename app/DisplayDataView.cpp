/*
 * Shows one object in a scrolling form with a bold caption and prints the same view page by page.
 * A selection stores the key and session before asking for a refresh, while resizing and scrolling
 * both end in OnSize, which places the controls and settles the scroll bars. OnInitialUpdate has
 * to run first, because layout does nothing until it has set the initialised flag. Printing runs
 * as begin, pages, end: the begin step fills the page rectangle, line height and page count that
 * the page step reads. Derived views supply their content through the virtual layout, refresh and
 * print hooks.
 */
#include "app/DisplayDataView.h"

#include "app/DisplayDocument.h"
#include "app/ListCtrl.h"
#include "app/PrintJob.h"
#include "app/TsxApp.h"
#include "util/ResString.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cstdlib>

namespace {

// PrintRect holds edges and QRect wants a size, so left 240 and right 4560 become a width of 4320.
QRect ToQRect(const PrintRect &r)
{
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

QWidget *ApplicationMainWindow()
{
    // The first top-level QMainWindow wins; the result is null when the application has none, so
    // users of m_pMainWnd must allow for that.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow *>(w))
            return w;
    return nullptr;
}

} // namespace

// The controls live in m_form while the scroll bars are children of the view itself, so the form
// can be sized, moved and grabbed without them.
CDisplayDataView::CDisplayDataView(int formId, QWidget *parent)
    : QWidget(parent), m_formId(formId), m_form(new QWidget(this)), m_hBar(new QScrollBar(Qt::Horizontal, this)),
      m_vBar(new QScrollBar(Qt::Vertical, this))
{
    setObjectName(QStringLiteral("form%1").arg(formId));
    setAutoFillBackground(true);
    m_form->setObjectName(QStringLiteral("client"));
    m_titleCtrl = new QLabel(m_form);
    m_titleCtrl->setObjectName(QString::number(IDC_TITLE));
    // Plain text keeps a caption that contains markup characters from being rendered as rich text.
    m_titleCtrl->setTextFormat(Qt::PlainText);
    // The explicit hide matters: isVisibleTo counts a child that was never hidden as visible, and
    // ClientSize would then subtract the width of unused bars.
    m_hBar->hide();
    m_vBar->hide();
    // The lambdas call RecalcLayout virtually, so a view that overrides it also handles its own
    // scrolling.
    connect(m_hBar, &QScrollBar::valueChanged, this, [this] { RecalcLayout(); });
    connect(m_vBar, &QScrollBar::valueChanged, this, [this] { RecalcLayout(); });
}

CDisplayDataView::~CDisplayDataView() = default;

void CDisplayDataView::SetTitleText(const QString &text)
{
    m_strTitle = text;
    DoDataExchange(false);
}

void CDisplayDataView::DoDataExchange(bool saveAndValidate)
{
    // A shortened caption is only what the label shows; the whole one stays here.
    if (saveAndValidate && m_titleCtrl->toolTip().isEmpty())
        m_strTitle = m_titleCtrl->text();
    else if (!saveAndValidate)
        FitTitle(ClientSize().width());
}

// The 16 pixels are the 8 pixel margins that OnSize leaves on both sides. Before initialisation
// the caption is never cut, since the bold font and the real width are not set yet. The tooltip
// doubles as the mark of a cut caption: DoDataExchange reads the label back only while it is
// empty.
void CDisplayDataView::FitTitle(int clientWidth)
{
    // Shortened with an ellipsis where the view is narrower than its caption, the whole
    // caption then a tooltip away.
    const int room = std::max(0, clientWidth - 16);
    const QFontMetrics metrics(m_titleCtrl->font());
    const bool cut = m_bInitialised && metrics.horizontalAdvance(m_strTitle) > room;
    const QString shown = cut ? metrics.elidedText(m_strTitle, Qt::ElideRight, room) : m_strTitle;
    if (m_titleCtrl->text() != shown)
        m_titleCtrl->setText(shown);
    m_titleCtrl->setToolTip(cut ? m_strTitle : QString());
}

// The bold font is set before the flag and the first layout, because FitTitle measures with the
// label's current font and bold text is wider.
void CDisplayDataView::OnInitialUpdate()
{
    DoDataExchange(false);
    SetDocument(m_pViewDocument);
    m_titleFont = m_titleCtrl->font();
    m_titleFont.setWeight(QFont::Bold);
    m_titleCtrl->setFont(m_titleFont);
    m_bInitialised = true;
    RecalcLayout();
}

// A null document is ignored and keeps the one already set.
void CDisplayDataView::SetDocument(IDisplayDocument *doc)
{
    if (!doc)
        return;
    m_pDoc = doc;
    m_pMainWnd = ApplicationMainWindow();
}

// Selecting the current key again returns false without a refresh. ResetSelection puts kNoKey in
// its place, so the next selection of the same object gets through. Without a document the session
// becomes null, but the key is still taken and the refresh still runs.
bool CDisplayDataView::SelectSession(int key, int hint)
{
    if (key == m_nCurrentKey)
        return false;
    m_nCurrentKey = key;
    SetCurrentSession(m_pDoc ? m_pDoc->FindSession(key) : nullptr);
    RequestRefresh(hint);
    return true;
}

// isVisibleTo tells whether a bar would show once the view does, so the size is also right while
// the view itself is hidden.
QSize CDisplayDataView::ClientSize() const
{
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    return QSize(std::max(0, width() - (m_vBar->isVisibleTo(this) ? extent : 0)),
                 std::max(0, height() - (m_hBar->isVisibleTo(this) ? extent : 0)));
}

void CDisplayDataView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QSize client = ClientSize();
    // The form is sized here as well because OnSize returns early before initialisation.
    m_form->setGeometry(0, 0, client.width(), client.height());
    OnSize(0, client.width(), client.height());
}

void CDisplayDataView::RecalcLayout()
{
    const QSize client = ClientSize();
    OnSize(0, client.width(), client.height());
}

// Lays out in up to two passes. The first places everything for the current client area and learns
// the content's size; if the bars then change, the second places it again for the new area. The
// second pass does not revisit the bars, so they cannot flip on and off endlessly.
void CDisplayDataView::OnSize(int, int cx, int cy)
{
    if (!m_bInitialised || m_inSize)
        return;
    // Stops a layout request raised while controls are being placed from entering this method
    // again.
    m_inSize = true;
    const int x = m_hBar->isVisibleTo(this) ? m_hBar->value() : 0;
    const int y = m_vBar->isVisibleTo(this) ? m_vBar->value() : 0;
    FitTitle(cx);
    QSize title = m_titleCtrl->sizeHint();
    m_titleCtrl->setGeometry(8 - x, 8 - y, std::max(title.width(), cx - 16), title.height());
    int width = cx;
    const int bottom = LayoutControls(cx, cy, -std::abs(x), -std::abs(y), &width);
    m_form->setGeometry(0, 0, cx, cy);
    // The content runs from the scrolled-away top to the bottom the layout reports. Content
    // no wider than the client needs no horizontal bar, even once a vertical one narrows it.
    if (UpdateScrollSizes(width > cx ? width : 0, std::max(bottom, 0) + y - 1)) {
        // Everything is read afresh: a smaller range may have pulled the scroll positions back,
        // and a narrower client may cut the caption and change its size hint.
        const QSize client = ClientSize();
        const int nx = m_hBar->isVisibleTo(this) ? m_hBar->value() : 0;
        const int ny = m_vBar->isVisibleTo(this) ? m_vBar->value() : 0;
        int again = client.width();
        FitTitle(client.width());
        title = m_titleCtrl->sizeHint();
        m_titleCtrl->setGeometry(8 - nx, 8 - ny, std::max(title.width(), client.width() - 16), title.height());
        LayoutControls(client.width(), client.height(), -nx, -ny, &again);
    }
    m_inSize = false;
}

// Decides which bars are needed and returns true when the client shrank or a bar came or went,
// which tells OnSize to lay out again.
bool CDisplayDataView::UpdateScrollSizes(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    const QSize before = ClientSize();
    const bool hadH = m_hBar->isVisibleTo(this);
    const bool hadV = m_vBar->isVisibleTo(this);
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    bool needH = width > this->width();
    bool needV = height > this->height() - (needH ? extent : 0);
    // A vertical bar takes width and can make a horizontal one necessary. With a 400 x 300 view,
    // 16 pixel bars and content of 390 x 350, the height needs a bar, which leaves 384 pixels for
    // 390, so both are shown.
    needH = width > this->width() - (needV ? extent : 0);
    ApplyScrollBars(needH, needV, width, height);
    const QSize after = ClientSize();
    return after.width() < before.width() || after.height() < before.height() || needH != hadH || needV != hadV;
}

void CDisplayDataView::ApplyScrollBars(bool horizontal, bool vertical, int width, int height)
{
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const int cw = std::max(0, this->width() - (vertical ? extent : 0));
    const int ch = std::max(0, this->height() - (horizontal ? extent : 0));
    // setRange can clamp the value and emit valueChanged, which would start another layout in the
    // middle of this one.
    const QSignalBlocker bh(m_hBar);
    const QSignalBlocker bv(m_vBar);
    m_hBar->setVisible(horizontal);
    m_vBar->setVisible(vertical);
    m_hBar->setRange(0, horizontal ? width - cw : 0);
    m_hBar->setPageStep(std::max(1, cw));
    m_hBar->setSingleStep(std::max(1, cw / 10));
    // The range is the hidden part of the content: 619 pixels of content in a client 300 high
    // scroll from 0 to 319.
    m_vBar->setRange(0, vertical ? height - ch : 0);
    m_vBar->setPageStep(std::max(1, ch));
    m_vBar->setSingleStep(std::max(1, ch / 10));
    if (horizontal)
        m_hBar->setGeometry(0, ch, cw, extent);
    if (vertical)
        m_vBar->setGeometry(cw, 0, extent, ch);
    m_form->setGeometry(0, 0, cw, ch);
}

// width is the right edge the list reaches, not its own width. A null or disabled list takes no
// room and leaves the cursor and maxWidth as they were.
void CDisplayDataView::PlaceListCtrl(CListCtrl *list, int width, int bottom, int *x, int *y, bool fill, int *maxWidth,
                                     bool limit, int maxHeight, bool fixed, int fixedHeight)
{
    if (!list || !list->isEnabled())
        return;
    int need = 0;
    GetListCtrlTotalWidth(list, &need);
    *maxWidth = std::max(*maxWidth, need);
    const int n = list->GetItemCount();
    const QSize view = list->ApproximateViewRect(n > 0 ? n - 1 : 0);
    const int w = std::max(view.width(), need);
    const bool horizontal = std::abs(width) < std::abs(w);
    const int natural = std::abs(horizontal ? list->ApproximateViewRect(n).height() : view.height());
    // The rules apply in order, later ones winning. A natural height of 120 gives 124, a limit of
    // 100 cuts that to 100, and fill with 300 pixels left raises it to 300. The limit also caps a
    // fixed height, and fill overrides both when the room is sufficient.
    int height = fixed ? fixedHeight : natural + 4;
    if (limit && height >= maxHeight)
        height = maxHeight;
    // A filled list takes the room left below it, as long as that room shows its header and a row.
    const int room = bottom - *y;
    const int usable = list->ApproximateViewRect(0).height() + 4;
    if (fill && room >= usable)
        height = room;
    list->setGeometry(*x, *y, width - *x, height);
    // The vertical bar is allowed only when the chosen height is below the natural one, so a list
    // that shows all its rows has none.
    list->setVerticalScrollBarPolicy(height < natural ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    list->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    *x = 0;
    *y = *y + height + 1;
    list->header()->updateGeometry();
}

void CDisplayDataView::CopyToClipboard()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    // Grabs the form as it is scrolled now, so the scroll bars and any content outside the client
    // area are not in the picture.
    clipboard->setPixmap(m_form->grab());
}

// Stores the count for PrintTo and passes it to the print info; a preview of a single page is set
// to show one page at a time.
unsigned CDisplayDataView::CalcPageCount(CPrintInfo *info)
{
    const unsigned n = GetPrintPageCount();
    if (info) {
        info->SetMaxPage(n);
        if (info->m_bPreview && n < 2)
            info->m_nNumPreviewPages = 1;
    }
    m_nPageCount = n;
    return n;
}

// Margins are 5 percent of the shorter side, and the top leaves at least five lines for the
// header. A 4800 x 6800 page with lines of 100 gets margins of 240, but its top moves to 500;
// OnPrint's header line at 200 to 300 stays above it.
int CDisplayDataView::SetPrintPageRect(int pageWidth, int pageHeight, int lineHeight)
{
    m_rcPage = PrintRect{0, 0, pageWidth, pageHeight};
    m_nHeaderHeight = 3 * lineHeight;
    const int margin = std::min(pageWidth, pageHeight) * 5 / 100;
    if (margin > 0) {
        m_rcPage.left += margin;
        m_rcPage.top += margin;
        m_rcPage.right -= margin;
        m_rcPage.bottom -= margin;
    }
    m_rcPage.top = std::max(m_rcPage.top, 5 * lineHeight);
    return 5 * lineHeight;
}

// The order matters: font and metrics give the line height, that gives the page rectangle, the
// lists are prepared within it, and only then can the pages be counted.
void CDisplayDataView::OnBeginPrinting(QPainter &painter, CPrintInfo *info)
{
    m_dPrintScale = m_dListPrintScale = 1.0;
    m_nLineHeight = m_nScreenCharWidth = 0;
    QPaintDevice *device = painter.device();
    const int pageWidth = device->width();
    const int pageHeight = device->height();

    m_oldFont = painter.font();
    m_bHasOldFont = true;
    m_printFont = QFont(QStringLiteral("Arial"));
    m_printFont.setStyleHint(QFont::SansSerif);
    m_printFont.setWeight(QFont::Normal);
    m_printFont.setPointSize(10);
    painter.setFont(m_printFont);

    // The screen's metrics, from the view itself.
    const int screenDpi = logicalDpiY();
    if (screenDpi > 0) {
        // The global function needs the leading :: because the class has a PrintScale member that
        // would hide it.
        m_dPrintScale = ::PrintScale(device->logicalDpiY(), screenDpi);
        m_nScreenCharWidth = fontMetrics().averageCharWidth();
        m_nPrintCharWidth = fontMetrics().horizontalAdvance(QLatin1Char('n'));
    }
    if (m_nScreenCharWidth > 0)
        m_dListPrintScale = m_dPrintScale;
    // Measured against the print device, so the line height is in its units rather than in screen
    // pixels.
    const QFontMetrics printer(m_printFont, device);
    m_nLineHeight = printer.height() + std::max(0, printer.leading()) + 3;
    m_nPrintCharWidth = printer.horizontalAdvance(QLatin1Char('n'));
    SetPrintPageRect(pageWidth, pageHeight, m_nLineHeight);
    PreparePrintLists(painter, info);
    m_nCurPage = info ? info->m_nCurPage : 1;
    CalcPageCount(info);
    painter.setFont(m_oldFont);
    if (info)
        info->m_nCurPage = 1;
}

// The header carries the window title on the left and the page number on the right. m_bPrinting is
// set only around the drawing, and OnDraw does nothing without it.
void CDisplayDataView::OnPrint(QPainter &painter, CPrintInfo *info)
{
    m_bPrinting = true;
    const QFont previous = painter.font();
    painter.setFont(m_printFont);
    m_nCurPage = info ? info->m_nCurPage : 1;
    const QRect band(m_rcPage.left, 2 * m_nLineHeight, m_rcPage.right - m_rcPage.left, m_nLineHeight);
    const QString caption = windowTitle();
    if (!caption.isEmpty())
        painter.drawText(band, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption);
    painter.drawText(band, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, QString::number(m_nCurPage));
    OnDraw(&painter);
    painter.setFont(previous);
    m_bPrinting = false;
}

// Prints the whole caption, not the shortened text of the label, and only on the first page.
void CDisplayDataView::OnDraw(QPainter *painter)
{
    if (!m_bPrinting || m_nCurPage != 1 || !painter)
        return;
    painter->drawText(ToQRect(m_rcPage), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextExpandTabs,
                      m_strTitle);
}

void CDisplayDataView::OnEndPrinting(QPainter &, CPrintInfo *)
{
    m_nCurPage = 0;
    if (m_bHasOldFont) {
        m_printFont = QFont();
        m_bHasOldFont = false;
    }
    update();
}

int CDisplayDataView::PrintTo(QPaintDevice &device, const std::function<bool()> &newPage)
{
    return RunPrintJob(
        device, newPage,
        [this](QPainter &painter, CPrintInfo &info) {
            OnBeginPrinting(painter, &info);
            // The job prints the smaller of the two counts but at least one page: a maximum of 3
            // with 5 counted gives 3, and 0 gives 1.
            return std::max(1u, std::min(info.GetMaxPage(), m_nPageCount));
        },
        [this](QPainter &painter, CPrintInfo &info) { OnPrint(painter, &info); },
        [this](QPainter &painter, CPrintInfo &info) { OnEndPrinting(painter, &info); });
}

int CDisplayDataView::PrintTo(QPagedPaintDevice &device)
{
    return PrintTo(device, [&device] { return device.newPage(); });
}

void CDisplayDataView::OnFilePrint()
{
    QPrinter own(QPrinter::HighResolution);
    QPrinter &printer = SharedPrinter(own);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // A job that printed no page returns 0 and is reported as false.
    PrintReplacingFile(printer, [&] { return PrintTo(printer) > 0; });
}

void CDisplayDataView::OnFilePrintPreview()
{
    QPrinter own(QPrinter::HighResolution);
    QPrinter &printer = SharedPrinter(own);
    // The callback runs a complete job, so metrics and page count are worked out for the printer
    // it receives.
    RunPrintPreview(printer, this, [this](QPrinter *p) { PrintTo(*p); });
}

namespace {
// File > Print, the print-direct command and print preview.
constexpr int kCmdPrint = 57607;
constexpr int kCmdPrintDirect = 57608;
constexpr int kCmdPrintPreview = 57609;
} // namespace

// Must accept the same ids that OnCommand runs, since the frame asks here first.
bool CDisplayDataView::HandlesCommand(int id) const
{
    return id == kCmdPrint || id == kCmdPrintDirect || id == kCmdPrintPreview;
}

void CDisplayDataView::OnCommand(int id)
{
    // Both print ids open the print dialog.
    if (id == kCmdPrint || id == kCmdPrintDirect)
        OnFilePrint();
    else if (id == kCmdPrintPreview)
        OnFilePrintPreview();
}

void GetCursorColumnTitle(QString &out, int columnKind)
{
    // The column kind is the index into this table, so its order must match the kinds: 2 gives the
    // cursor value's title, while -1 and 12 give an empty string.
    static const unsigned ids[] = {
        Str::k704_Canal,           Str::k703_Color,          Str::k292_ValorCursor,
        Str::k722_MINCursor,       Str::k723_MAXCursor,      Str::k724_MEDCursor,
        Str::k728_MINVisualizado,  Str::k729_MAXVisualizado, Str::k730_MEDVisualizada,
        Str::k731_Ver,             Str::k325_VentanaTotalEventos, Str::k326_VentanaAcumulacionTotal,
    };
    out = columnKind >= 0 && columnKind < int(std::size(ids)) ? LoadResString(ids[columnKind]) : QString();
}

void GetListCtrlTotalWidth(const CListCtrl *list, int *out)
{
    *out = 0;
    if (!list || list->GetColumnCount() == 0)
        return;
    int total = 0;
    for (int c = 0; c < list->GetColumnCount(); ++c)
        total += list->GetColumnWidth(c);
    // Adds room for a vertical bar and a little more: columns of 100 and 60 with a 16 pixel bar
    // give 160 + 21 = 181, the division rounding down.
    total += list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list) * 4 / 3;
    *out = total;
}

// On false the four outputs are left untouched, so the caller must check the result before using
// them.
bool GetBitmapButtonIds(unsigned buttonId, unsigned *normal, unsigned *selected, unsigned *focus, unsigned *disabled)
{
    struct Row { unsigned id, n, s, f, d; };
    // Columns are button, normal, selected, focus and disabled: 400 gives 397, 399, 397 and 398.
    // The focus id equals the normal id in every row, and rows without a separate disabled picture
    // repeat the normal one there.
    static const Row table[] = {
        {301, 580, 581, 580, 580},     {302, 424, 425, 424, 424},     {303, 428, 429, 428, 428},
        {304, 430, 431, 430, 430},     {309, 582, 583, 582, 582},     {314, 585, 584, 585, 586},
        {386, 376, 377, 376, 376},     {400, 397, 399, 397, 398},     {402, 400, 402, 400, 401},
        {427, 397, 399, 397, 398},     {466, 392, 584, 392, 586},     {1143, 436, 437, 436, 439},
        {1146, 456, 457, 456, 459},    {1147, 440, 441, 440, 443},    {1148, 460, 461, 460, 463},
        {1149, 444, 445, 444, 447},    {1150, 448, 449, 448, 451},    {1185, 1342, 1343, 1342, 1344},
        {1186, 1345, 1346, 1345, 1347}, {1187, 1188, 1189, 1188, 1188}, {1500, 500, 501, 500, 503},
        {1540, 1342, 1343, 1342, 1344}, {1541, 1304, 1305, 1304, 1307}, {1542, 1308, 1309, 1308, 1311},
        {1543, 1312, 1313, 1312, 1315},
    };
    for (const Row &r : table) {
        if (r.id != buttonId)
            continue;
        *normal = r.n;
        *selected = r.s;
        *focus = r.f;
        *disabled = r.d;
        return true;
    }
    return false;
}
