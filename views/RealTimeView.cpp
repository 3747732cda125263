/*
 * Shows one connected instrument live, as a status list or as a channel list with trend chart,
 * waveform, harmonic bars or harmonics table. OnPollTimer drives it: each tick confirms the entry,
 * lets the poller use the link, follows a rebuilt channel set and refreshes once the period is
 * over. AttachInstrument picks the entry and StartLiveDisplay arms the first refresh, while the
 * buttons change the display mode that UpdateButtons and LayoutControls work from. Register writes
 * made here run under a CPollSuspension and are given up when it can't be had. The entry belongs
 * to the document, so its pointer is checked against the document's list.
 */
#include "views/RealTimeView.h"

#include "app/ExtendedMFCListCtrl.h"
#include "app/FrameCommandRules.h"
#include "app/TsxDoc.h"
#include "comm/InstCommTsr.h"
#include "comm/InstConnected.h"
#include "data/PcRecording.h"
#include "data/ChannelDefTable.h"
#include "data/RecSession.h"
#include "data/QuantityColorTable.h"
#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/ui/ThemeIcons.h"
#include "util/TickClock.h"
#include "views/Chart.h"

#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPalette>
#include <QToolButton>

#include <algorithm>
#include <map>

// The area under the lists where the chart or the waveform graph is painted. The chart is its
// helper: the chart's scroll bars and input belong to this widget.
class CRealtimeGraphArea : public QWidget
{
public:
    explicit CRealtimeGraphArea(CTsxRealtimeView *view, QWidget *parent) : QWidget(parent), m_view(view)
    {
        setObjectName(QStringLiteral("graph"));
        // paintEvent covers every pixel from its own buffer, so Qt need not erase the background
        // first.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::StrongFocus);
        // Without tracking, moves would arrive only while a mouse button is held, and the zoom
        // cursor would not follow a free pointer.
        setMouseTracking(true);
    }

protected:
    void mouseMoveEvent(QMouseEvent *event) override
    {
        m_view->UpdateZoomCursor(event->position().toPoint());
        QWidget::mouseMoveEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        // One memory image per paint, copied in one go.
        const qreal dpr = devicePixelRatioF();
        // The image is sized in device pixels but drawn in logical ones: an area of 400 by 300 at
        // ratio 1.5 gets a buffer of 600 by 450, and PaintGraph still works with the widget's own
        // rect.
        QImage buffer(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        buffer.setDevicePixelRatio(dpr);
        buffer.fill(QColor(240, 240, 240));
        {
            // The inner block ends this painter before the buffer is copied to the screen.
            QPainter p(&buffer);
            // A painter on an image does not pick up the widget's font by itself.
            p.setFont(font());
            m_view->PaintGraph(p, rect());
        }
        QPainter out(this);
        out.drawImage(0, 0, buffer);
    }

private:
    // Not owned: the view creates this area and does its drawing.
    CTsxRealtimeView *m_view;
};

namespace {

// One row of the button table; the constructor hands each row to MakeButton.
struct ButtonDef
{
    int id;
    // UTF-8, read with fromUtf8; read as Latin-1, the accent in "Armónicos" would be spoilt.
    const char *caption;
    // A string resource id, not the text. Some tips are swapped later, such as the pause button's
    // between 300 and 459.
    unsigned tip;
    // SetButtonDown passes over a button without this flag.
    bool checkable;
};

// Each id that the constructor, the layout and the commands use needs a row here, since they use
// the result of Button(id) without a test.
const ButtonDef kButtons[] = {
    {CTsxRealtimeView::IDC_CONFIGURE, "Configurar", 2426, false},
    {CTsxRealtimeView::IDC_TREND, "Tendencia", 244, true},
    {CTsxRealtimeView::IDC_WAVEFORM, "Forma de onda", 245, true},
    {CTsxRealtimeView::IDC_HARMONICS, "Armónicos", 305, true},
    {CTsxRealtimeView::IDC_HARMONICS_TABLE, "Tabla de los armónicos", 246, true},
    {CTsxRealtimeView::IDC_SAVE_TO_PC, "Guardar en el PC", 315, false},
    {CTsxRealtimeView::IDC_CLEAR, "Borrar", 316, false},
    {CTsxRealtimeView::IDC_PAUSE, "Pausa", 300, true},
    {CTsxRealtimeView::IDC_FILTER_ALL, "1-31", 415, true},
    {CTsxRealtimeView::IDC_FILTER_16, "1-16", 416, true},
    {CTsxRealtimeView::IDC_FILTER_ODD, "1 3 5 ...", 411, true},
    {CTsxRealtimeView::IDC_FILTER_EVEN, "2 4 6 ...", 412, true},
    {CTsxRealtimeView::IDC_FILTER_TRIPLEN, "3 9 15 ...", 413, true},
    {CTsxRealtimeView::IDC_FUNDAMENTAL, "Fund.", 414, true},
    {CTsxRealtimeView::IDC_ALL_CHANNELS, "Todos los canales", 369, true},
    {CTsxRealtimeView::IDC_UNIT_RMS, "RMS", 417, true},
    {CTsxRealtimeView::IDC_UNIT_PEAK, "Pico", 418, true},
    {CTsxRealtimeView::IDC_UNIT_PERCENT, "%", 419, true},
};

const int kModeButtons[] = {CTsxRealtimeView::IDC_TREND, CTsxRealtimeView::IDC_WAVEFORM,
                            CTsxRealtimeView::IDC_HARMONICS, CTsxRealtimeView::IDC_HARMONICS_TABLE};
// The position is the filter number: 0 is 1-31, 3 the even and 4 the triplen selection. Tests such
// as "filter >= 3" rest on this order.
const int kFilterButtons[] = {CTsxRealtimeView::IDC_FILTER_ALL, CTsxRealtimeView::IDC_FILTER_16,
                              CTsxRealtimeView::IDC_FILTER_ODD, CTsxRealtimeView::IDC_FILTER_EVEN,
                              CTsxRealtimeView::IDC_FILTER_TRIPLEN};
// The position is the unit number, so the 2 that StartLiveDisplay sets is percent.
const int kUnitButtons[] = {CTsxRealtimeView::IDC_UNIT_RMS, CTsxRealtimeView::IDC_UNIT_PEAK,
                            CTsxRealtimeView::IDC_UNIT_PERCENT};
// The harmonic selection buttons, in their row from the left.
const int kSelectionButtons[] = {CTsxRealtimeView::IDC_ALL_CHANNELS, CTsxRealtimeView::IDC_FILTER_ALL,
                                 CTsxRealtimeView::IDC_FILTER_16,    CTsxRealtimeView::IDC_FILTER_ODD,
                                 CTsxRealtimeView::IDC_FILTER_EVEN,  CTsxRealtimeView::IDC_FILTER_TRIPLEN,
                                 CTsxRealtimeView::IDC_FUNDAMENTAL};

} // namespace

CTsxRealtimeView::CTsxRealtimeView(QWidget *parent) : CDisplayDataView(kFormId, parent)
{
    m_strTitle = LoadResString(636);
    // The view's own clock is the fallback of SetClock; m_pClock thus points to a clock from here
    // on and Now() needs no test.
    m_ownClock = std::make_unique<CRealTickClock>();
    m_pClock = m_ownClock.get();
    m_poller.SetClock(m_pClock);

    m_statusList = new CExtendedMFCListCtrl(Form());
    m_statusList->setObjectName(QString::number(IDC_STATUS_LIST));
    m_statusList->setSelectionMode(QAbstractItemView::NoSelection);
    m_statusList->m_bMouseSelect = false;
    m_statusList->m_nHighlight = 0;
    m_channelList = new CExtendedMFCListCtrl(Form());
    m_channelList->setObjectName(QString::number(IDC_CHANNEL_LIST));
    m_channelList->setSelectionMode(QAbstractItemView::MultiSelection);
    connect(m_channelList, &QTreeWidget::itemSelectionChanged, this, [this] {
        // While the flag is up, a change of selection comes from code that fills the list and must
        // not reach the channel mask.
        if (!m_bFillingLists)
            OnChannelSelectionChanged();
    });
    // A column dragged wider or narrower moves what follows the list.
    for (CExtendedMFCListCtrl *list : {m_statusList, m_channelList})
        connect(list->header(), &QHeaderView::sectionResized, this, [this] {
            // The connection is made before the buttons and the graph area exist, so a resize that
            // comes before the initial update must not start a layout.
            if (!m_bFillingLists && IsInitialised())
                RecalcLayout();
        });
    connect(m_channelList, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (!m_pTsxDoc || !Comm())
            return;
        // The dialog edits a copy of each channel's quantity colour; the document keeps the choice.
        CInstCommTsr *c = Comm();
        std::vector<std::uint32_t> edited;
        std::vector<std::uint32_t> defaults;
        for (int i = 0; i < int(c->m_Channels.size()); ++i) {
            // Channels past ChannelRows() are not looked up. They get -1 and with it the colour of
            // the label VA, as does a lookup that answers below zero.
            const int def = i < c->ChannelRows() ? FindChannelDef(c->m_Config.GetChannelFunctionCode(i),
                                                                  c->m_Config.GetChannelFunctionIndex(i),
                                                                  c->m_Config.InstrumentModel)
                                                 : -1;
            const std::uint32_t colour = def >= 0 ? GetQuantityColorByDef(def) : GetQuantityColorByLabel(QStringLiteral("VA"));
            edited.push_back(colour);
            defaults.push_back(colour);
        }
        // The pairs hold addresses inside the edited vector, so they are built once it has stopped
        // growing; a later push_back could move its storage.
        std::vector<std::pair<std::uint32_t *, std::uint32_t>> colours;
        for (std::size_t i = 0; i < edited.size(); ++i)
            colours.emplace_back(&edited[i], defaults[i]);
        m_pTsxDoc->EditChannelColors(colours);
        m_graphArea->update();
    });
    for (const ButtonDef &b : kButtons)
        MakeButton(b.id, QString::fromUtf8(b.caption), b.tip, b.checkable);
    m_graphArea = new CRealtimeGraphArea(this, Form());

    // Qt sends clicked for a press but not for setChecked, so SetButtonDown can set these buttons
    // without running their handlers.
    connect(Button(IDC_TREND), &QToolButton::clicked, this, [this] { OnTrendButton(); });
    connect(Button(IDC_WAVEFORM), &QToolButton::clicked, this, [this] { OnWaveformButton(); });
    connect(Button(IDC_HARMONICS), &QToolButton::clicked, this, [this] { OnHarmonicsButton(); });
    connect(Button(IDC_HARMONICS_TABLE), &QToolButton::clicked, this, [this] { OnHarmonicsTableButton(); });
    for (int f = 0; f < 5; ++f)
        connect(Button(kFilterButtons[f]), &QToolButton::clicked, this, [this, f] { OnHarmonicFilterButton(f); });
    for (int u = 0; u < 3; ++u)
        connect(Button(kUnitButtons[u]), &QToolButton::clicked, this, [this, u] { OnHarmonicUnitButton(u); });
    connect(Button(IDC_FUNDAMENTAL), &QToolButton::clicked, this, [this] { OnFundamentalButton(); });
    connect(Button(IDC_ALL_CHANNELS), &QToolButton::clicked, this, [this] { OnAllChannelsButton(); });
    connect(Button(IDC_PAUSE), &QToolButton::clicked, this, [this] { OnPauseButton(); });
    connect(Button(IDC_CLEAR), &QToolButton::clicked, this, [this] { OnClearButton(); });
    connect(Button(IDC_SAVE_TO_PC), &QToolButton::clicked, this, [this] { OnSaveToPcButton(); });
    connect(Button(IDC_CONFIGURE), &QToolButton::clicked, this, [this] { OnConfigureInstrument(); });
}

CTsxRealtimeView::~CTsxRealtimeView()
{
    // A look at a journal still running is stopped; its answer, if already sent, goes with the
    // view's posted events.
    m_stopJournalLook = true;
    // The thread may still read the stop flag in this object, so it has to end before the members
    // go. With the flag set first, the join need not wait for the whole look.
    if (m_journalLook.joinable())
        m_journalLook.join();
}

// Buttons start hidden and are kept by id; OnInitialUpdate and UpdateButtons decide which of them
// appear.
QToolButton *CTsxRealtimeView::MakeButton(int id, const QString &caption, unsigned tip, bool checkable)
{
    auto *b = new QToolButton(Form());
    b->setObjectName(QString::number(id));
    b->setText(caption);
    b->setToolTip(LoadResString(tip));
    b->setCheckable(checkable);
    // The command buttons carry the theme's picture beside their caption.
    static const std::map<int, const char *> icons = {
        {IDC_CONFIGURE, "configure"},       {IDC_TREND, "office-chart-line"},
        {IDC_WAVEFORM, "view-media-visualization"}, {IDC_HARMONICS, "view-statistics"},
        {IDC_HARMONICS_TABLE, "table"},     {IDC_SAVE_TO_PC, "document-save"},
        {IDC_CLEAR, "edit-clear-all"},      {IDC_PAUSE, "media-playback-pause"},
    };
    const auto icon = icons.find(id);
    if (icon != icons.end())
        b->setIcon(ThemeIcon(QString::fromLatin1(icon->second)));
    b->setIconSize(QSize(16, 16));
    // A button outside the map, or one whose picture the theme lacks, has a null icon and shows
    // its text alone.
    b->setToolButtonStyle(b->icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon);
    b->hide();
    m_buttons[id] = b;
    return b;
}

// Uses find, since operator[] would add an empty entry for an unknown id.
QToolButton *CTsxRealtimeView::Button(int id) const
{
    const auto it = m_buttons.find(id);
    return it == m_buttons.end() ? nullptr : it->second;
}

// Null brings back the view's own clock. A clock passed in stays with its caller and has to
// outlive its use here. The poller gets the same one, so that both measure on one time line.
void CTsxRealtimeView::SetClock(ITickClock *clock)
{
    m_pClock = clock ? clock : m_ownClock.get();
    m_poller.SetClock(m_pClock);
}

std::uint32_t CTsxRealtimeView::Now() const { return m_pClock->GetTickCount(); }

// Null without an instrument, so callers need to test just this one pointer before they use the
// link.
CInstCommTsr *CTsxRealtimeView::Comm() const { return m_pInstrument ? m_pInstrument->GetInstComm() : nullptr; }

bool CTsxRealtimeView::IsPortOpen() const
{
    const CInstCommTsr *c = Comm();
    return c && c->IsOpen();
}

// Asks for visibility relative to the form. isVisible() is false for every child of a hidden form,
// so a request to hide a button would be skipped and the button would turn up with the form.
void CTsxRealtimeView::ShowControl(QWidget *w, bool show)
{
    if (w && w->isVisibleTo(Form()) != show)
        w->setVisible(show);
}

void CTsxRealtimeView::EnableControl(QWidget *w, bool enable)
{
    if (w && w->isEnabled() != enable)
        w->setEnabled(enable);
}

void CTsxRealtimeView::SetButtonDown(int id, bool down)
{
    QToolButton *b = Button(id);
    if (!b)
        return;
    if (b->isCheckable() && b->isChecked() != down) {
        // Keeps setChecked from sending toggled for a change that the code made itself.
        const QSignalBlocker block(b);
        b->setChecked(down);
    }
}

// ---------------------------------------------------------------------------------------------
// Initial update and layout.

void CTsxRealtimeView::OnInitialUpdate()
{
    // The constructor ran before SetStatusInstance could be called, so the title is chosen again
    // here.
    m_strTitle = LoadResString(m_bStatusInstance ? 637 : 636);
    CDisplayDataView::OnInitialUpdate();
    // Made once, even if the initial update runs again. A status instance gets no chart, which is
    // why m_pChart is tested before use.
    if (!m_bStatusInstance && !m_pChart) {
        m_pChart = std::make_unique<CChart>(m_graphArea);
        m_pChart->AttachWindow(m_graphArea);
        m_pChart->m_bCursorEnabled = false;
    }
    m_pTsxDoc = dynamic_cast<CTsxDoc *>(Document());
    m_statusList->m_bSwatchColumn = false;
    m_channelList->m_bSwatchColumn = true;
    SetupListColumns(m_bStatusInstance ? 0 : 2);
    if (m_bStatusInstance) {
        m_nDisplayMode = kModeStatus;
        ShowControl(Button(IDC_CONFIGURE), true);
    } else {
        m_nDisplayMode = kModeTrend;
        SetExcludeFundamental(m_bExcludeFundamental);
    }
    // A status instance keeps Configure alone. A live view shows no button until UpdateButtons
    // picks those that fit the mode.
    for (auto &[id, b] : m_buttons)
        if (id != IDC_CONFIGURE || !m_bStatusInstance)
            b->hide();
    ShowControl(m_statusList, m_nDisplayMode == kModeStatus);
    ShowControl(m_channelList, m_nDisplayMode != kModeStatus);
    m_graphArea->setVisible(!m_bStatusInstance);
    m_bTicksSuspended = false;
    RecalcLayout();
}

// Stacks the controls downwards, with y as the next free row: buttons, list, the harmonic
// selection row if the mode has one, then the graph. The width goes in as the least needed so far
// and comes out as PlaceListCtrl left it, not below zero. The answer is the lowest edge in use.
int CTsxRealtimeView::LayoutControls(int cx, int cy, int x0, int y0, int *width)
{
    const int left = 8 + x0;
    int y = TitleCtrl()->geometry().bottom() + 6;
    const int h = Button(IDC_TREND)->sizeHint().height() + 4;
    auto widthOf = [this](int id) { return Button(id)->sizeHint().width() + 16; };
    const QSize cell(std::max(widthOf(IDC_SAVE_TO_PC), 96), h);
    int x = left;
    if (m_bStatusInstance) {
        Button(IDC_CONFIGURE)->setGeometry(x, y, widthOf(IDC_CONFIGURE), h);
    } else {
        for (int id : kModeButtons) {
            Button(id)->setGeometry(x, y, widthOf(id), h);
            x += widthOf(id) + 2;
        }
        // This group is set leftwards from the window's edge but does not run over the mode
        // buttons. With x at 500, cells of 96 and a window of 600, the edge is max(500 + 8 + 3 *
        // 98, 592) = 802, and the leftmost button starts at 510.
        int right = std::max(x + 8 + 3 * (cell.width() + 2), cx - 8);
        for (int id : {IDC_PAUSE, IDC_CLEAR, IDC_SAVE_TO_PC}) {
            right -= cell.width();
            Button(id)->setGeometry(right, y, cell.width(), h);
            right -= 2;
        }
    }
    y += cell.height() + 4;
    int maxWidth = *width;
    int bottom = y;
    if (m_nDisplayMode == kModeStatus) {
        int lx = left;
        int ly = y;
        // The height asked for holds the header and all rows, counting an empty list as one row.
        PlaceListCtrl(m_statusList, cx - 8, cy, &lx, &ly, false, &maxWidth, false, 0, true,
                      m_statusList->GetRowHeight() * std::max(m_statusList->GetItemCount(), 1) +
                          m_statusList->header()->sizeHint().height() + 10);
        // Only the vertical place that PlaceListCtrl chose is kept; the list goes back to the left
        // margin.
        m_statusList->move(left, m_statusList->y());
        bottom = ly;
    } else {
        const int rows = std::max(m_channelList->GetItemCount(), 1);
        // The volt-amp model gets room for one row more than the list holds: four rows are given
        // the height of five.
        const int extra = m_pInstrument && Comm() && Comm()->m_Config.InstrumentModel == CInstConfig::kModelVoltAmp ? 1 : 0;
        int lx = left;
        int ly = y;
        PlaceListCtrl(m_channelList, cx - 8, cy, &lx, &ly, false, &maxWidth, false, 0, true,
                      (rows + extra) * m_channelList->GetRowHeight() + m_channelList->header()->sizeHint().height() + 8);
        m_channelList->move(left, m_channelList->y());
        y = ly + 4;
        const bool selection = m_nDisplayMode == kModeHarmonicBars || m_nDisplayMode == kModeHarmonicsTable;
        if (selection) {
            int sx = left;
            for (int id : kSelectionButtons) {
                Button(id)->setGeometry(sx, y, widthOf(id), h);
                sx += widthOf(id) + 2;
            }
            int right = std::max(sx + 8 + 3 * (widthOf(IDC_UNIT_PERCENT) + 2) + 40, cx - 8);
            for (int id : {IDC_UNIT_PERCENT, IDC_UNIT_PEAK, IDC_UNIT_RMS}) {
                right -= std::max(widthOf(id), 48);
                Button(id)->setGeometry(right, y, std::max(widthOf(id), 48), h);
                right -= 2;
            }
            y += cell.height() + 4;
        }
        const int graphWidth = std::max(cx - 2 * 8, 200);
        // Takes the height left over, but at least 160 and at least 22.5 percent of the width:
        // 1000 wide gives 1000 * 45 / 100 / 2 = 225. In a low window the bottom returned can
        // therefore lie below cy.
        const int graphHeight = std::max(cy - y - 8, std::max(graphWidth * 45 / 100 / 2, 160));
        m_rcGraph = QRect(left, y, graphWidth, graphHeight);
        if (m_nDisplayMode == kModeHarmonicsTable) {
            // In this mode the status list doubles as the harmonics table and takes the graph's
            // place.
            m_statusList->setGeometry(m_rcGraph);
            m_graphArea->hide();
        } else {
            m_graphArea->setGeometry(m_rcGraph);
            ShowControl(m_graphArea, true);
        }
        bottom = m_rcGraph.bottom() + 8;
    }
    *width = std::max(maxWidth, 0);
    // The next tick refreshes the lists.
    m_nLastRefresh = Now() - m_nPeriod - 1;
    m_bBackgroundDirty = true;
    update();
    return bottom;
}

// ---------------------------------------------------------------------------------------------
// Attachment and polling.

void CTsxRealtimeView::SetInstrument(CInstConnected *instrument)
{
    // The same entry again keeps its counters, waveform and poll state.
    if (instrument == m_pInstrument)
        return;
    m_pInstrument = instrument;
    // Made for this one entry, so it is replaced together with it and is null when no instrument
    // is attached.
    m_polled = instrument ? std::make_unique<CPolledInstConnected>(*instrument) : nullptr;
    // A new poller: the first tick after the attachment starts a cycle.
    m_poller = CInstrumentPoller(m_pClock);
    // What follows was gathered from the previous instrument and would mix with the new one's
    // values.
    m_eventCounters.clear();
    m_nEventValuesScanned = 0;
    m_nEventRefreshes = 0;
    m_graph.m_data.Reset();
    m_harmonics = {};
    m_bConfigurePending = false;
    // Builds made before the attachment count as seen; otherwise FollowLiveRebuild would take the
    // new instrument's count for a fresh rebuild.
    m_nLiveBuildsSeen = Comm() ? Comm()->m_LiveBuilds : 0;
}

// An id the document doesn't know leaves the view as it was and still answers true.
bool CTsxRealtimeView::AttachInstrument(int instrumentId)
{
    CInstConnected *found = m_pTsxDoc ? m_pTsxDoc->FindInstrument(instrumentId) : nullptr;
    if (!found)
        return true;
    // The same id can come back with another entry object, so the pointer is compared as well. An
    // unchanged entry skips the restart and gets its chart, period and layout set anew.
    if (instrumentId != m_nInstrumentId || !m_pInstrument || found != m_pInstrument) {
        m_nInstrumentId = instrumentId;
        SetInstrument(found);
        m_bRecordingToPc = found->m_RecordingToPc != 0;
        UpdateButtons();
        Button(IDC_SAVE_TO_PC)->setToolTip(LoadResString(SaveToPcTip()));
        // A flag left over from the previous instrument would make the next tick start the live
        // display a second time.
        m_bPortWasClosed = false;
        StartLiveDisplay();
        if (IsPortOpen())
            m_bPortWasClosed = false;
    }
    if (m_pChart) {
        m_pChart->ClearChannels();
        m_pChart->SelectZoomStacks(instrumentId);
        m_pChart->SetZoomTool(false);
        // The pause is stored in the entry, so an instrument paused earlier is still paused when
        // the view comes back to it.
        ApplyPause(m_pInstrument->m_Paused != 0);
    }
    m_bBackgroundDirty = true;
    // Paces the view's own refresh in OnPollTimer.
    m_nPeriod = m_polled && m_polled->IsBluetoothLink() ? CInstrumentPoller::kBluetoothPeriodMs
                                                        : CInstrumentPoller::kPeriodMs;
    ClearMaskForDisabledRows();
    m_bChannelListResize = true;
    m_bLayoutPending = true;
    if (m_bTrendPending) {
        m_bTrendPending = false;
        OnTrendButton();
    }
    return true;
}

// Bit j of the mask is row j of the function table. Bits are cleared here, not set: mask 15 with
// row 2 disabled becomes 11. The loop ends at 31 rows because 1 << 31 does not fit a signed int.
void CTsxRealtimeView::ClearMaskForDisabledRows()
{
    const CInstCommTsr *c = Comm();
    if (!c)
        return;
    const auto &rows = c->m_Config.FunctionTable.Channels;
    for (std::size_t j = 0; j < rows.size() && j < 31; ++j)
        if (rows[j].Enabled == 0)
            m_nChannelMask &= ~(1 << j);
}

// Keeps the view, the entry, the button and the chart in step, so a pause is changed through here
// and not by setting m_bPaused.
void CTsxRealtimeView::ApplyPause(bool paused)
{
    m_bPaused = paused;
    if (m_pInstrument)
        m_pInstrument->m_Paused = paused ? 1 : 0;
    SetButtonDown(IDC_PAUSE, paused);
    Button(IDC_PAUSE)->setToolTip(LoadResString(paused ? 459 : 300));
    if (m_pChart) {
        m_pChart->m_bLive = !paused;
        m_pChart->m_bPointsDirty = true;
    }
}

// Arms the display and then brings the link up. The flags set first are used up by PollInstrument,
// which makes the first refresh and takes the wait cursor away. They are set even without a link.
void CTsxRealtimeView::StartLiveDisplay()
{
    m_bFirstRefresh = true;
    m_bPeriodicRefresh = false;
    m_bLayoutPending = true;
    m_bWaitCursor = true;
    m_bChannelListResize = true;
    CInstCommTsr *c = Comm();
    if (!c)
        return;
    // A stale time-out must not count at once.
    c->m_LinkLost = 0;
    c->m_LastReceiveTick = Now();
    c->m_IdleTime = 0;
    m_nHarmonicFilter = 0;
    m_nHarmonicUnit = 2;
    if (m_pInstrument->GetConnectionState() != csConnecting)
        m_pInstrument->SetConnectionState(csConnecting);
    if (m_bStatusInstance) {
        SetupListColumns(0);
    } else {
        m_bTrendPending = true;
        m_nDisplayMode = kModeTrend;
        for (auto &[id, b] : m_buttons)
            b->hide();
        ShowControl(m_statusList, false);
        ShowControl(m_channelList, true);
    }
    // Opening or reconnecting now would cut into the exchange that is running. The flags are
    // already set, so the first refresh still comes.
    if (m_polled->IsBusy())
        return;
    if (!c->IsOpen()) {
        m_pInstrument->CloseInstrument();
        m_pInstrument->ConnectInstrument();
    } else if (m_pTsxDoc) {
        // Reconnect talks on the link, so polling is held off until this block ends. The names are
        // taken over only after the answer 1.
        CPollSuspension suspension(*m_pTsxDoc);
        if (!suspension)
            return;
        if (c->Reconnect() == 1)
            m_pInstrument->SyncNamesFromConfig();
    }
    if (m_pChart) {
        m_pChart->m_bLive = !m_bPaused;
        m_pChart->m_bPointsDirty = true;
    }
}

// Compares addresses without reading the entry, whose memory may be gone. On a mismatch the view
// detaches itself and answers false.
bool CTsxRealtimeView::CheckInstrumentPresent()
{
    // The document may have removed the entry since the attachment: its pointer is then gone.
    if (m_pInstrument && m_pTsxDoc && m_pTsxDoc->FindInstrument(m_nInstrumentId) != m_pInstrument)
        DetachInstrument(m_nInstrumentId);
    return m_pInstrument != nullptr;
}

void CTsxRealtimeView::DetachInstrument(int instrumentId)
{
    // The document's request goes to both real-time views, so the id may be another view's
    // instrument.
    if (instrumentId != m_nInstrumentId)
        return;
    // The chart shows the entry's channels and has to let go of them before the entry is dropped.
    if (m_pChart)
        m_pChart->ClearChannels();
    m_pcRecording.reset();
    SetInstrument(nullptr);
    m_nInstrumentId = 0;
    SetupListColumns(m_bStatusInstance ? kModeStatus : kModeTrend);
    update();
}

void CTsxRealtimeView::OnPollTimer()
{
    // Comes first, since everything below reads the entry.
    if (!CheckInstrumentPresent())
        return;
    CInstCommTsr *c = Comm();
    // Polling is also held while a box is open: the timer goes on firing during the question of
    // OnClearButton, which keeps its suspension until the answer.
    if (!c || m_bTicksSuspended || (m_pTsxDoc && m_pTsxDoc->PollSuspendCount() > 0))
        return;
    if (m_bStatusInstance)
        EnableControl(Button(IDC_CONFIGURE), c->IsOpen() && m_pInstrument->GetConnectionState() == csCommunicating);
    // The holder of the link owns it once a cycle of ours that already ran has finished.
    if (m_polled->IsBusy() && !m_polled->IsCycleRunning())
        return;
    if (!m_bPollingEnabled)
        return;
    // The port has come back since the tick that found it closed, so the display starts afresh.
    if (c->IsOpen() && m_bPortWasClosed)
        StartLiveDisplay();
    if (c->IsOpen())
        m_bPortWasClosed = false;
    // The flag is cleared in a pause as well, so a waveform that arrives then is passed over and
    // does not turn up when the pause ends.
    if (c->m_WaveformNewData) {
        c->m_WaveformNewData = 0;
        if (!m_bPaused)
            m_graph.m_data.CopyFrom(c->m_Waveform);
    }
    // The poll can replace the channel set, so FollowLiveRebuild has to run before the periodic
    // refresh draws from it.
    PollInstrument();
    FollowLiveRebuild();
    CheckPortClosed();
    if (TickSince(m_nLastRefresh, Now()) > m_nPeriod) {
        // Not tied to m_bPeriodicRefresh, so values are taken even while the periodic redraw is
        // off.
        TakeRecordedValues();
        if (m_bPeriodicRefresh)
            RefreshDisplay();
        m_nLastRefresh = Now();
    }
    if (TickSince(m_nLastBlink, Now()) > kBlinkMs) {
        if (!m_bStatusInstance)
            BlinkStep();
        m_nLastBlink = Now();
    }
    // Asks for the link again, because the calls above may have changed it. The next tick that
    // finds the port open then restarts the display.
    if (Comm() && !Comm()->IsOpen())
        m_bPortWasClosed = true;
}

void CTsxRealtimeView::PollInstrument()
{
    CInstCommTsr *c = Comm();
    if (!c)
        return;
    // UpdateButtons turns these on again once the port is open.
    if (!c->IsOpen()) {
        for (int id : {IDC_SAVE_TO_PC, IDC_CLEAR, IDC_PAUSE})
            EnableControl(Button(id), false);
    }
    // Override cursors stack up and hold for the whole application, so a hidden view sets none and
    // the flag allows one per restore.
    if (m_bWaitCursor && m_bFirstRefresh && c->IsOpen() && isVisible() && !m_bWaitCursorShown) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_bWaitCursorShown = true;
    }
    // Period, reconnection and the busy test are the poller's.
    m_poller.Tick(*m_polled);
    // The first tick refreshes at once, whatever the poll brought, and takes the wait cursor away
    // afterwards.
    if (m_bFirstRefresh) {
        m_bFirstRefresh = false;
        UpdateButtons();
        RefreshDisplay();
        if (m_bWaitCursorShown)
            QApplication::restoreOverrideCursor();
        m_bWaitCursorShown = false;
        m_bWaitCursor = false;
    }
}

void CTsxRealtimeView::CheckPortClosed()
{
    if (Comm() && !Comm()->IsOpen())
        m_pInstrument->SetConnectionState(csNoCommunication);
}

void CTsxRealtimeView::BlinkStep()
{
    QToolButton *save = Button(IDC_SAVE_TO_PC);
    // While recording, the phase flips between 0 and 1. After the end one more step puts phase 0
    // and the normal colour back, and later steps return without touching the palette.
    if (m_bRecordingToPc) {
        m_nBlinkPhase = m_nBlinkPhase ? 0 : 1;
    } else if (m_nBlinkPhase) {
        m_nBlinkPhase = 0;
    } else {
        return;
    }
    // The alternative look: the caption in red (the size stays, so nothing moves).
    QPalette palette = save->palette();
    palette.setColor(QPalette::ButtonText, m_nBlinkPhase ? QColor(200, 0, 0) : QApplication::palette().color(QPalette::ButtonText));
    save->setPalette(palette);
    save->update();
}

// ---------------------------------------------------------------------------------------------
// Commands.

bool CTsxRealtimeView::UpdateButtons()
{
    // The one button of a status instance is handled by OnInitialUpdate and OnPollTimer.
    if (m_bStatusInstance)
        return true;
    ShowControl(Button(IDC_TREND), true);
    ShowControl(Button(IDC_PAUSE), true);
    const bool waveformMode = m_nDisplayMode == kModeHarmonicBars || m_nDisplayMode == kModeWaveform ||
                              m_nDisplayMode == kModeHarmonicsTable;
    // A running recording keeps the button in the waveform and harmonic modes too, where it would
    // otherwise be hidden.
    ShowControl(Button(IDC_SAVE_TO_PC), !waveformMode || (m_bRecordingToPc && m_pTsxDoc));
    const CInstCommTsr *c = Comm();
    // In doubt the capture buttons are shown: without a link, or with fewer than 20 identity
    // words. Only a word 19 that is there and zero hides them, so the size is tested before it is
    // read.
    const bool captures = !c || c->m_Config.IdentityRegs.size() < 20 || c->DirWord(19) != 0;
    for (int id : {IDC_WAVEFORM, IDC_HARMONICS, IDC_HARMONICS_TABLE})
        ShowControl(Button(id), captures);
    ShowControl(Button(IDC_CLEAR), m_nDisplayMode == kModeTrend && !m_bRecordingToPc);
    const bool bars = m_nDisplayMode == kModeHarmonicBars;
    const bool table = m_nDisplayMode == kModeHarmonicsTable;
    for (int id : kFilterButtons)
        ShowControl(Button(id), bars);
    ShowControl(Button(IDC_ALL_CHANNELS), bars);
    ShowControl(Button(IDC_FUNDAMENTAL), bars && m_nHarmonicFilter != 3 && m_nHarmonicFilter != 4);
    for (int id : kUnitButtons)
        ShowControl(Button(id), bars || table);
    const bool open = IsPortOpen();
    for (int id : {IDC_CLEAR, IDC_PAUSE})
        EnableControl(Button(id), open);
    // A start that waits for the look at a journal keeps its button off until the answer.
    EnableControl(Button(IDC_SAVE_TO_PC), open && !IsLookingAtJournal());
    return true;
}

// Lifts the mode, filter and unit buttons so that a caller can press those that apply. The
// fundamental button is left out, as it is a switch of its own.
void CTsxRealtimeView::ReleaseButtons()
{
    for (int id : {IDC_TREND, IDC_WAVEFORM, IDC_HARMONICS, IDC_HARMONICS_TABLE, IDC_FILTER_ALL, IDC_FILTER_16,
                   IDC_FILTER_ODD, IDC_FILTER_EVEN, IDC_FILTER_TRIPLEN, IDC_ALL_CHANNELS, IDC_UNIT_RMS, IDC_UNIT_PEAK,
                   IDC_UNIT_PERCENT})
        SetButtonDown(id, false);
    SetButtonDown(IDC_PAUSE, m_bPaused);
}

void CTsxRealtimeView::PressSelectionButtons()
{
    if (m_nDisplayMode == kModeHarmonicBars)
        SetButtonDown(IDC_HARMONICS, true);
    if (m_nDisplayMode == kModeHarmonicsTable)
        SetButtonDown(IDC_HARMONICS_TABLE, true);
    if (m_nHarmonicFilter >= 0 && m_nHarmonicFilter < 5)
        SetButtonDown(kFilterButtons[m_nHarmonicFilter], true);
    if (m_nHarmonicUnit >= 0 && m_nHarmonicUnit < 3)
        SetButtonDown(kUnitButtons[m_nHarmonicUnit], true);
    // The all-channels button shows whether every row is selected.
    const int rows = m_channelList->GetItemCount();
    // An empty list does not count as fully selected.
    bool all = rows > 0;
    for (int r = 0; r < rows; ++r)
        all = all && m_channelList->IsRowSelected(r);
    SetButtonDown(IDC_ALL_CHANNELS, all);
}

void CTsxRealtimeView::OnTrendButton()
{
    if (m_nDisplayMode == kModeTrend)
        return;
    // The mode goes first, because the next two calls work from it. The layout goes last, because
    // it sizes the list by the rows that the refresh has filled in. The other mode handlers keep
    // this order.
    SetDisplayMode(kModeTrend);
    UpdateButtons();
    RefreshDisplay();
    Button(IDC_SAVE_TO_PC)->setToolTip(LoadResString(SaveToPcTip()));
    RecalcLayout();
}

void CTsxRealtimeView::OnWaveformButton()
{
    // The click has already popped the checkable button up, so it is pressed again to keep showing
    // the mode.
    if (m_nDisplayMode == kModeWaveform) {
        SetButtonDown(IDC_WAVEFORM, true);
        return;
    }
    SetDisplayMode(kModeWaveform);
    UpdateButtons();
    RefreshDisplay();
    Button(IDC_SAVE_TO_PC)->setToolTip(LoadResString(354));
    RecalcLayout();
}

void CTsxRealtimeView::OnHarmonicsButton()
{
    if (m_nDisplayMode == kModeHarmonicBars) {
        SetButtonDown(IDC_HARMONICS, true);
        return;
    }
    SetDisplayMode(kModeHarmonicBars);
    UpdateButtons();
    RefreshDisplay();
    Button(IDC_SAVE_TO_PC)->setToolTip(LoadResString(354));
    // Follows the refresh because the all-channels button is set from the rows' selection.
    PressSelectionButtons();
    RecalcLayout();
}

void CTsxRealtimeView::OnHarmonicsTableButton()
{
    if (m_nDisplayMode == kModeHarmonicsTable) {
        SetButtonDown(IDC_HARMONICS_TABLE, true);
        return;
    }
    SetDisplayMode(kModeHarmonicsTable);
    UpdateButtons();
    RefreshDisplay();
    PressSelectionButtons();
    Button(IDC_CLEAR)->setToolTip(LoadResString(316));
    RecalcLayout();
}

void CTsxRealtimeView::OnHarmonicFilterButton(int filter)
{
    // Qt toggled just the clicked button. Releasing all and pressing the current ones makes the
    // five filters exclude each other.
    ReleaseButtons();
    m_nHarmonicFilter = std::clamp(filter, 0, 4);
    PressSelectionButtons();
    // Neither the even nor the triplen selection holds the fundamental.
    ShowControl(Button(IDC_FUNDAMENTAL), m_nDisplayMode == kModeHarmonicBars && m_nHarmonicFilter < 3);
    m_graph.m_nHarmonicFilter = m_nHarmonicFilter;
    // Filters 3 and 4 leave the fundamental out without changing m_bExcludeFundamental, so the
    // user's choice counts again with filters 0 to 2.
    m_graph.m_bNoFundamental = m_nHarmonicFilter >= 3 || m_bExcludeFundamental;
    m_graph.AutoScaleHarmonics();
    m_graphArea->update();
}

void CTsxRealtimeView::OnHarmonicUnitButton(int unit)
{
    ReleaseButtons();
    m_nHarmonicUnit = std::clamp(unit, 0, 2);
    PressSelectionButtons();
    // The table's cells have to be filled anew, while the bars need just a repaint.
    if (m_nDisplayMode == kModeHarmonicsTable)
        RefreshDisplay();
    m_graphArea->update();
}

void CTsxRealtimeView::OnFundamentalButton()
{
    // Flips the stored flag instead of reading the button, which is then set to match.
    SetExcludeFundamental(!m_bExcludeFundamental);
    if (m_nDisplayMode == kModeHarmonicBars) {
        m_graph.m_bNoFundamental = m_bExcludeFundamental || m_nHarmonicFilter >= 3;
        m_graph.AutoScaleHarmonics();
    }
    m_graphArea->update();
}

void CTsxRealtimeView::SetExcludeFundamental(bool exclude)
{
    m_bExcludeFundamental = exclude;
    SetButtonDown(IDC_FUNDAMENTAL, exclude);
}

void CTsxRealtimeView::OnAllChannelsButton()
{
    {
        // With the signals held back, the mask is worked out once for the whole list and not at
        // every row.
        const QSignalBlocker block(m_channelList);
        for (int r = 0; r < m_channelList->GetItemCount(); ++r)
            m_channelList->SetRowSelected(r, true);
    }
    OnChannelSelectionChanged();
    SetButtonDown(IDC_ALL_CHANNELS, true);
}

void CTsxRealtimeView::OnChannelSelectionChanged()
{
    // Carries the selection into the mask and leaves bits past the last row alone. With mask 5 and
    // rows 0 and 1 selected of three, bits 0 and 1 are set and bit 2 is cleared, which gives 3.
    const int before = m_nChannelMask;
    const int rows = m_channelList->GetItemCount();
    for (int r = 0; r < rows && r < 31; ++r) {
        if (m_channelList->IsRowSelected(r))
            m_nChannelMask |= 1 << r;
        else
            m_nChannelMask &= ~(1 << r);
    }
    bool all = rows > 0;
    for (int r = 0; r < rows; ++r)
        all = all && m_channelList->IsRowSelected(r);
    SetButtonDown(IDC_ALL_CHANNELS, all);
    // An unchanged mask costs neither a new chart layout nor a repaint.
    if (before != m_nChannelMask) {
        if (m_pChart)
            m_pChart->m_bRelayout = true;
        m_graphArea->update();
    }
}

void CTsxRealtimeView::OnPauseButton()
{
    // Only a press released over the button counts: the keyboard's, with the pointer
    // elsewhere, does not.
    QToolButton *button = Button(IDC_PAUSE);
    const QPoint pointer = button->mapFromGlobal(QCursor::pos());
    const QRect r = button->rect();
    const bool inside = pointer.x() > r.left() && pointer.x() < r.right() && pointer.y() > r.top() &&
                        pointer.y() < r.bottom();
    // The press has already flipped the button, so a refused one puts it back to the true state.
    if (!m_pTsxDoc || m_nDisplayMode == kModeStatus || !inside) {
        SetButtonDown(IDC_PAUSE, m_bPaused);
        return;
    }
    TogglePause();
}

void CTsxRealtimeView::TogglePause()
{
    const bool pausing = !m_bPaused;
    // Pausing freezes a live chart on the whole span of the first channel, from its first to its
    // last point. This comes before ApplyPause, which clears m_bLive; a channel without points
    // just stops.
    if (pausing && m_pChart && m_pChart->m_bLive && Comm() && !Comm()->m_Channels.empty()) {
        const CChannelInfo &first = Comm()->m_Channels.front();
        if (first.GetNumDatapoints() > 0) {
            CTime start;
            double f = 0.0;
            first.GetStartTimeOfRecord(start, f, 0);
            CTime end;
            double fe = 0.0;
            first.GetEndTime(end, fe, first.GetNumDatapoints() - 1);
            m_pChart->ZoomToTimeRange(start.GetTime(), end.GetTime());
        }
    }
    ApplyPause(pausing);
    m_graphArea->update();
}

void CTsxRealtimeView::OnClearButton()
{
    CInstCommTsr *c = Comm();
    if (!m_pTsxDoc || !c || !c->IsOpen())
        return;
    // Taken before the question and held until after the write, so no poll comes between the
    // answer and the register. Answering no gives it back on return.
    CPollSuspension suspension(*m_pTsxDoc);
    if (!suspension)
        return;
    if (AppMessageBoxId(251, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    c->WriteRegisterAndReconnect(c->DirWord(12) + 11, 1);
    m_pInstrument->SyncNamesFromConfig();
    // The local points go after the instrument's restart, and the event counters with them. A
    // recording is not stopped, just told that its series were emptied.
    c->ClearChannelData();
    m_eventCounters.clear();
    if (m_pcRecording)
        m_pcRecording->LiveSeriesCleared();
    // Clearing ends a pause, so the new points show up live.
    if (m_bPaused)
        ApplyPause(false);
    suspension.Release();
    // The values and statistics go with the chart's points, not at the next value.
    if (m_nDisplayMode == kModeTrend)
        UpdateTrendValues();
    repaint();
}

void CTsxRealtimeView::OnConfigureInstrument()
{
    if (m_nDisplayMode == kModeStatus)
        m_statusList->setFocus();
    else
        m_channelList->setFocus();
    if (!m_pTsxDoc || !m_pTsxDoc->ConfigureSelectedInstrument())
        return;
    // Asked for after the document's call, which may have changed the link.
    CInstCommTsr *comm = Comm();
    if (comm && comm->m_LiveRebuildPending) {
        // The old channels stay on show until the logger's table of the new set-up is read.
        m_bConfigurePending = true;
        // Start of the wait that FollowLiveRebuild measures against kRebuildWaitMs.
        m_nRebuildAskedAt = Now();
        return;
    }
    ApplyNewConfiguration();
}

void CTsxRealtimeView::FollowLiveRebuild()
{
    CInstCommTsr *c = Comm();
    if (!c)
        return;
    // A rebuild is told by its count, not by the channels, so a new set of the same size is
    // noticed too.
    if (c->m_LiveBuilds == m_nLiveBuildsSeen) {
        // A logger that never sends the table of its new set-up: the old channels do not stay
        // on show as if they were live.
        if (c->m_LiveRebuildPending && m_bConfigurePending && TickSince(m_nRebuildAskedAt, Now()) > kRebuildWaitMs
            && !c->m_Channels.empty()) {
            // Happens once, since the list is empty afterwards. m_bConfigurePending stays set, so
            // a table that comes late is still applied.
            c->m_Channels.clear();
            DrawTrend();
            RefreshDisplay();
            update();
        }
        return;
    }
    m_nLiveBuildsSeen = c->m_LiveBuilds;
    // The chart lets go of the old series before anything else looks at it.
    DrawTrend();
    // A rebuild that did not come from Configure needs just the chart's new series; mask and
    // columns stay.
    if (!m_bConfigurePending)
        return;
    m_bConfigurePending = false;
    ApplyNewConfiguration();
    RefreshDisplay();
    update();
}

void CTsxRealtimeView::ApplyNewConfiguration()
{
    // Selects the first four rows, bits 0 to 3, and then drops the disabled ones: with row 1
    // disabled the mask is 13.
    m_nChannelMask = 15;
    ClearMaskForDisabledRows();
    CInstCommTsr *c = Comm();
    // A set-up with a sample period puts a live view on the trend; otherwise the current mode
    // stays.
    if (c && c->m_Config.UsesSamplePeriod && m_nDisplayMode != kModeStatus) {
        SetupListColumns(2);
        OnTrendButton();
    } else {
        UpdateButtons();
        SetupListColumns(m_nDisplayMode);
        m_bLayoutPending = true;
    }
    if (c) {
        for (CChannelInfo &series : c->m_Channels) {
            ChannelAlarmType alarm;
            c->m_Config.FunctionTable.GetChannelAlarm(series.GetChannelNumber(), alarm);
            // Types above 3 are taken as 3 before the cast: 7 becomes 3 and 2 stays 2.
            series.SetAlarmValues(eAlarmType(std::min(alarm.AlarmType, 3)), alarm.LowLimit, alarm.HighLimit);
        }
    }
    if (m_pChart)
        m_pChart->m_bRelayout = true;
}

bool CTsxRealtimeView::HandlesCommand(int id) const
{
    // An id claimed here needs its branch in OnCommand, or it falls through to the base class.
    return id == FrameCommand::SetClock || id == FrameCommand::Configure || CDisplayDataView::HandlesCommand(id);
}

void CTsxRealtimeView::OnCommand(int id)
{
    if (id == FrameCommand::SetClock)
        OnSetDateTime();
    else if (id == FrameCommand::Configure)
        OnConfigureInstrument();
    else
        CDisplayDataView::OnCommand(id);
}

void CTsxRealtimeView::OnSetDateTime()
{
    if (!m_pTsxDoc)
        return;
    if (!m_pInstrument) {
        // Nothing shown live: the clock of the instrument selected in the tree alone.
        m_pTsxDoc->SetInstrumentDateTime();
        return;
    }
    // The clock goes out at the next second; the live table restarts once it did.
    QPointer<CTsxRealtimeView> self(this);
    CInstConnected *entry = m_pInstrument;
    m_pTsxDoc->SetInstrumentDateTime(entry, [self, entry](bool written) {
        if (written && self && self->m_pInstrument == entry)
            self->OnInstrumentClockSet();
    });
}

void CTsxRealtimeView::OnInstrumentClockSet()
{
    // The clear button's steps without its question, and a pause stays on. OnSetDateTime tested
    // m_pTsxDoc before it gave out the callback that leads here.
    CInstCommTsr *c = Comm();
    if (!c || !c->IsOpen())
        return;
    CPollSuspension suspension(*m_pTsxDoc);
    if (!suspension)
        return;
    // The live table restarts at the new clock: the old series would not fit it.
    c->WriteRegisterAndReconnect(c->DirWord(12) + 11, 1);
    suspension.Release();
    m_pInstrument->SyncNamesFromConfig();
    c->ClearChannelData();
    m_eventCounters.clear();
    if (m_pcRecording)
        m_pcRecording->LiveSeriesCleared();
    if (m_nDisplayMode == kModeTrend)
        UpdateTrendValues();
    repaint();
}

void CTsxRealtimeView::ResetZoom()
{
    // For the trend, a reset means going back to live, so it also ends a pause.
    if (m_nDisplayMode == kModeTrend && m_pChart)
        ApplyPause(false);
    else if (m_nDisplayMode == kModeHarmonicBars)
        m_graph.AutoScale();
    repaint();
}

bool CTsxRealtimeView::CanZoomCommand(int type) const
{
    if (Comm() && (m_nDisplayMode == kModeStatus || m_nDisplayMode == kModeWaveform ||
                   m_nDisplayMode == kModeHarmonicsTable))
        return false;
    const bool trend = m_nDisplayMode == kModeTrend && m_pChart;
    const bool bars = m_nDisplayMode == kModeHarmonicBars;
    // 0 is the zoom tool, 1 the previous zoom, 2 in, 3 out and 4 reset, as in OnZoomCommand. The
    // bars go in below a scale of 500 and out above 1; at exactly 1 there is nothing to reset.
    switch (type) {
    case 0:
        return trend && (m_pChart->CanZoomIn() || m_pChart->CanZoomValueAxes());
    case 1:
        return m_pChart && m_pChart->CanZoomPrevious();
    case 2:
        return trend ? m_pChart->CanZoomIn() : bars && m_graph.m_dScale < 500.0;
    case 3:
        return trend ? m_pChart->CanZoomOut() : bars && m_graph.m_dScale > 1.0;
    case 4:
        return trend ? !m_pChart->m_bLive : bars && m_graph.m_dScale != 1.0;
    default:
        return false;
    }
}

bool CTsxRealtimeView::IsZoomToolOn() const
{
    return m_pChart && m_pChart->m_bZoomTool;
}

void CTsxRealtimeView::OnZoomCommand(int type)
{
    // Also vouches for the chart pointer below: types 0 and 1 pass only with a chart, and so do 2
    // and 3 in trend mode.
    if (!CanZoomCommand(type))
        return;
    const bool trend = m_nDisplayMode == kModeTrend;
    switch (type) {
    case 0:
        m_pChart->SetZoomTool(!m_pChart->m_bZoomTool);
        break;
    case 1:
        m_pChart->ZoomPrevious();
        // If the step back leads to the live chart, the trend's pause has to end with it.
        if (m_pChart->m_bLive)
            ResetZoom();
        break;
    case 2:
        trend ? m_pChart->ZoomIn() : m_graph.Zoom(0.5);
        break;
    case 3:
        trend ? m_pChart->ZoomOut() : m_graph.Zoom(2.0);
        break;
    case 4:
        ResetZoom();
        break;
    default:
        break;
    }
    m_graphArea->repaint();
}

void CTsxRealtimeView::UpdateZoomCursor(const QPoint &pos)
{
    // Outside the trend the chart gets a point off the area, as if the pointer were not over it.
    if (m_pChart)
        m_pChart->UpdateZoomCursor(m_nDisplayMode == kModeTrend ? pos : QPoint(-1, -1));
}

void CTsxRealtimeView::SetRecordingToPc(bool recording)
{
    m_bRecordingToPc = recording;
    // The mark belongs to one recording, so the next one starts without it.
    if (!recording)
        m_bStopTried = false;
    Button(IDC_SAVE_TO_PC)->setToolTip(LoadResString(SaveToPcTip()));
    UpdateButtons();
}

void CTsxRealtimeView::OnSaveToPcButton()
{
    // An empty path means there is no file to announce or open.
    const QString path = ToggleSaveToPc();
    if (path.isEmpty())
        return;
    emit sessionSaved(path);
    if (m_pTsxDoc)
        m_pTsxDoc->OpenSessionFile(path);
}

void CTsxRealtimeView::OnUpdate(const void *, ViewHint hint, const ViewHintPayload &)
{
    if (hint == ViewHint::SessionListChanged || hint == ViewHint::OptionsChanged)
        return;
    // The changed list may no longer hold this entry; the check then detaches the view, and there
    // is no state row left to update.
    if (hint == ViewHint::InstrumentsChanged && CheckInstrumentPresent())
        UpdateStatusStateRow();
    update();
    m_graphArea->update();
}
