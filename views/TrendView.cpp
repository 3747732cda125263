/*
 * Shows a recorded session as a chart or as a table of values, with a channel list whose columns
 * hold cursor and window statistics, and draws the same content on pages and into a report
 * picture. Changes go through RefreshParts, which runs the actions marked for an event in a table;
 * much of that work sets flags on the chart that the next paint acts on. PaintClient copies the
 * list's selection and colours to the series, draws the chart, and then reads the chart's figures
 * back into the list, in that order. The chart is made in OnInitialUpdate, so methods that may run
 * earlier test for it. Flags for refreshing, painting and building columns stop these paths from
 * calling each other in circles.
 */
#include "views/TrendView.h"

#include "app/DisplayDocument.h"
#include "app/ExtendedMFCListCtrl.h"
#include "app/TsxDoc.h"
#include "data/ChannelDefTable.h"
#include "data/ChannelInfo.h"
#include "data/DataDecode.h"
#include "data/InstConfig.h"
#include "data/QuantityColorTable.h"
#include "data/RecSession.h"
#include "util/Drawing.h"
#include "util/FilePaths.h"
#include "util/NumberText.h"
#include "util/ResString.h"
#include "util/ui/ThemeIcons.h"
#include "util/ValueCodec.h"
#include "views/TrendViewZoomTo.h"

#include <QCursor>
#include <QEvent>
#include <QHeaderView>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>
#include <cfloat>

namespace {

// A page's measures without its paint: what is laid out on it is laid out as on the page, and
// nothing is kept.
class MeasuringEngine : public QPaintEngine
{
public:
    // Claiming all features makes QPainter hand its work straight to the empty overrides below
    // rather than emulate what an engine lacks.
    MeasuringEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    // QPainter stays inactive when begin reports failure, and the layout pass would then measure
    // nothing.
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override {}
    void drawRects(const QRect *, int) override {}
    void drawRects(const QRectF *, int) override {}
    void drawLines(const QLine *, int) override {}
    void drawLines(const QLineF *, int) override {}
    void drawEllipse(const QRectF &) override {}
    void drawEllipse(const QRect &) override {}
    void drawPath(const QPainterPath &) override {}
    void drawPoints(const QPointF *, int) override {}
    void drawPoints(const QPoint *, int) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint *, int, PolygonDrawMode) override {}
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawTextItem(const QPointF &, const QTextItem &) override {}
    void drawTiledPixmap(const QRectF &, const QPixmap &, const QPointF &) override {}
    void drawImage(const QRectF &, const QImage &, const QRectF &, Qt::ImageConversionFlags) override {}
    Type type() const override { return QPaintEngine::User; }
};

// Answers the painter's questions about size and resolution with the page's own numbers, while the
// drawing goes to the engine that discards it. The page is held by reference and must outlive this
// device.
class MeasuringDevice : public QPaintDevice
{
public:
    explicit MeasuringDevice(const QPaintDevice &page) : m_page(page) {}
    QPaintEngine *paintEngine() const override { return &m_engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return m_page.width();
        case PdmHeight: return m_page.height();
        case PdmWidthMM: return m_page.widthMM();
        case PdmHeightMM: return m_page.heightMM();
        case PdmNumColors: return m_page.colorCount();
        case PdmDepth: return m_page.depth();
        case PdmDpiX: return m_page.logicalDpiX();
        case PdmDpiY: return m_page.logicalDpiY();
        case PdmPhysicalDpiX: return m_page.physicalDpiX();
        case PdmPhysicalDpiY: return m_page.physicalDpiY();
        // The cast drops the fraction, so a ratio of 1.5 is reported as 1 here; the scaled metric
        // below carries the fraction.
        case PdmDevicePixelRatio: return int(m_page.devicePixelRatio());
        case PdmDevicePixelRatioScaled: return int(m_page.devicePixelRatio() * devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    const QPaintDevice &m_page;
    // Mutable because paintEngine is const in QPaintDevice but has to return a pointer through
    // which the engine can be changed.
    mutable MeasuringEngine m_engine;
};

constexpr int kColumnWidth = 120;
constexpr int kRecordingModeNoColour = 32;
constexpr quint32 kBackground = 0xF0F0F0;

QColor FromRef(quint32 c)
{
    return QColor(ColorRefRed(c), ColorRefGreen(c), ColorRefBlue(c));
}

// Drawn pictures of the mode and envelope buttons, for a system without an icon theme.
QIcon PaintedButtonIcon(int kind)
{
    // The same 40 by 18 as the icon size set on the buttons, so the drawn picture needs no
    // scaling.
    QPixmap pixmap(40, 18);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x15, 0x65, 0xc0), 2));
    switch (kind) {
    case 0: {  // graph: a trace over an axis
        const QPointF trace[] = {{3, 14}, {11, 8}, {18, 11}, {26, 4}, {37, 6}};
        p.drawPolyline(trace, 5);
        p.setPen(QPen(Qt::black, 1));
        p.drawLine(2, 16, 38, 16);
        break;
    }
    case 1:  // table: a grid
        p.setPen(QPen(Qt::black, 1));
        // Lines at y 2, 9 and 16 and at x 4, 20 and 36 make a grid of two rows by two columns.
        for (int y = 2; y <= 16; y += 7)
            p.drawLine(4, y, 36, y);
        for (int x = 4; x <= 36; x += 16)
            p.drawLine(x, 2, x, 16);
        break;
    case 2:  // map: a pin
        p.drawEllipse(QPointF(20, 7), 4, 4);
        p.drawLine(20, 11, 20, 16);
        break;
    default: {  // envelopes: a band around a trace
        QPainterPath band;
        // The upper edge runs left to right and the lower edge comes back right to left, so that
        // closing the path gives one band whose sides do not cross.
        band.moveTo(3, 9);
        band.lineTo(13, 3);
        band.lineTo(25, 6);
        band.lineTo(37, 2);
        band.lineTo(37, 12);
        band.lineTo(25, 15);
        band.lineTo(13, 12);
        band.lineTo(3, 16);
        band.closeSubpath();
        p.fillPath(band, QColor(0x15, 0x65, 0xc0, 70));
        const QPointF trace[] = {{3, 12}, {13, 8}, {25, 10}, {37, 7}};
        p.drawPolyline(trace, 4);
        break;
    }
    }
    return QIcon(pixmap);
}

// The mode and envelope buttons: graph, table, map and the min/max band.
QIcon ButtonIcon(int kind)
{
    static const char *const names[] = {"office-chart-line", "table", "map-flat", "office-chart-area"};
    // The clamp keeps the index inside the four names whatever kind is passed.
    return ThemeIcon(QString::fromLatin1(names[std::clamp(kind, 0, 3)]), [kind] { return PaintedButtonIcon(kind); });
}

// The colour a channel record is drawn in: that of its quantity, or of "VA" for the derived
// channel (a record without definition row).
quint32 RecordColour(CInstConfig &config, int i)
{
    const int d = FindChannelDef(config.GetChannelFunctionCode(i), config.GetChannelFunctionIndex(i),
                                 config.InstrumentModel);
    // A record without a definition row has no index to look a colour up by, so -1 is caught
    // before it reaches the lookup by definition.
    if (d == -1)
        return QuantityColorTable[std::size_t(kQuantityColorVA)].color;
    return GetQuantityColorByDef(d);
}

// The width a column's cells need (public on the item view, hidden by the tree).
int ColumnNeed(const CExtendedMFCListCtrl *list, int column)
{
    // The call is virtual, so the tree's own measuring still runs although it is reached through
    // the base class.
    return static_cast<const QAbstractItemView *>(list)->sizeHintForColumn(column);
}

} // namespace

// One row per event and one column per action, run from left to right by RefreshParts. Row 6, used
// when the display mode changes, marks actions 0, 2, 7, 9 and 10: list visibility, mode, layout,
// columns with the table count, and a chart repaint. Columns 5 and 6 have no case in
// RunRefreshAction, so their marks have no effect.
const std::uint8_t CTsxTrendView::kRefreshTable[kRefreshEvents][kRefreshActions] = {
    {1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1},
    {0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0},
    {0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1},
    {0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1},
    {0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1},
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1},
    {1, 0, 1, 0, 0, 0, 0, 1, 0, 1, 1},
    {0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1},
    {0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0},
    {0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 0},
    {0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1},
    {0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1},
};

CTsxTrendView::CTsxTrendView(QWidget *parent) : CDisplayDataView(IDD, parent)
{
    QWidget *form = Form();
    m_btnMinMax = new QToolButton(form);
    m_btnMinMax->setObjectName(QString::number(IDC_MINMAX));
    m_btnMinMax->setCheckable(true);
    m_btnMinMax->setIcon(ButtonIcon(3));
    m_btnMinMax->setIconSize(QSize(40, 18));
    // Starts disabled and hidden; UpdateMinMaxButton brings it out once the chart has points that
    // stand for several values.
    m_btnMinMax->setEnabled(false);
    m_btnMinMax->hide();
    connect(m_btnMinMax, &QToolButton::clicked, this, [this] {
        // A checkable button has already flipped itself when clicked arrives, so the new state is
        // taken from the chart's flag. ReapplyModes then sets the check marks to match the modes
        // really in force.
        SetMinMaxMode(!(m_pChart && m_pChart->m_bShowMinMax), true);
        ReapplyModes();
    });
    const int modeIds[3] = {IDC_MODE_GRAPH, IDC_MODE_TABLE, IDC_MODE_MAP};
    for (int i = 0; i < 3; ++i) {
        m_btnMode[i] = new QToolButton(form);
        m_btnMode[i]->setObjectName(QString::number(modeIds[i]));
        m_btnMode[i]->setCheckable(true);
        m_btnMode[i]->setIcon(ButtonIcon(i));
        m_btnMode[i]->setIconSize(QSize(40, 18));
        m_btnMode[i]->hide();
        connect(m_btnMode[i], &QToolButton::clicked, this, [this, i] { SelectModeButton(i); });
    }
    m_lstChannels = new CExtendedMFCListCtrl(form);
    m_lstChannels->setObjectName(QString::number(IDC_CHANNELS));
    m_lstChannels->setSelectionMode(QAbstractItemView::MultiSelection);
    m_lstChannels->m_bSwatchColumn = true;
    connect(m_lstChannels, &QTreeWidget::itemDoubleClicked, this, [this] { OnChannelDoubleClick(); });
    connect(m_lstChannels->header(), &QHeaderView::sectionResized, this, [this] {
        // The signal also comes when code sets a width. Without the flag, filling the list would
        // cause a layout pass for each column.
        if (!m_bBuildingColumns)
            RecalcLayout();
    });
    m_valueModel = new CTrendValueModel(this);
    m_lstValues = new CTrendValueTable(form);
    m_lstValues->setObjectName(QString::number(IDC_VALUES));
    m_lstValues->SetModel(m_valueModel);
    m_lstValues->setEnabled(false);
    m_lstValues->hide();
}

CTsxTrendView::~CTsxTrendView()
{
    // The form is taken out of the chart's reach before the chart is destroyed, so no event is
    // sent to it on the way down.
    if (m_pChart)
        Form()->removeEventFilter(m_pChart.get());
}

const CInstConfig *CTsxTrendView::Config() const
{
    return m_pCurrentSession ? m_pCurrentSession->GetConfig() : nullptr;
}

int CTsxTrendView::ChannelRecordCount() const
{
    const ConfigStat *data = m_pCurrentSession ? m_pCurrentSession->GetSessionData() : nullptr;
    return data ? int(data->Channels.size()) : 0;
}

int CTsxTrendView::ChannelRowCount() const
{
    const CInstConfig *config = Config();
    if (!config)
        return 0;
    int n = config->CountEnabledChannels();
    // A session of this model with two enabled channels has a third row, which the count of
    // enabled channels does not include.
    if (config->InstrumentModel == CInstConfig::kModelVoltAmp && n == 2)
        n = 3;
    // Capped by the records, so that each row has a record behind it: 3 rows wanted with 2 records
    // gives 2.
    return std::min(n, ChannelRecordCount());
}

// ---------------------------------------------------------------------------------------------
// Set-up and the shown session.

void CTsxTrendView::OnInitialUpdate()
{
    CDisplayDataView::OnInitialUpdate();
    m_pChart = std::make_unique<CChart>(Form());
    m_pChart->AttachWindow(Form());
    if (auto *doc = dynamic_cast<CTsxDoc *>(Document())) {
        // The colour is compared first so that an unchanged background does not cost a new layout.
        if (m_pChart->m_crBackground != doc->m_GraphBackgroundColor) {
            m_pChart->m_crBackground = doc->m_GraphBackgroundColor;
            m_pChart->m_bRelayout = true;
        }
    }
    m_pChart->m_bLive = false;
    m_pChart->m_bPointsDirty = true;
    m_pChart->m_strCountWord = LoadResString(Str::k426_PuntoSDatos);
    Form()->installEventFilter(this);
    // With tracking on, move events arrive without a pressed button, and eventFilter needs those
    // to update the zoom cursor.
    Form()->setMouseTracking(true);
    m_lstValues->setEnabled(true);
    UpdateMinMaxButton();
    m_btnMinMax->setToolTip(LoadResString(Str::k1543_MINMAX));
    m_btnMode[0]->setToolTip(LoadResString(Str::k1540_Grafico));
    m_btnMode[1]->setToolTip(LoadResString(Str::k1541_Tabla));
    m_btnMode[2]->setToolTip(LoadResString(Str::k427_BotonCartografia));
    for (bool &visible : m_bModeButtonVisible)
        visible = true;
    UpdateTitle();
    if (m_pCurrentSession)
        Refresh(0);
}

bool CTsxTrendView::SelectSession(int key, int hint)
{
    // The other overload takes the hint first and the key second, the reverse of this one. Both
    // are plain ints, so the compiler does not notice a swap.
    return SelectSession(hint, key, nullptr);
}

bool CTsxTrendView::SelectSession(int, int key, const ViewState *state)
{
    // Choosing the shown session again does nothing and returns false. The first call goes through
    // whatever the key, because nothing has been initialised before it.
    if (m_bSessionInitialised && key == m_nCurrentKey)
        return false;
    m_bSessionInitialised = true;
    if (m_pChart) {
        m_pChart->m_bLive = true;
        m_pChart->m_bPointsDirty = true;
    }
    // Refresh has no parameter for a view state, so the state is lent to it through this member.
    // It is cleared before returning because the pointer belongs to the caller.
    m_pPendingState = state;
    if (!CDisplayDataView::SelectSession(key, 0))
        Refresh(0);
    m_pPendingState = nullptr;
    UpdateTitle();
    return true;
}

void CTsxTrendView::Refresh(int)
{
    if (IsInitialised() && m_pCurrentSession)
        RefreshParts(0, m_pPendingState);
}

void CTsxTrendView::SetCurrentSession(CRecSession *session)
{
    CDisplayDataView::SetCurrentSession(session);
    m_valueModel->SetSession(session);
    // Cached totals are recognised by the address of their series, which a later session could
    // reuse, so they are dropped with the session.
    m_eventTotals.clear();
    if (session) {
        const int n = ChannelRowCount();
        m_lstChannels->DeleteAllItems();
        m_lstChannels->setColumnCount(0);
        // The rows are put in without text so that BuildStatisticsColumns has items to work on;
        // FillStatistics writes the names and values at a paint.
        for (int i = 0; i < n; ++i)
            m_lstChannels->InsertItem(i, QString());
        if (m_pChart) {
            m_pChart->m_bRelayout = true;
            m_pChart->SetZoomTool(false);
        }
        m_bModeButtonVisible[0] = m_bModeButtonVisible[1] = true;
        m_bModeButtonVisible[2] = false;
        // Map mode has no button for this session and PaintClient draws nothing in it, so a view
        // left in that mode goes back to the graph.
        if (m_nDisplayMode == eTrendMap)
            SetDisplayMode(eTrendGraph);
        m_lstChannels->setSelectionMode(QAbstractItemView::MultiSelection);
        BuildStatisticsColumns();
    } else {
        // Nothing of a closed session stays on screen.
        m_lstChannels->DeleteAllItems();
        m_valueModel->SetPointCount(0);
    }
    if (!m_pChart)
        return;
    // The chart works with pointers to the series of the previous session, so they are removed
    // before new ones are added, and also when there is no new session.
    m_pChart->ClearChannels();
    if (session && session->GetSessionData()) {
        for (ChannelDataType &record : session->GetSessionData()->Channels)
            m_pChart->AddChannel(&record.Series);
        // Zoom steps are kept per session id, so returning to a session finds its own;
        // ForgetZoomHistory deletes them by the same id.
        m_pChart->SelectZoomStacks(session->GetSessionId());
        const CInstConfig *config = session->GetConfig();
        m_pChart->m_bEventChart = config && config->UsesSamplePeriod ? 1 : 0;
        // A newly shown session starts without envelopes. The refresh this asks for runs only if
        // they were on.
        SetMinMaxMode(false, true);
    }
    update();
    Form()->update();
}

void CTsxTrendView::OnUpdate(const void *, ViewHint hint, const ViewHintPayload &)
{
    switch (hint) {
    case ViewHint::SessionListChanged:
    case ViewHint::OptionsChanged:
        Refresh(0);
        break;
    case ViewHint::ColorsChanged:
        // Row 4 rebuilds the channel rows, and that step also copies the document's background and
        // cursor colours to the chart.
        RefreshParts(4, nullptr);
        break;
    case ViewHint::SessionClosed:
        // The document has already let the session go: only its address is compared.
        if (m_pCurrentSession && (!m_pDoc || m_pDoc->FindSession(m_nCurrentKey) != m_pCurrentSession))
            SetCurrentSession(nullptr);
        break;
    default:
        Form()->update();
        break;
    }
}

void CTsxTrendView::ForgetZoomHistory(int sessionId)
{
    if (m_pChart)
        m_pChart->DeleteZoomStacks(sessionId);
}

void CTsxTrendView::UpdateTitle()
{
    SetTitleText(LoadResString(Str::k626_Tendencia));
}

bool CTsxTrendView::SaveViewState(ViewState *pState)
{
    if (!pState)
        return false;
    // The display mode is the one thing stored. RefreshParts reads it back when the state is
    // restored.
    pState->displayMode = m_nDisplayMode;
    return true;
}

void CTsxTrendView::RestoreViewState(const ViewState *pState)
{
    DoDataExchange(true);
    UpdateTitle();
    RefreshParts(0, pState);
}

// ---------------------------------------------------------------------------------------------
// The refresh dispatcher.

void CTsxTrendView::RefreshParts(int nEvent, const ViewState *pState)
{
    // A refresh requested while one is running is dropped, not queued. The actions themselves can
    // lead back here, so the outer event has to mark all that their changes need.
    if (!m_bSessionInitialised || m_bRefreshing || nEvent < 0 || nEvent >= kRefreshEvents)
        return;
    m_bRefreshing = true;
    m_lstChannels->setUpdatesEnabled(false);
    m_lstValues->setUpdatesEnabled(false);
    // A changed mode asks for its own refresh, which is dropped because m_bRefreshing is set. It
    // is therefore set before the loop, where the actions of the current event can apply it.
    if (pState)
        SetDisplayMode(pState->displayMode);
    // The order of the columns matters: visibility and mode come first because LayoutControls,
    // reached through action 7, places the value table only when it is enabled.
    for (int a = 0; a < kRefreshActions; ++a)
        if (kRefreshTable[nEvent][a])
            RunRefreshAction(a);
    m_bRefreshing = false;
    m_lstChannels->setUpdatesEnabled(true);
    m_lstValues->setUpdatesEnabled(true);
    Form()->update();
}

void CTsxTrendView::RunRefreshAction(int nAction)
{
    switch (nAction) {
    case 0:
        UpdateChannelListVisibility();
        break;
    case 1:
        // This may change the mode when the current one has no button. The rows that mark this
        // action also mark action 2, which then applies the result.
        RebuildModeButtons();
        break;
    case 2:
        ApplyDisplayMode();
        break;
    case 3:
        RebuildChannelRows(false);
        break;
    case 4:
        RebuildChannelRowsKeepSelection();
        break;
    case 7:
        RecalcLayout();
        break;
    case 8:
        InvalidateChartPoints();
        break;
    case 9:
        BuildStatisticsColumns();
        UpdateValueTableCount();
        break;
    case 10:
        InvalidateChart();
        break;
    default:
        break;
    }
}

void CTsxTrendView::RefreshAfterRowsRebuilt()
{
    // Has an effect only when the rows are rebuilt outside a refresh. Inside one, RefreshParts
    // returns at once and the layout comes from the running event's own marks.
    if (!m_bBuildingColumns)
        RefreshParts(11, nullptr);
}

void CTsxTrendView::InvalidateChartPoints()
{
    if (m_pChart)
        m_pChart->m_bPointsDirty = true;
}

void CTsxTrendView::InvalidateChart()
{
    if (!m_pChart || !Form()->isEnabled())
        return;
    m_pChart->m_bPointsDirty = true;
    Form()->update();
}

// ---------------------------------------------------------------------------------------------
// Channel rows, colours and visibility.

void CTsxTrendView::RebuildChannelRows(bool bKeepSelection)
{
    if (!m_pCurrentSession || !m_pCurrentSession->GetSessionData() || !m_bSessionInitialised)
        return;
    const int n = ChannelRowCount();
    m_bFillingRows = true;
    m_lstChannels->setUpdatesEnabled(false);
    // The value table's columns are rebuilt together with the list's rows, so that row i and
    // channel column i stand for the same record.
    m_valueModel->BeginChannelColumns();
    m_lstChannels->DeleteAllItems();
    const auto &records = m_pCurrentSession->GetSessionData()->Channels;
    // Without bKeepSelection each row comes back selected. As SyncChannelRows turns selection into
    // visibility at the next paint, this makes hidden channels visible again.
    for (int i = 0; i < n; ++i)
        AddChannelRow(bKeepSelection ? records[std::size_t(i)].Series.IsVisible() : true);
    m_valueModel->EndChannelColumns();
    m_lstChannels->setUpdatesEnabled(true);
    m_bFillingRows = false;
    RefreshAfterRowsRebuilt();
    SizeChannelListColumns();
    if (auto *doc = dynamic_cast<CTsxDoc *>(Document()); doc && m_pChart) {
        // The document's drawing options are taken over here as well, so an event that rebuilds
        // the rows is enough to bring changed options to the chart.
        m_pChart->m_bDashedOverRange = doc->IsDashedLineForOverRange();
        if (m_pChart->m_crBackground != doc->m_GraphBackgroundColor) {
            m_pChart->m_crBackground = doc->m_GraphBackgroundColor;
            m_pChart->m_bRelayout = true;
        }
        m_pChart->m_crCursor = doc->m_CursorColor;
    }
}

void CTsxTrendView::AddChannelRow(bool bSelected)
{
    // The old value is restored at the end rather than set to false, because this can run inside a
    // caller that has the flag set for its own work.
    const bool was = m_bBuildingColumns;
    m_bBuildingColumns = true;
    // The item count is the next free row, and it also picks the record the name comes from. Rows
    // must therefore be added in record order, starting from an empty list.
    const int row = m_lstChannels->GetItemCount();
    const auto &records = m_pCurrentSession->GetSessionData()->Channels;
    const QString name = row < int(records.size()) ? records[std::size_t(row)].Name : QString();
    m_lstChannels->InsertItem(row, name);
    m_lstChannels->SetRowSelected(row, bSelected);
    m_valueModel->AddChannelColumn(name);
    m_bBuildingColumns = was;
}

void CTsxTrendView::SyncChannelRows()
{
    if (!m_pCurrentSession || !m_lstChannels->isEnabled())
        return;
    CInstConfig *config = m_pCurrentSession->GetConfig();
    ConfigStat *data = m_pCurrentSession->GetSessionData();
    // Row i is matched to record i by position alone, so nothing is copied while the two counts
    // differ.
    if (!config || !data || m_lstChannels->GetItemCount() != int(data->Channels.size()))
        return;
    for (int i = 0; i < int(data->Channels.size()); ++i) {
        CChannelInfo &series = data->Channels[std::size_t(i)].Series;
        const quint32 colour = RecordColour(*config, i);
        series.SetColor(colour);
        if (i < 4) {
            m_lstChannels->m_rowColors[i] = colour;
        } else if (QTreeWidgetItem *item = m_lstChannels->topLevelItem(i); item && m_lstChannels->columnCount() > 1
                                                                          && m_lstChannels->m_bShowSwatches) {
            // The list keeps swatch colours for four rows; the others colour their cell.
            if (item->background(1).color() != FromRef(colour))
                item->setBackground(1, FromRef(colour));
        }
        // The selection in the list decides which traces are visible. The series and the layout
        // flag are touched only on a difference, because this runs at each paint and a new layout
        // every time would be wasted.
        const bool selected = m_lstChannels->IsRowSelected(i);
        if (selected != series.IsVisible()) {
            series.SetVisibility(selected);
            if (m_pChart)
                m_pChart->m_bRelayout = true;
        }
    }
}

void CTsxTrendView::OnChannelDoubleClick()
{
    auto *doc = dynamic_cast<CTsxDoc *>(Document());
    if (!doc || !m_pCurrentSession || !m_pCurrentSession->GetConfig())
        return;
    CInstConfig &config = *m_pCurrentSession->GetConfig();
    std::vector<std::uint32_t> colours;
    for (int i = 0; i < ChannelRecordCount(); ++i)
        colours.push_back(RecordColour(config, i));
    // Addresses into colours are taken after the vector is full, since a further push_back could
    // move its elements. The vector must also outlive the call to EditChannelColors.
    std::vector<std::pair<std::uint32_t *, std::uint32_t>> channels;
    for (std::uint32_t &c : colours)
        channels.push_back({&c, c});
    doc->EditChannelColors(channels);
}

void CTsxTrendView::UpdateChannelListVisibility()
{
    const bool show = m_nDisplayMode != eTrendTable;
    // A flag of its own is compared instead of isVisible, which Qt also reports as false while a
    // parent is hidden.
    if (show == m_bChannelListShown)
        return;
    m_lstChannels->setEnabled(show);
    m_lstChannels->setVisible(show);
    m_bChannelListShown = show;
}

// ---------------------------------------------------------------------------------------------
// Display modes and envelopes.

void CTsxTrendView::AddDisplayModeButton(int nMode)
{
    // The number of buttons so far is the next slot. A slot's visibility comes from
    // m_bModeButtonVisible, while m_nModes records which mode a click on it selects.
    const int i = m_nModeButtons;
    if (i >= 3)
        return;
    m_btnMode[i]->setEnabled(m_bModeButtonVisible[i]);
    m_btnMode[i]->setVisible(m_bModeButtonVisible[i]);
    m_nModes[i] = nMode;
    const unsigned keys[3] = {Str::k1540_Grafico, Str::k1541_Tabla, Str::k427_BotonCartografia};
    m_btnMode[i]->setToolTip(LoadResString(keys[std::clamp(nMode, 0, 2)]));
    m_btnMode[i]->setIcon(ButtonIcon(std::clamp(nMode, 0, 2)));
    ++m_nModeButtons;
}

void CTsxTrendView::RebuildModeButtons()
{
    const int old = m_nModeButtons;
    m_nModeButtons = 0;
    for (int mode : {eTrendGraph, eTrendTable, eTrendMap})
        AddDisplayModeButton(mode);
    for (int i = m_nModeButtons; i < old && i < 3; ++i) {
        m_btnMode[i]->setEnabled(false);
        m_btnMode[i]->hide();
    }
    // Setting the current mode again renews the check marks, and it moves to the first button's
    // mode if the current one is no longer offered.
    SetDisplayMode(m_nDisplayMode);
}

void CTsxTrendView::SetDisplayMode(int nMode)
{
    // A mode without a button is replaced by that of the first button. Before any button is
    // registered there is nothing to check against and the mode is taken as given.
    if (m_nModeButtons > 0 && std::find(m_nModes, m_nModes + m_nModeButtons, nMode) == m_nModes + m_nModeButtons)
        nMode = m_nModes[0];
    const bool changed = nMode != m_nDisplayMode;
    m_nDisplayMode = nMode;
    // Runs even when the mode stays the same: clicking the active button has just unchecked it,
    // and this checks it again.
    for (int i = 0; i < m_nModeButtons; ++i)
        m_btnMode[i]->setChecked(m_nModes[i] == nMode);
    if (changed)
        RefreshParts(6, nullptr);
}

void CTsxTrendView::SelectModeButton(int i)
{
    SetDisplayMode(i < m_nModeButtons ? m_nModes[i] : eTrendGraph);
}

void CTsxTrendView::ApplyDisplayMode()
{
    const bool table = m_nDisplayMode == eTrendTable;
    // Enabled doubles as the sign that the table is in use: LayoutControls gives it a place only
    // then.
    m_lstValues->setEnabled(table);
    m_lstValues->setVisible(table);
    if (m_pChart)
        m_pChart->m_bShown = m_nDisplayMode == eTrendGraph;
    UpdateMinMaxButton();
}

void CTsxTrendView::ReapplyModes()
{
    SetDisplayMode(m_nDisplayMode);
    // No refresh is asked for, because the chart's state does not change here and just the check
    // mark has to follow it.
    SetMinMaxMode(m_pChart && m_pChart->m_bShowMinMax, false);
}

void CTsxTrendView::SetMinMaxMode(bool bOn, bool bRefresh)
{
    if (!m_pChart)
        return;
    const bool was = m_pChart->m_bShowMinMax;
    m_pChart->m_bShowMinMax = bOn;
    m_btnMinMax->setChecked(bOn);
    // Row 5 rebuilds the channel rows with their selection and the statistics columns, whose set
    // differs with envelopes on.
    if (bRefresh && was != bOn)
        RefreshParts(5, nullptr);
}

void CTsxTrendView::UpdateMinMaxButton()
{
    // An envelope tells something only where a drawn point stands for more than one value. The
    // segments come from the chart's last drawing, which is why PaintClient calls this after Draw.
    bool aggregated = false;
    if (m_pChart && m_pCurrentSession && m_pCurrentSession->GetSessionData()) {
        for (const TraceSegment &s : m_pChart->m_traceSegments) {
            for (const TracePoint &p : s.points) {
                if (p.nCount > 1) {
                    aggregated = true;
                    break;
                }
            }
            if (aggregated)
                break;
        }
    }
    if (aggregated) {
        // This runs at each paint and asks for another one, so it acts only on a change of state.
        // Without the test the view would repaint without end.
        if (!m_btnMinMax->isEnabled()) {
            m_btnMinMax->setEnabled(true);
            m_btnMinMax->show();
            Form()->update();
        }
    } else if (m_btnMinMax->isEnabled()) {
        // Envelopes are switched off together with the button, or they would stay on with no
        // button left to turn them off.
        SetMinMaxMode(false, true);
        m_btnMinMax->setEnabled(false);
        m_btnMinMax->hide();
        Form()->update();
    }
}

// ---------------------------------------------------------------------------------------------
// Layout and drawing.

int CTsxTrendView::LayoutControls(int cx, int cy, int x, int y, int *width)
{
    const int x0 = x;
    y += 8 + 26;
    int maxRight = 0;
    for (int i = 0; i < m_nModeButtons; ++i) {
        // A hidden button takes no space: x stays put and the next visible one moves up into its
        // slot.
        if (!m_bModeButtonVisible[i])
            continue;
        const QRect r(x + 1, y + 1, 63, 24);
        if (m_btnMode[i]->geometry() != r)
            m_btnMode[i]->setGeometry(r);
        x += 65;
        maxRight = std::max(maxRight, x);
    }
    // The envelope button keeps its place five slots from the left.
    x = x0 + 5 * 65;
    m_btnMinMax->setGeometry(x, y, 65, 26);
    x += 65;
    // With x0 at 0 the envelope button reaches from 325 to 390, so maxRight is at least 390
    // however few mode buttons are visible. The width reported below is still held to cx.
    maxRight = std::max(maxRight, x);
    y += 28;
    x = 0;
    if (m_pCurrentSession && m_pCurrentSession->GetSessionData()) {
        // The channel list gets at most a quarter of the height below the buttons, counted from at
        // least 234: 600 left gives 150, while 100 left gives 58.
        const int cap = std::max(cy - y, 234) / 4;
        int w = cx;
        PlaceListCtrl(m_lstChannels, cx, cy, &x, &y, false, &w, true, cap, false, 0);
    }
    if (m_pChart) {
        const ChartRect rc{0, y, cx, std::max(cy, 182)};
        // A new layout is requested only when the rectangle differs, since this method runs for
        // many reasons that leave the chart where it was.
        if (!(m_pChart->m_rcChart == rc)) {
            m_pChart->m_rcChart = rc;
            m_pChart->m_bRelayout = true;
        }
    }
    if (m_lstValues->isEnabled())
        m_lstValues->setGeometry(0, y, cx, std::max(0, cy - y));
    if (width)
        *width = std::max(*width, std::min(maxRight, cx));
    Form()->update();
    // The view never scrolls as a whole: the chart and the lists scroll themselves.
    return std::min(cy, y);
}

bool CTsxTrendView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Form()) {
        if (event->type() == QEvent::Paint) {
            QPainter painter(Form());
            PaintClient(painter);
            // Returning true ends the handling of the paint event, so the form does not paint over
            // what PaintClient drew. Mouse moves are passed on to the base class.
            return true;
        }
        if (event->type() == QEvent::MouseMove)
            if (m_pChart)
                m_pChart->UpdateZoomCursor(static_cast<QMouseEvent *>(event)->position().toPoint());
    }
    return CDisplayDataView::eventFilter(watched, event);
}

QImage CTsxTrendView::RenderClient()
{
    QImage image(Form()->size(), QImage::Format_RGB32);
    image.fill(FromRef(kBackground));
    QPainter painter(&image);
    // A painter on an image starts with the application's font, so the form's font is set to give
    // the same text sizes as on screen.
    painter.setFont(Form()->font());
    PaintClient(painter);
    return image;
}

void CTsxTrendView::PaintClient(QPainter &painter)
{
    // Drawing is followed by changes to the list and the button, which can lead back here; a
    // nested call leaves the work to the one already running.
    if (m_bPainting)
        return;
    if (!m_pCurrentSession) {
        painter.fillRect(Form()->rect(), FromRef(kBackground));
        if (m_pChart)
            m_pChart->Draw(painter);  // hides its scroll bars without channels
        return;
    }
    m_bPainting = true;
    // Done before Draw, so that a channel selected or recoloured since the last paint already
    // shows in this one.
    SyncChannelRows();
    // Straight onto the target: the window system's back buffer already keeps the picture
    // from flickering, and an image of our own would hold a second copy of the window.
    painter.save();
    painter.fillRect(QRect(QPoint(0, 0), Form()->size()), FromRef(kBackground));
    {
        QPainter &p = painter;
        p.setFont(Form()->font());
        if (m_pChart) {
            if (m_nDisplayMode == eTrendGraph) {
                m_pChart->m_bShown = true;
                p.setBackgroundMode(Qt::TransparentMode);
                m_pChart->Draw(p);
            } else if (m_nDisplayMode == eTrendTable) {
                m_pChart->m_bShown = false;
                m_pChart->Draw(p);
            }
        }
    }
    painter.restore();
    // Follows Draw because the cursor and window figures come from the layout the chart has just
    // made.
    FillStatistics();
    UpdateMinMaxButton();
    m_bPainting = false;
}

void CTsxTrendView::OnDraw(QPainter *painter)
{
    if (!painter || !m_pCurrentSession)
        return;
    if (!IsPrinting()) {
        PaintClient(*painter);
        return;
    }
    SyncChannelRows();
    CDisplayDataView::OnDraw(painter);
    const unsigned page = CurrentPage();
    int y = PageRect().top;
    // The chart's rectangle is lent to the page and put back after the last Draw. Each switch sets
    // the layout flag, since positions worked out for one do not hold for the other.
    const ChartRect screen = m_pChart ? m_pChart->m_rcChart : ChartRect{};
    if (m_nDisplayMode == eTrendGraph && m_pChart) {
        // The page's chart places its points, and so its cursor, by the page's width and fonts
        // alone: laid out on the page's measures first, it gives the list above it the values
        // its cursor shows on this page.
        m_pChart->m_rcChart = ChartRect{PageRect().left, PageRect().top, PageRect().right, PageRect().bottom};
        m_pChart->m_bRelayout = true;
        m_pChart->m_bShown = true;
        {
            // The painter is declared after its device and is therefore destroyed before it; a
            // painter must end while its device still exists.
            MeasuringDevice measures(*painter->device());
            QPainter dry(&measures);
            dry.setFont(painter->font());
            m_pChart->Draw(dry, true);
        }
        FillStatistics();
    }
    if (m_lstChannels->isEnabled() && m_lstChannels->PrintLayout().IsPrepared())
        y = std::max(y, m_lstChannels->PrintPage(*painter, page, -1));
    if (m_nDisplayMode == eTrendTable) {
        // Table pages: the rows of this page under the column titles.
        const int lh = LineHeight();
        // One line is given up for the titles: 1000 units left at a line height of 20 gives 49
        // rows. The outer max keeps a very low page at one row.
        const int rows = std::max(1, (PageRect().bottom - y) / std::max(1, lh) - 1);
        // Pages count from 1, so with 49 rows a page, page 2 starts at row 49.
        const int first = int(page - 1) * rows;
        const int columns = m_valueModel->columnCount();
        const int cw = std::max(1, (PageRect().right - PageRect().left) / std::max(1, columns));
        for (int c = 0; c < columns; ++c)
            painter->drawText(QRect(PageRect().left + c * cw, y, cw, lh), Qt::AlignLeft | Qt::TextSingleLine,
                              m_valueModel->headerData(c, Qt::Horizontal).toString());
        y += lh;
        for (int r = first; r < std::min(first + rows, m_valueModel->rowCount()); ++r, y += lh)
            for (int c = 0; c < columns; ++c)
                painter->drawText(QRect(PageRect().left + c * cw, y, cw, lh), Qt::AlignLeft | Qt::TextSingleLine,
                                  m_valueModel->CellText(r, c));
        return;
    }
    if (m_nDisplayMode != eTrendGraph || !m_pChart)
        return;
    // The second drawing is the real one and begins at y, below the printed list, whereas the
    // measuring pass had the whole page.
    m_pChart->m_rcChart = ChartRect{PageRect().left, y, PageRect().right, PageRect().bottom};
    m_pChart->m_bRelayout = true;
    m_pChart->m_bShown = true;
    m_pChart->Draw(*painter, true);
    m_pChart->m_rcChart = screen;
    m_pChart->m_bRelayout = true;
    // The list took the page's values: the screen's come back with the next paint.
    if (Form())
        Form()->update();
}

void CTsxTrendView::OnBeginPrinting(QPainter &painter, CPrintInfo *info)
{
    CDisplayDataView::OnBeginPrinting(painter, info);
    // Preparing comes before the page count and the first OnDraw, which prints the list only if
    // its layout is prepared.
    if (m_lstChannels->isEnabled())
        m_lstChannels->PreparePrint(&painter, info, 1, LineHeight(), ListPrintScale(), PageRect());
    CalcPageCount(info);
}

unsigned CTsxTrendView::GetPrintPageCount()
{
    if (m_nDisplayMode != eTrendTable)
        return 1;
    const int lh = std::max(1, LineHeight());
    // Has to give the same rows per page as OnDraw. The channel list is disabled in table mode, so
    // the table there starts at the top of the page and the full height counts.
    const int rows = std::max(1, PageRect().Height() / lh - 1);
    // Rounds up: 100 rows at 49 a page give 148 / 49 = 3 pages. An empty table still prints one
    // page with its titles.
    return unsigned(std::max(1, (m_valueModel->rowCount() + rows - 1) / rows));
}

// ---------------------------------------------------------------------------------------------
// Zoom.

bool CTsxTrendView::CanZoom(int nZoom) const
{
    if (m_nDisplayMode != eTrendGraph || !m_pChart || !m_pCurrentSession)
        return false;
    const bool spans = m_pChart->CanZoomIn();
    switch (nZoom) {
    case kZoomTool:
        // The tool also works on the value axes, so it stays available when the time span cannot
        // shrink further.
        return spans || m_pChart->CanZoomValueAxes();
    case kZoomPrevious:
        return m_pChart->CanZoomPrevious();
    case kZoomIn:
    case kZoomTo:
    case kZoomRefresh:
        return spans;
    case kZoomOut:
        return m_pChart->CanZoomOut();
    case kZoomAll:
        // m_bLive is set again by zooming to all, so while it is set there is nothing to undo.
        return !m_pChart->m_bLive;
    default:
        return false;
    }
}

void CTsxTrendView::Zoom(int nZoom)
{
    // The rule that enables a command also guards it here, so a command that arrives late or by
    // another path is ignored.
    if (!CanZoom(nZoom))
        return;
    CChart &chart = *m_pChart;
    switch (nZoom) {
    case kZoomTool:
        chart.SetZoomTool(!chart.m_bZoomTool);
        break;
    case kZoomPrevious:
        chart.ZoomPrevious();
        break;
    case kZoomIn:
        chart.ZoomIn();
        break;
    case kZoomOut:
        chart.ZoomOut();
        break;
    case kZoomAll:
        chart.m_bLive = true;
        chart.m_bPointsDirty = true;
        chart.SetZoomTool(false);
        chart.m_valueAxis.Zoom(3);
        chart.m_timeAxis.Zoom(3);
        chart.m_bRelayout = true;
        break;
    case kZoomTo:
        OpenZoomToDialog();
        break;
    // kZoomRefresh lands here: it changes nothing on the chart and needs just the repaint and
    // refresh that follow.
    default:
        break;
    }
    Form()->update();
    // Row 12 covers the mode, the layout and the chart but not the statistics columns. Their set
    // does not depend on the zoom, and FillStatistics renews the texts at the next paint.
    RefreshParts(12, nullptr);
}

int CTsxTrendView::RunZoomToDialog(CZoomTo &dialog)
{
    return dialog.exec();
}

void CTsxTrendView::OpenZoomToDialog()
{
    if (!m_pChart || ChannelRecordCount() == 0)
        return;
    CChart &chart = *m_pChart;
    auto timeOf = [&chart](int slot) {
        std::int64_t t = 0;
        double f = 0.0;
        chart.GetPointTime(slot, t, f);
        return t;
    };
    // The session's first and last points by their own times: a count of evenly spaced
    // slots would end the session early by every gap in it. The window's end is its last
    // slot, as the time axis labels it.
    CTime first;
    CTime last;
    int ok = 0;
    GetSessionTimeRange(first, last, ok);
    const std::int64_t tA = timeOf(chart.m_nFirstPoint);
    // m_nEndPoint lies one past the window, so a window from 100 to 200 ends at slot 199. The max
    // keeps an empty window from asking for a slot before its start.
    const std::int64_t tB = timeOf(std::max(chart.m_nFirstPoint, chart.m_nEndPoint - 1));
    const std::int64_t t0 = first.GetTime();
    // Keeps the end from lying before the start when the session's last time is the earlier one.
    const std::int64_t tN = std::max(t0, last.GetTime());
    CZoomTo dialog(this);
    dialog.m_tFirst = CTime(t0);
    dialog.m_tLast = CTime(tN);
    // Slots can lie outside the recorded times, so the window offered in the dialog is cut to the
    // session at both ends.
    dialog.m_tStart = CTime(std::max(tA, t0));
    dialog.m_tEnd = CTime(std::min(tB, tN));
    if (RunZoomToDialog(dialog) != QDialog::Accepted)
        return;
    // Reached only after the dialog is accepted, so a cancelled one leaves the chart as it was.
    // Fixed times replace the full view, hence m_bLive goes off, and that also enables zooming
    // back to all.
    chart.m_bLive = false;
    chart.m_bPointsDirty = true;
    chart.ZoomToTimeRange(dialog.m_tStart.GetTime(), dialog.m_tEnd.GetTime());
}

// ---------------------------------------------------------------------------------------------
// Report picture.

bool CTsxTrendView::RenderReportGraph(CRecSession *session, const QRect &rc)
{
    // The margins below take 5 from each side, so a width or height of 10 or less would leave
    // nothing to draw in.
    if (!session || !session->GetSessionData() || rc.width() <= 10 || rc.height() <= 10)
        return false;
    // The picture gets a chart and a channel list of its own: the view's chart keeps the
    // shown session's series, whatever session the report draws.
    ConfigStat &data = *session->GetSessionData();
    // A widget that is not shown, giving the chart the window it needs. It is declared before the
    // chart and so is destroyed after it.
    QWidget host;
    host.resize(rc.size());
    CChart chart(&host);
    chart.AttachWindow(&host);
    if (auto *doc = dynamic_cast<CTsxDoc *>(Document())) {
        chart.m_crBackground = doc->m_GraphBackgroundColor;
        chart.m_crCursor = doc->m_CursorColor;
        chart.m_bDashedOverRange = doc->IsDashedLineForOverRange();
    }
    chart.m_strCountWord = LoadResString(Str::k426_PuntoSDatos);
    CInstConfig *config = session->GetConfig();
    for (int i = 0; i < int(data.Channels.size()); ++i) {
        CChannelInfo &series = data.Channels[std::size_t(i)].Series;
        if (config)
            series.SetColor(RecordColour(*config, i));
        chart.AddChannel(&series);
    }

    QImage image(rc.size(), QImage::Format_RGB32);
    image.fill(FromRef(kBackground));
    QString path;
    // The report removes its picture when it ends; start-up removes one a killed run left.
    if (!MakeReportGraphFile(path))
        return false;
    // Stored before the picture is written, so the session knows the path even when the save below
    // fails.
    session->SetReportGraphPath(path);
    {
        // The painter lives in a block of its own so that it has finished with the image before
        // the image is saved.
        QPainter p(&image);
        p.setFont(font());
        const QRect inner = QRect(QPoint(0, 0), rc.size()).adjusted(5, 5, -5, -5);
        // The channel list at twice its screen width: name and colour of every channel.
        const int column = 2 * kColumnWidth;
        const int rowHeight = 20;
        p.setPen(Qt::black);
        p.drawText(QRect(inner.left(), inner.top(), column, rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   LoadResString(Str::k704_Canal));
        p.drawText(QRect(inner.left() + column, inner.top(), column, rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   LoadResString(Str::k703_Color));
        p.drawLine(inner.left(), inner.top() + rowHeight, inner.left() + 2 * column, inner.top() + rowHeight);
        int y = inner.top() + 25;
        for (const ChannelDataType &record : data.Channels) {
            p.setPen(Qt::black);
            p.drawText(QRect(inner.left(), y, column, rowHeight), Qt::AlignLeft | Qt::AlignVCenter, record.Name);
            // The swatch is 120 wide and 14 high, with 3 free above and below in the row of 20, so
            // neighbouring colours do not touch.
            p.fillRect(QRect(inner.left() + column, y + 3, column / 2, rowHeight - 6), FromRef(record.Series.GetColor()));
            y += rowHeight;
        }
        chart.m_bEventChart = config && config->UsesSamplePeriod ? 1 : 0;
        chart.m_bLive = true;
        chart.m_bPointsDirty = true;
        chart.m_bShown = true;
        // QRect's right and bottom are the last pixel inside, while this rectangle takes the edge
        // one past it, hence the + 1. With three channels y has gone from 30 to 90, where the
        // chart begins.
        chart.SetChartRect(ChartRect{inner.left(), y, inner.right() + 1, inner.bottom() + 1});
        // The shown session's picture has its cursor where the view has it.
        if (session == m_pCurrentSession && m_pChart)
            chart.SetCursorMark(m_pChart->CurrentCursorMark());
        chart.Draw(p);
    }
    return image.save(path, "BMP");
}

// ---------------------------------------------------------------------------------------------
// Points and times.

int CTsxTrendView::GetNumPoints() const
{
    return m_valueModel->GetNumPoints();
}

std::int64_t CTsxTrendView::GetPointTime64(int nPoint) const
{
    const ConfigStat *data = m_pCurrentSession ? m_pCurrentSession->GetSessionData() : nullptr;
    if (!data || data->Channels.empty())
        return 0;
    CTime t;
    double f = 0.0;
    // The first channel's times serve for the whole session, here and in GetNearestPoint. The
    // fraction of a second is read because the call returns it, and then dropped.
    data->Channels.front().Series.GetDatapointTime(t, f, nPoint);
    return t.GetTime();
}

int CTsxTrendView::GetNearestPoint(const CTime &t) const
{
    const ConfigStat *data = m_pCurrentSession ? m_pCurrentSession->GetSessionData() : nullptr;
    if (!data || data->Channels.empty())
        return 0;
    return data->Channels.front().Series.GetNearestDatapoint(t, true);
}

void CTsxTrendView::GetSessionTimeRange(CTime &tFirst, CTime &tLast, int &nOk) const
{
    const int n = GetNumPoints();
    tFirst = CTime(GetPointTime64(0));
    // Without points both ends ask for point 0, so no negative index is passed on.
    tLast = CTime(GetPointTime64(n > 0 ? n - 1 : 0));
    nOk = 1;
}

QString CTsxTrendView::GetValueCellText(int nRow, int nColumn) const
{
    // A negative row is read as row 0 rather than refused.
    return m_valueModel->CellText(std::max(0, nRow), nColumn);
}

void CTsxTrendView::FormatValueCell(QString &out, int nKind, int nRow, int nChannel) const
{
    // Cleared first, so that without a session the caller gets an empty text and not what the
    // string held before.
    out.clear();
    if (m_pCurrentSession)
        m_pCurrentSession->FormatPointValue(out, unsigned(nKind), nRow, nChannel);
}

void CTsxTrendView::EnsureRowVisible(int nRow)
{
    // The cursor's point can be outside the table, for instance before the rows are counted, and
    // is then ignored. Outside table mode there is nothing to scroll.
    if (m_nDisplayMode == eTrendTable && nRow >= 0 && nRow < m_valueModel->rowCount())
        m_lstValues->EnsureRowVisible(nRow);
}

void CTsxTrendView::UpdateValueTableCount()
{
    // The count is set before scrolling because EnsureRowVisible compares the row with it.
    m_valueModel->SetPointCount(GetNumPoints());
    if (m_pChart)
        EnsureRowVisible(m_pChart->CursorDataPoint());
}

// ---------------------------------------------------------------------------------------------
// Statistics columns.

void CTsxTrendView::BuildStatisticsColumns()
{
    const bool was = m_bBuildingColumns;
    m_lstChannels->setUpdatesEnabled(false);
    // The selection lives in the cells: it goes with the columns and comes back after them.
    std::vector<bool> selected;
    for (int r = 0; r < m_lstChannels->GetItemCount(); ++r)
        selected.push_back(m_lstChannels->IsRowSelected(r));
    m_lstChannels->setColumnCount(0);
    m_statColumns.clear();
    QString title;
    // A column is inserted at the current size of m_statColumns, and its kind is appended right
    // after. List column j therefore always shows kind m_statColumns[j], which FillStatistics
    // relies on.
    auto add = [&](int kind) {
        GetCursorColumnTitle(title, kind);
        m_lstChannels->InsertColumn(int(m_statColumns.size()), title, LVCFMT_LEFT, kColumnWidth);
        m_statColumns.push_back(kind);
    };
    add(0);
    const CInstConfig *config = Config();
    // In this mode the swatch column is left out and the columns after it move one to the left, so
    // code must find a column by its kind and not by a fixed number.
    if (config && config->RecordingMode == kRecordingModeNoColour) {
        m_lstChannels->m_bShowSwatches = false;
    } else {
        add(1);
        m_lstChannels->m_bShowSwatches = true;
    }
    m_bBuildingColumns = true;
    const bool events = config && config->UsesSamplePeriod;
    const bool envelopes = m_pChart && m_pChart->m_bShowMinMax;
    if (events) {
        // By the cases in FillStatistics these are the cursor's value, the number of events and
        // that number multiplied by the gain.
        for (int k : {2, 10, 11})
            add(k);
    } else if (envelopes) {
        // The first three are the cursor's minimum, value and maximum, the others the window's
        // minimum, average and maximum. The kinds are out of numerical order so that each value
        // stands between its extremes.
        for (int k : {3, 5, 4, 6, 8, 7})
            add(k);
    } else {
        for (int k : {2, 6, 8, 7})
            add(k);
    }
    for (int r = 0; r < int(selected.size()); ++r)
        m_lstChannels->SetRowSelected(r, selected[std::size_t(r)]);
    m_bStatColumnsBuilt = true;
    SizeChannelListColumns();
    m_lstChannels->setUpdatesEnabled(true);
    m_lstChannels->update();
    // Put back to what the caller had, as this also runs while another method is building columns.
    m_bBuildingColumns = was;
}

void CTsxTrendView::RefreshStatistics()
{
    BuildStatisticsColumns();
    m_lstChannels->viewport()->update();
}

void CTsxTrendView::DropStatisticsColumns()
{
    if (!m_bStatColumnsBuilt)
        return;
    m_lstChannels->setColumnCount(0);
    m_statColumns.clear();
}

void CTsxTrendView::SizeChannelListColumns()
{
    if (!m_pCurrentSession)
        return;
    const ConfigStat *data = m_pCurrentSession->GetSessionData();
    if (data) {
        // The list has swatch colours for four rows, so a session with more channels must not
        // write past them.
        for (int i = 0; i < std::min(4, int(data->Channels.size())); ++i)
            m_lstChannels->m_rowColors[i] = data->Channels[std::size_t(i)].Series.GetColor();
    }
    const QFontMetrics fm(m_lstChannels->header()->font());
    const bool was = m_bBuildingColumns;
    m_bBuildingColumns = true;
    for (int c = 0; c < m_lstChannels->GetColumnCount(); ++c) {
        const QString title = m_lstChannels->GetColumnTitle(c);
        if (title.isEmpty())
            continue;
        // The title with the header's margins, or the widest cell when that is wider.
        const int width = std::max(fm.horizontalAdvance(title) + 16, ColumnNeed(m_lstChannels, c));
        // Setting an equal width is skipped, which spares the header needless work.
        if (m_lstChannels->GetColumnWidth(c) != width)
            m_lstChannels->SetColumnWidth(c, width);
    }
    m_bBuildingColumns = was;
}

const CTsxTrendView::EventTotals &CTsxTrendView::TotalsOf(int row, const CChannelInfo &series, bool falling)
{
    // The cache grows to the row asked for. This can move its entries, so a returned reference
    // must not be kept across a call for a higher row.
    if (int(m_eventTotals.size()) <= row)
        m_eventTotals.resize(std::size_t(row + 1));
    EventTotals &e = m_eventTotals[std::size_t(row)];
    const int first = m_pChart->m_nFirstPoint;
    const int end = m_pChart->m_nEndPoint;
    // A stored total holds only for the same series, window, edge and number of points. New values
    // change the number of points, and so cause a recount even when the window stays where it is.
    if (e.series != &series || e.first != first || e.end != end || e.points != series.GetNumDatapoints()
        || e.falling != falling) {
        // Counting walks every value of the window: once per window, not once per paint.
        ++m_nEventScans;
        e.series = &series;
        e.first = first;
        e.end = end;
        e.points = series.GetNumDatapoints();
        e.falling = falling;
        e.events = series.GetNumberOfEvents(falling, first, end);
        e.pulses = series.GetTotalPulses(first, end);
    }
    return e;
}

void CTsxTrendView::FillStatistics()
{
    if (!m_pChart || !m_pCurrentSession || !m_pCurrentSession->GetSessionData())
        return;
    const ConfigStat &data = *m_pCurrentSession->GetSessionData();
    const CInstConfig *config = data.Config.get();
    const int records = int(data.Channels.size());
    // Until the list has a row for each record, writing cells by record number would miss its
    // rows.
    if (m_lstChannels->GetItemCount() < records)
        return;
    const bool events = config && config->UsesSamplePeriod;
    bool grown = false;
    for (int i = 0; i < records; ++i) {
        const ChannelDataType &record = data.Channels[std::size_t(i)];
        const CChannelInfo &series = record.Series;
        // The chart is asked by channel number, while the list and the cached totals go by row i;
        // the two need not be equal.
        const int n = series.GetChannelNumber();
        double cursorMin = 0.0;
        double cursorMax = 0.0;
        double cursorValue = 0.0;
        double windowMin = 0.0;
        double windowMax = 0.0;
        double windowAvg = 0.0;
        m_pChart->GetCursorValues(n, cursorMin, cursorMax, cursorValue);
        m_pChart->GetDisplayedStats(windowMin, windowMax, windowAvg, n);
        // A negative exponent would mean fewer than no decimals, so it counts as 0.
        const int precision = std::max(0, series.GetPrecisionExp());
        for (int j = 0; j < int(m_statColumns.size()); ++j) {
            const int kind = m_statColumns[std::size_t(j)];
            QString text;
            // DBL_MAX stands for no usable value. The chart's figures can carry it too, and both
            // reach the test below.
            double value = DBL_MAX;
            bool unit = false;
            bool number = true;
            switch (kind) {
            case 0:
                text = record.Name;
                number = false;
                break;
            case 1:
                // The swatch column has no text, so its cell is left alone, including the
                // comparison at the end of the loop.
                continue;
            case 2:
            case 5:
                value = cursorValue;
                unit = !events;
                break;
            case 3:
                value = cursorMin;
                unit = true;
                break;
            case 4:
                value = cursorMax;
                unit = true;
                break;
            case 6:
                value = windowMin;
                unit = true;
                break;
            case 7:
                value = windowMax;
                unit = true;
                break;
            case 8:
            case 9:
                value = windowAvg;
                unit = true;
                break;
            case 10:
                // The edge counted depends on the configuration: falling, unless the polarity is
                // inverted. Case 11 passes the same flag, so both columns share one cached scan.
                text = QString::number(TotalsOf(i, series, !(config && config->InvertPolarity)).events);
                number = false;
                break;
            case 11: {
                const EventTotals &t = TotalsOf(i, series, !(config && config->InvertPolarity));
                if (events) {
                    // The channel number is checked against the number of inputs before the gain
                    // is read; other channels count with 1.0. For example, 12 events at a gain of
                    // 0.5 give 6.
                    const double gain = config && n >= 0 && n < CInstConfig::kInputs ? config->GetUserGain(n) : 1.0;
                    value = double(t.events) * gain;
                } else {
                    value = double(t.pulses) * series.GetSampleMultiplier();
                }
                unit = true;
                break;
            }
            default:
                number = false;
                break;
            }
            if (number) {
                // Either sign of the extreme is shown as the over-range text. A hidden channel
                // gets an empty cell instead, since it has no value on display.
                if (value == DBL_MAX || value == -DBL_MAX) {
                    text = series.IsVisible() ? LoadResString(Str::k358_OL) : QString();
                } else {
                    ZeroBelowResolution(value, precision);
                    text = FormatFixedDecimals(value, precision);
                    if (unit)
                        text += QLatin1Char(' ') + series.GetUnit();
                }
            }
            // Cells are written only when their text differs, because this runs at each paint and
            // a rewrite would make the list repaint for nothing.
            if (m_lstChannels->GetItemText(i, j) != text) {
                m_lstChannels->SetItemText(i, j, text);
                // Only a cell that outgrows its column asks for new widths. A shorter text leaves
                // the column alone, so the columns do not shrink and grow with each move of the
                // cursor.
                grown = grown || ColumnNeed(m_lstChannels, j) > m_lstChannels->GetColumnWidth(j);
            }
        }
    }
    // Sizing waits until all cells are written, so that one pass covers every column that grew.
    if (grown)
        SizeChannelListColumns();
}
