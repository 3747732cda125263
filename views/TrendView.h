#pragma once
// The trend view: one stored session as a chart of all its channels, a channel list with the
// statistics at the cursor and over the displayed window (its selected rows are the channels
// drawn), and a table of every data point. Mode buttons switch between graph and table, a
// button toggles the minimum/maximum envelopes, and the frame's View menu zooms the chart.

#include "app/DisplayDataView.h"
#include "app/NavigationHistory.h"
#include "views/Chart.h"
#include "views/TrendViewTable.h"

#include <QRect>

#include <cstdint>
#include <memory>
#include <vector>

class CExtendedMFCListCtrl;
class CInstConfig;
class CZoomTo;
class QToolButton;

// 0 graph (channel list and chart), 1 table (value table), 2 map (channel list only).
enum eTrendDisplayMode : int { eTrendGraph = 0, eTrendTable = 1, eTrendMap = 2 };

class CTsxTrendView : public CDisplayDataView
{
    Q_OBJECT
public:
    enum : int {
        IDD = 313,
        IDC_CHANNELS = 1001,
        IDC_VALUES = 1015,
        IDC_MINMAX = 1014,
        IDC_MODE_GRAPH = 1041,
        IDC_MODE_TABLE = 1042,
        IDC_MODE_MAP = 1043,
    };
    // Zoom codes of Zoom and CanZoom; the View menu's commands 163 to 168 send 0 to 5.
    enum : int { kZoomTool = 0, kZoomPrevious = 1, kZoomIn = 2, kZoomOut = 3, kZoomAll = 4, kZoomTo = 5,
                 kZoomRefresh = 8 };
    static constexpr int kRefreshEvents = 13;
    static constexpr int kRefreshActions = 11;
    // Which actions each refresh event runs.
    static const std::uint8_t kRefreshTable[kRefreshEvents][kRefreshActions];

    explicit CTsxTrendView(QWidget *parent = nullptr);
    ~CTsxTrendView() override;

    // CDisplayDataView.
    unsigned GetFormId() const override { return IDD; }
    bool SelectSession(int key, int hint) override;
    int LayoutControls(int cx, int cy, int x, int y, int *width) override;
    unsigned GetPrintPageCount() override;
    void Refresh(int hint) override;
    void SetCurrentSession(CRecSession *session) override;
    void OnUpdate(const void *sender, ViewHint hint, const ViewHintPayload &payload) override;
    void OnInitialUpdate() override;
    void OnDraw(QPainter *painter) override;
    void OnBeginPrinting(QPainter &painter, CPrintInfo *info) override;
    bool CanZoomCommand(int type) const override { return CanZoom(type); }
    void OnZoomCommand(int type) override { Zoom(type); }
    bool SelectSessionWithState(int key, const ViewState *state) override { return SelectSession(0, key, state); }
    bool RenderReportGraph(CRecSession *session, const QRect &rc) override;

    // The tree's selection, with the history's saved state when it goes back or forward.
    bool SelectSession(int ignored, int key, const ViewState *state);

    // Own operations.
    virtual void RefreshParts(int nEvent, const ViewState *pState);
    virtual void RefreshStatistics();
    virtual bool IsMinMaxShown() const { return m_pChart && m_pChart->m_bShowMinMax; }
    virtual void NotifyDataChanged(bool bValues) { RefreshParts(bValues ? 9 : 10, nullptr); }
    bool SaveViewState(ViewState *pState) override;
    void RestoreViewState(const ViewState *pState) override;
    virtual bool CanZoom(int nZoom) const;
    bool IsZoomToolOn() const override { return m_pChart && m_pChart->m_bZoomTool; }
    virtual void Zoom(int nZoom);
    virtual void GetSessionTimeRange(CTime &tFirst, CTime &tLast, int &nOk) const;
    virtual CTime GetPointTime(int nPoint) const { return CTime(GetPointTime64(nPoint)); }
    virtual int GetNearestPoint(const CTime &t) const;
    virtual void UpdateTitle();
    virtual void RefreshAfterRowsRebuilt();
    virtual void UpdateMinMaxButton();
    virtual void DropStatisticsColumns();
    virtual void ReapplyModes();
    virtual void SetMinMaxMode(bool bOn, bool bRefresh);
    virtual void SelectModeButton(int i);
    virtual void SetDisplayMode(int nMode);
    virtual int GetNumPoints() const;
    virtual std::int64_t GetPointTime64(int nPoint) const;
    virtual QString GetValueCellText(int nRow, int nColumn) const;
    virtual void FormatValueCell(QString &out, int nKind, int nRow, int nChannel) const;
    virtual void AddChannelRow(bool bSelected);
    virtual void AddDisplayModeButton(int nMode);
    virtual void RunRefreshAction(int nAction);
    virtual void EnsureRowVisible(int nRow);
    virtual void UpdateChannelListVisibility();
    virtual void ApplyDisplayMode();
    virtual void RebuildModeButtons();
    virtual void RebuildChannelRows(bool bKeepSelection);
    virtual void RebuildChannelRowsKeepSelection() { RebuildChannelRows(true); }
    virtual void BuildStatisticsColumns();
    virtual void InvalidateChartPoints();
    virtual void UpdateValueTableCount();
    virtual void InvalidateChart();

    // The statistics of every channel row from the chart (after each screen paint).
    void FillStatistics();
    void SizeChannelListColumns();
    // Row colours from the quantity colours and visible flags from the row selection.
    void SyncChannelRows();
    // The chart forgets a closed session's zoom history.
    void ForgetZoomHistory(int sessionId);

    CChart *Chart() const { return m_pChart.get(); }
    CExtendedMFCListCtrl *ChannelList() const { return m_lstChannels; }
    CTrendValueTable *ValueTable() const { return m_lstValues; }
    CTrendValueModel *ValueModel() const { return m_valueModel; }
    QToolButton *MinMaxButton() const { return m_btnMinMax; }
    QToolButton *ModeButton(int i) const { return m_btnMode[i]; }
    int DisplayMode() const { return m_nDisplayMode; }
    // Statistics column kinds of the channel list, column by column.
    const std::vector<int> &StatisticsColumns() const { return m_statColumns; }
    // Scans of a series for its events and pulses so far, for tests.
    int EventScans() const { return m_nEventScans; }

    // Paints the view's client area into an image of its size, as the screen shows it.
    QImage RenderClient();

protected:
    // The zoom-to dialog's modal run; tests answer it.
    virtual int RunZoomToDialog(CZoomTo &dialog);
    void OpenZoomToDialog();
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void PaintClient(QPainter &painter);
    void OnChannelDoubleClick();
    const CInstConfig *Config() const;
    int ChannelRecordCount() const;
    int ChannelRowCount() const;

    bool m_bSessionInitialised = false;
    bool m_bRefreshing = false;
    QToolButton *m_btnMinMax = nullptr;
    bool m_bFillingRows = false;
    CExtendedMFCListCtrl *m_lstChannels = nullptr;
    bool m_bStatColumnsBuilt = false;
    std::vector<int> m_statColumns;
    bool m_bBuildingColumns = false;
    bool m_bChannelListShown = true;
    QToolButton *m_btnMode[3] = {nullptr, nullptr, nullptr};
    bool m_bModeButtonVisible[3] = {true, true, true};
    int m_nModes[3] = {0, 0, 0};
    int m_nModeButtons = 0;
    int m_nDisplayMode = eTrendGraph;
    std::unique_ptr<CChart> m_pChart;
    CTrendValueTable *m_lstValues = nullptr;
    CTrendValueModel *m_valueModel = nullptr;
    bool m_bPainting = false;
    const ViewState *m_pPendingState = nullptr;

    // Event and pulse totals of a row over a window, kept until the window or the series moves.
    struct EventTotals
    {
        const CChannelInfo *series = nullptr;
        int first = -1;
        int end = -1;
        int points = -1;
        bool falling = false;
        int events = 0;
        int pulses = 0;
    };
    std::vector<EventTotals> m_eventTotals;
    int m_nEventScans = 0;
    const EventTotals &TotalsOf(int row, const CChannelInfo &series, bool falling);
};
