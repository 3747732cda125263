/*
 * Lays out a list of tab-separated lines as columns under a fixed header. Fields() splits a line,
 * UpdateColumns() measures the fields into m_widths, and the delegate, the header sections and the
 * size hints take their positions from that one array. Changes to the list's model, its font or
 * its style lead back to UpdateColumns(), which relays the list only when a width differs. The
 * header is a plain child widget sitting in a viewport margin, so updateGeometries() has to place
 * it and the scroll bar has to move it.
 */
#include "comm/ui/ChannelListBox.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

constexpr int kPadding = 6;   // px each side of a field
constexpr int kMinimumRows = 3;

// Paints a line's fields at the columns of its list.
class CColumnsDelegate : public QStyledItemDelegate
{
public:
    explicit CColumnsDelegate(CChannelListBox *list) : QStyledItemDelegate(list), m_list(list) {}

    // Lets the style draw the item with its text emptied, then draws the fields over that. Drawing
    // the text first would leave it under the selection background.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The option comes in const, and initStyleOption() fills in the text, font and palette
        // that the code below needs, so a copy is used.
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QStringList fields = CChannelListBox::Fields(opt.text);
        opt.text.clear();
        const QWidget *widget = opt.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        // Background, selection and focus as the style draws them; the text by columns.
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        // The text colour comes from the same palette group as the item's state, so selected text
        // also changes when the window loses activation.
        const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : (opt.state & QStyle::State_Active)   ? QPalette::Active
                                                                                  : QPalette::Inactive;
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                      : QPalette::Text));
        for (int c = 0; c < fields.size(); ++c) {
            const int column = std::min(c, CChannelListBox::kColumns - 1);
            // opt.rect already includes the horizontal scroll, so adding the column offset keeps
            // the fields under their headings.
            const int x = opt.rect.left() + m_list->ColumnOffset(column) + kPadding;
            // The last column takes whatever follows, so nothing of a line is lost.
            const QString text = c < CChannelListBox::kColumns - 1 ? fields[c] : fields.mid(c).join(QLatin1Char(' '));
            // The last column runs to the item's right edge instead of its measured width. With
            // fields a, b, c and d, the third pass draws "c d" there and the loop ends.
            const int width = c < CChannelListBox::kColumns - 1 ? m_list->ColumnWidth(column) - 2 * kPadding
                                                                : opt.rect.right() - x;
            painter->drawText(QRect(x, opt.rect.top(), std::max(0, width), opt.rect.height()),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
            if (c >= CChannelListBox::kColumns - 1)
                break;
        }
        painter->restore();
    }

    // Makes each item as wide as all the columns together and keeps the base height. The sum is
    // built from the public accessors because ColumnsWidth() is private to the list.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setWidth(m_list->ColumnOffset(CChannelListBox::kColumns - 1)
                      + m_list->ColumnWidth(CChannelListBox::kColumns - 1));
        return size;
    }

private:
    CChannelListBox *m_list;
};

} // namespace

CChannelListBox::CChannelListBox(QWidget *parent) : QListWidget(parent)
{
    // A header view takes its section count and labels from a model, so an empty one with three
    // columns is kept just for that.
    m_headings = new QStandardItemModel(0, kColumns, this);
    m_headings->setHorizontalHeaderLabels({QStringLiteral("Canal"), QString::fromUtf8("Función"), QString()});
    m_header = new QHeaderView(Qt::Horizontal, this);
    m_header->setModel(m_headings);
    m_header->setSectionsClickable(false);
    m_header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_header->setSectionResizeMode(QHeaderView::Fixed);
    m_header->setStretchLastSection(true);
    m_header->setFocusPolicy(Qt::NoFocus);
    setItemDelegate(new CColumnsDelegate(this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The horizontal bar is hidden, but the view can still scroll sideways. The header follows its
    // value, or the headings would drift from the columns.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, m_header, [this](int v) { m_header->setOffset(v); });
    // Each of these signals measures the whole list again, so columns can shrink after a removal
    // as well as grow after an insertion.
    QAbstractItemModel *lines = model();
    connect(lines, &QAbstractItemModel::rowsInserted, this, [this] { UpdateColumns(); });
    connect(lines, &QAbstractItemModel::rowsRemoved, this, [this] { UpdateColumns(); });
    connect(lines, &QAbstractItemModel::modelReset, this, [this] { UpdateColumns(); });
    connect(lines, &QAbstractItemModel::dataChanged, this, [this] { UpdateColumns(); });
    UpdateColumns();
}

CChannelListBox::~CChannelListBox()
{
    // The base class empties the list as it goes; the columns are no longer asked for then.
    model()->disconnect(this);
}

// "\t1\tI1 200A\t(REC)" splits into an empty string, "1", "I1 200A" and "(REC)", and the empty one
// is dropped. A line without tabs stays a single field, and an empty line gives one empty field,
// so the result has at least one entry.
QStringList CChannelListBox::Fields(const QString &line)
{
    QStringList fields = line.split(QLatin1Char('\t'));
    if (fields.size() > 1 && fields.first().isEmpty())
        fields.removeFirst();
    return fields;
}

int CChannelListBox::ColumnWidth(int column) const
{
    return column >= 0 && column < kColumns ? m_widths[std::size_t(column)] : 0;
}

// Sums the widths to the left of a column. With widths 40, 120 and 60, column 2 starts at 160, and
// passing kColumns gives the full 220.
int CChannelListBox::ColumnOffset(int column) const
{
    int x = 0;
    for (int c = 0; c < column && c < kColumns; ++c)
        x += m_widths[std::size_t(c)];
    return x;
}

int CChannelListBox::ColumnsWidth() const { return ColumnOffset(kColumns); }

void CChannelListBox::UpdateColumns()
{
    const QFontMetrics fm(font());
    std::array<int, kColumns> widths{};
    // The headings set the starting widths, so a column does not get narrower than its title even
    // when the list is empty.
    for (int c = 0; c < kColumns; ++c)
        widths[std::size_t(c)] = m_header->sectionSizeHint(c);
    for (int row = 0; row < count(); ++row) {
        const QStringList fields = Fields(item(row)->text());
        for (int c = 0; c < fields.size(); ++c) {
            const int column = std::min(c, kColumns - 1);
            const QString text = c < kColumns - 1 ? fields[c] : fields.mid(c).join(QLatin1Char(' '));
            // The padding counts on both sides, matching paint(): a 50 px text asks for 62 px.
            widths[std::size_t(column)] =
                std::max(widths[std::size_t(column)], fm.horizontalAdvance(text) + 2 * kPadding);
            if (c >= kColumns - 1)
                break;
        }
    }
    // Unchanged widths end here, which spares a new layout for each edit that does not alter the
    // columns.
    if (widths == m_widths)
        return;
    m_widths = widths;
    // The last section is left out because the header stretches it over the remaining width.
    for (int c = 0; c < kColumns - 1; ++c)
        m_header->resizeSection(c, m_widths[std::size_t(c)]);
    // The lines' size hints follow the columns.
    scheduleDelayedItemsLayout();
    // Tells the surrounding layout to ask for sizeHint() and minimumSizeHint() again, since both
    // are built on the columns.
    updateGeometry();
    viewport()->update();
}

int CChannelListBox::HeaderHeight() const { return m_header->sizeHint().height(); }

int CChannelListBox::ChromeWidth() const
{
    // Frame on both sides and room for the vertical scroll bar, which long lists need.
    return 2 * frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
}

QSize CChannelListBox::sizeHint() const
{
    const QSize base = QListWidget::sizeHint();
    return QSize(ColumnsWidth() + ChromeWidth(), base.height());
}

// sizeHintForRow() gives -1 for an empty list, so the font height plus 4 stands in and the minimum
// still leaves room for three rows.
QSize CChannelListBox::minimumSizeHint() const
{
    const int row = std::max(fontMetrics().height() + 4, sizeHintForRow(0));
    return QSize(ColumnsWidth() + ChromeWidth(), HeaderHeight() + kMinimumRows * row + 2 * frameWidth());
}

// The margin is set before the viewport's geometry is read, so the header lands in the strip just
// above it. The base class goes last and sets up the scroll bars for the reduced viewport.
void CChannelListBox::updateGeometries()
{
    const int h = HeaderHeight();
    setViewportMargins(0, h, 0, 0);
    const QRect vg = viewport()->geometry();
    m_header->setGeometry(vg.left(), vg.top() - h, vg.width(), h);
    QListWidget::updateGeometries();
}

void CChannelListBox::changeEvent(QEvent *event)
{
    // The base class handles the change first, so the measuring that follows uses the new font and
    // style.
    QListWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        UpdateColumns();
}
