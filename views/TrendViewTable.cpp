/*
 * Makes the value table's text on demand and paints the part of the grid that is in sight. The
 * model holds a borrowed session pointer, a row count and the channel titles; these are set
 * separately, so a cell's text is checked against the session's data when it is made. The table
 * takes the vertical scroll bar's value as its first row, asks the model for the visible cells
 * while painting, and gets column positions from the header. Row, column and title signals from
 * the model lead to new scroll ranges and a repaint. Channel columns are rebuilt in a begin, add,
 * end sequence.
 */
#include "views/TrendViewTable.h"

#include "data/ChannelInfo.h"
#include "data/DataDecode.h"
#include "data/InstConfig.h"
#include "data/RangeOptionTable.h"
#include "data/RecSession.h"
#include "util/DateTimeText.h"
#include "util/ResString.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kColumnWidth = 120;
constexpr int kRecordingModeUnitPerRecord = 64;

const CChannelInfo *FirstSeries(const CRecSession *session)
{
    // The empty list has to be caught here, because front() on an empty vector is undefined.
    if (!session || !session->GetSessionData() || session->GetSessionData()->Channels.empty())
        return nullptr;
    return &session->GetSessionData()->Channels.front().Series;
}

std::int64_t Start1980()
{
    // Worked out on the first call and reused, since CellText compares against it for each date or
    // time it formats.
    static const std::int64_t t = CTime(1980, 1, 1, 0, 0, 0).GetTime();
    return t;
}

} // namespace

CTrendValueModel::CTrendValueModel(QObject *parent) : QAbstractTableModel(parent)
{
}

int CTrendValueModel::GetNumPoints() const
{
    const CChannelInfo *first = FirstSeries(m_pSession);
    return first ? first->GetNumDatapoints() : 0;
}

// Grows or shrinks at the end of the table, so the rows below the smaller count stay as they are.
// Going from 100 to 150 announces rows 100 to 149 as inserted; going back announces the same rows
// as removed. A negative count becomes 0.
void CTrendValueModel::SetPointCount(int count)
{
    count = std::max(0, count);
    // An equal count must leave here, or the else branch would announce a removal whose last row
    // lies before its first.
    if (count == m_nRows)
        return;
    if (count > m_nRows) {
        beginInsertRows(QModelIndex(), m_nRows, count - 1);
        m_nRows = count;
        endInsertRows();
    } else {
        beginRemoveRows(QModelIndex(), count, m_nRows - 1);
        m_nRows = count;
        endRemoveRows();
    }
}

// Fills the next channel slot of a rebuild. With three columns from before, the first three calls
// retitle model columns 2 to 4 and a fourth inserts model column 5; the offset of 2 is for date
// and time. Names beyond kMaxValueColumns are dropped, which keeps the index inside m_nValueKind.
void CTrendValueModel::AddChannelColumn(const QString &name)
{
    const int c = m_nValueColumns;
    if (c >= kMaxValueColumns)
        return;
    if (c < m_nValueColumnsExisting) {
        m_titles[std::size_t(c)] = name;
        emit headerDataChanged(Qt::Horizontal, c + 2, c + 2);
    } else {
        beginInsertColumns(QModelIndex(), c + 2, c + 2);
        m_titles.resize(std::size_t(c + 1));
        m_titles[std::size_t(c)] = name;
        // columnCount() reads this, so it has to change between the begin and end calls for views
        // to see a matching count.
        m_nValueColumnsExisting = c + 1;
        endInsertColumns();
    }
    // A rebuild puts the kind back to 0, so a caller that wants another kind must set it after
    // adding the column.
    m_nValueKind[c] = 0;
    ++m_nValueColumns;
}

// Drops the columns left over from a longer earlier set: if three existed and two were added,
// model column 4 goes. Until this runs, columnCount() still reports the surplus.
void CTrendValueModel::EndChannelColumns()
{
    if (m_nValueColumnsExisting > m_nValueColumns) {
        beginRemoveColumns(QModelIndex(), m_nValueColumns + 2, m_nValueColumnsExisting + 1);
        m_titles.resize(std::size_t(m_nValueColumns));
        m_nValueColumnsExisting = m_nValueColumns;
        endRemoveColumns();
    }
    m_nValueColumnsExisting = m_nValueColumns;
}

// Joins the session's formatted value and a unit, which depends on the model, the value text and
// the recording mode, tested in that order. The channel is checked against both the columns and
// the session's own channels, because the two can differ while a new session is being set up.
QString CTrendValueModel::ValueCellText(int row, int channel) const
{
    if (!m_pSession || channel < 0 || channel >= kMaxValueColumns || channel >= m_nValueColumns)
        return QString();
    const ConfigStat *data = m_pSession->GetSessionData();
    if (!data || std::size_t(channel) >= data->Channels.size())
        return QString();
    QString value;
    m_pSession->FormatPointValue(value, unsigned(m_nValueKind[channel]), row, channel);
    const CChannelInfo &series = data->Channels[std::size_t(channel)].Series;
    const CInstConfig *config = data->Config.get();
    QString unit;
    // Channel index 2 of this model takes its unit from the derived quantity lookup, not from its
    // series. An entry without a model id or unit leaves the unit empty.
    if (config && config->InstrumentModel == CInstConfig::kModelVoltAmp && channel == 2) {
        DerivedQuantityType derived{};
        FindDerivedQuantity(0, CInstConfig::kModelVoltAmp, derived);
        if (derived.modelId != 0 && derived.unit)
            unit = QString::fromUtf16(derived.unit);
    } else if (value == LoadResString(Str::k611_FueraRango)) {
        // This text stands in place of a number, so no unit follows it.
        unit.clear();
    } else if (config && config->RecordingMode == kRecordingModeUnitPerRecord) {
        // In this mode the unit can differ from point to point, so it is looked up by row.
        unit = series.GetUnitByDPIndex(row);
    } else {
        unit = series.GetUnit();
    }
    return value + QLatin1Char(' ') + unit;
}

QString CTrendValueModel::CellText(int row, int column) const
{
    ++m_cellRequests;
    const CChannelInfo *first = FirstSeries(m_pSession);
    // Rows are tested against the session and not against m_nRows, which may still hold the
    // previous session's count. With a null session the remaining rows simply show empty text.
    if (!first || row < 0 || row >= first->GetNumDatapoints())
        return QString();
    if (column == 0 || column == 1) {
        CTime t;
        double f = 0.0;
        // The first channel's times serve for the whole row.
        first->GetDatapointTime(t, f, row);
        if (t.GetTime() < Start1980())
            return LoadResString(Str::k612);
        if (column == 0)
            return FormatDateText(t.GetTime());
        // Milliseconds in three digits after the seconds, as the chart's cursor shows them.
        return FormatTimeWithMilliseconds(t.GetTime(), f);
    }
    // Model column 2 is channel 0. A negative column becomes a negative channel, which
    // ValueCellText answers with empty text.
    return ValueCellText(row, column - 2);
}

int CTrendValueModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_nRows;
}

int CTrendValueModel::columnCount(const QModelIndex &parent) const
{
    // Counts the columns announced to views, not m_nValueColumns, which restarts at 0 during a
    // rebuild.
    return parent.isValid() ? 0 : 2 + m_nValueColumnsExisting;
}

QVariant CTrendValueModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    if (role == Qt::DisplayRole)
        return CellText(index.row(), index.column());
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    return QVariant();
}

QVariant CTrendValueModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    if (section == 0)
        return LoadResString(Str::k700_Fecha);
    if (section == 1)
        return LoadResString(Str::k701_Hora);
    const int c = section - 2;
    return c >= 0 && c < int(m_titles.size()) ? QVariant(m_titles[std::size_t(c)]) : QVariant();
}

// -----------------------------------------------------------------------------------------------

CTrendValueTable::CTrendValueTable(QWidget *parent) : QAbstractScrollArea(parent), m_header(new QHeaderView(Qt::Horizontal, this))
{
    m_header->setSectionsClickable(false);
    m_header->setSectionsMovable(false);
    m_header->setStretchLastSection(false);
    m_header->setDefaultSectionSize(kColumnWidth);
    m_header->setMinimumSectionSize(1);
    m_header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_header->setSectionResizeMode(QHeaderView::Interactive);
    // A new section width changes the header's total length and with it the horizontal scroll
    // range.
    connect(m_header, &QHeaderView::sectionResized, this, [this] {
        UpdateGeometries();
        viewport()->update();
    });
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
}

void CTrendValueTable::SetModel(QAbstractItemModel *model)
{
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    // The header shares the model, so its titles come from headerData() and its sections follow
    // the model's columns.
    m_header->setModel(model);
    if (model) {
        // These changes can alter the scroll ranges or the header, while changed cell data needs
        // just a repaint.
        auto relayout = [this] {
            UpdateGeometries();
            viewport()->update();
        };
        connect(model, &QAbstractItemModel::modelReset, this, relayout);
        connect(model, &QAbstractItemModel::rowsInserted, this, relayout);
        connect(model, &QAbstractItemModel::rowsRemoved, this, relayout);
        connect(model, &QAbstractItemModel::columnsInserted, this, relayout);
        connect(model, &QAbstractItemModel::columnsRemoved, this, relayout);
        connect(model, &QAbstractItemModel::headerDataChanged, this, relayout);
        connect(model, &QAbstractItemModel::dataChanged, viewport(), [this] { viewport()->update(); });
    }
    UpdateGeometries();
}

// One height for all rows lets painting and scrolling find a row by multiplication or division.
int CTrendValueTable::RowHeight() const
{
    return fontMetrics().height() + 6;
}

int CTrendValueTable::FirstVisibleRow() const
{
    return verticalScrollBar()->value();
}

// A viewport of 200 pixels with rows of 22 gives 9. The minimum of 1 keeps the page step and
// EnsureRowVisible usable when not even one row fits.
int CTrendValueTable::FullyVisibleRows() const
{
    return std::max(1, viewport()->height() / RowHeight());
}

// Scrolls as little as possible. With first row 10 and 9 full rows, row 12 causes no move, while
// row 25 sets the bar to 17 so that rows 17 to 25 show.
void CTrendValueTable::EnsureRowVisible(int row)
{
    if (!m_model || row < 0 || row >= m_model->rowCount())
        return;
    const int first = FirstVisibleRow();
    const int full = FullyVisibleRows();
    if (row < first)
        verticalScrollBar()->setValue(row);
    else if (row >= first + full)
        verticalScrollBar()->setValue(row - full + 1);
}

QString CTrendValueTable::PaintedText(int row, int column) const
{
    for (const PaintedCell &c : m_painted)
        if (c.row == row && c.column == column)
            return c.text;
    return QString();
}

void CTrendValueTable::UpdateGeometries()
{
    const int headerHeight = m_header->sizeHint().height();
    setViewportMargins(0, headerHeight, 0, 0);
    // Read after the margins are set, since they move the viewport down to make room for the
    // header.
    const QRect vg = viewport()->geometry();
    m_header->setGeometry(vg.left(), vg.top() - headerHeight, vg.width(), headerHeight);
    const int rows = m_model ? m_model->rowCount() : 0;
    const int full = FullyVisibleRows();
    QScrollBar *v = verticalScrollBar();
    // For 1000 rows and 9 full ones the range is 0 to 991, so the last position ends with row 999.
    // The horizontal bar below counts pixels instead.
    v->setRange(0, std::max(0, rows - full));
    v->setPageStep(full);
    v->setSingleStep(1);
    QScrollBar *h = horizontalScrollBar();
    h->setRange(0, std::max(0, m_header->length() - vg.width()));
    h->setPageStep(std::max(1, vg.width()));
    h->setSingleStep(20);
    // setRange() may have pulled the scroll value back, so the header takes the offset again.
    m_header->setOffset(h->value());
}

void CTrendValueTable::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateGeometries();
}

bool CTrendValueTable::viewportEvent(QEvent *event)
{
    return QAbstractScrollArea::viewportEvent(event);
}

// The deltas are ignored because the vertical one counts rows, not pixels; everything in sight is
// painted anew.
void CTrendValueTable::scrollContentsBy(int, int)
{
    m_header->setOffset(horizontalScrollBar()->value());
    viewport()->update();
}

// Keys act through the scroll bar, which keeps the position in range; there is no current row to
// move. Other keys go to the base class.
void CTrendValueTable::keyPressEvent(QKeyEvent *event)
{
    QScrollBar *v = verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_Up:
        v->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_Down:
        v->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
    case Qt::Key_PageUp:
        v->triggerAction(QAbstractSlider::SliderPageStepSub);
        break;
    case Qt::Key_PageDown:
        v->triggerAction(QAbstractSlider::SliderPageStepAdd);
        break;
    case Qt::Key_Home:
        v->triggerAction(QAbstractSlider::SliderToMinimum);
        break;
    case Qt::Key_End:
        v->triggerAction(QAbstractSlider::SliderToMaximum);
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void CTrendValueTable::paintEvent(QPaintEvent *)
{
    // Cleared before the model check, so PaintedText() finds nothing from an earlier paint.
    m_painted.clear();
    QPainter painter(viewport());
    if (!m_model)
        return;
    const int rh = RowHeight();
    const int first = FirstVisibleRow();
    const int rows = m_model->rowCount();
    // The extra row covers the one cut off at the bottom: 200 pixels with rows of 22 paint 10
    // rows, unless fewer remain.
    const int shown = std::min(rows - first, viewport()->height() / rh + 1);
    const QColor grid = palette().color(QPalette::Mid);
    const int columns = m_model->columnCount();
    for (int k = 0; k < shown; ++k) {
        const int r = first + k;
        const int y = k * rh;
        for (int c = 0; c < columns; ++c) {
            if (m_header->isSectionHidden(c))
                continue;
            const int x = m_header->sectionViewportPosition(c);
            const int w = m_header->sectionSize(c);
            // Columns scrolled out of sight are skipped before the model is asked for their text.
            if (x + w < 0 || x > viewport()->width())
                continue;
            const QString text = m_model->data(m_model->index(r, c), Qt::DisplayRole).toString();
            painter.setPen(palette().color(QPalette::Text));
            painter.drawText(QRect(x + 4, y, w - 8, rh), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
            painter.setPen(grid);
            painter.drawLine(x + w - 1, y, x + w - 1, y + rh - 1);
            m_painted.push_back({r, c, text});
        }
        painter.setPen(grid);
        // The row line stops at the last column's right edge when the columns are narrower than
        // the viewport.
        painter.drawLine(0, y + rh - 1, std::min(viewport()->width(), m_header->length() - m_header->offset()), y + rh - 1);
    }
}
