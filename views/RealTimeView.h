#pragma once
// The live values of one connected logger. The frame makes two of these: the live instance
// (trend chart, waveforms, harmonic bars and the harmonics table) and the status instance (the
// status list only). The frame's heartbeat ticks the shown one; the poll step itself is the
// shared instrument poller's, so the reconnection of a lost link and the rule that a link held
// by the download manager or the configuration sheet is left alone are the same everywhere.

#include "app/DisplayDataView.h"
#include "comm/InstrumentPoller.h"
#include "data/PcRecording.h"
#include "views/RealTimeViewValues.h"
#include "views/WaveformGraph.h"

#include <QRect>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

class CChart;
class CPcRecording;
class CRecSession;
class CExtendedMFCListCtrl;
class CInstCommTsr;
class CInstConnected;
class CTsxDoc;
class ITickClock;
class QToolButton;
class CRealtimeGraphArea;

class CTsxRealtimeView : public CDisplayDataView
{
    Q_OBJECT
public:
    enum DisplayMode : int { kModeStatus = 0, kModeHarmonicBars = 1, kModeTrend = 2, kModeWaveform = 3, kModeHarmonicsTable = 4 };
    enum : int {
        IDC_STATUS_LIST = 1041,
        IDC_CHANNEL_LIST = 1042,
        IDC_CONFIGURE = 1079,
        IDC_TREND = 1055,
        IDC_WAVEFORM = 1206,
        IDC_HARMONICS = 1062,
        IDC_HARMONICS_TABLE = 1214,
        IDC_SAVE_TO_PC = 1249,
        IDC_CLEAR = 1086,
        IDC_PAUSE = 1210,
        IDC_FILTER_ALL = 1208,
        IDC_FILTER_16 = 1209,
        IDC_FILTER_ODD = 1110,
        IDC_FILTER_EVEN = 1111,
        IDC_FILTER_TRIPLEN = 1112,
        IDC_FUNDAMENTAL = 1114,
        IDC_ALL_CHANNELS = 1113,
        IDC_UNIT_RMS = 1115,
        IDC_UNIT_PEAK = 1121,
        IDC_UNIT_PERCENT = 1122,
    };
    static constexpr int kFormId = 319;
    static constexpr std::uint32_t kBlinkMs = 750;
    // How long the old live channels stay on show after a configuration at most.
    static constexpr std::uint32_t kRebuildWaitMs = 15000;

    explicit CTsxRealtimeView(QWidget *parent = nullptr);
    ~CTsxRealtimeView() override;

    // The frame marks its second instance as the status instance right after making it.
    void SetStatusInstance(bool status) { m_bStatusInstance = status; }
    bool IsStatusInstance() const { return m_bStatusInstance; }
    // The clock of the schedules (tests inject theirs; none: the machine's).
    void SetClock(ITickClock *clock);

    // CDisplayDataView.
    unsigned GetFormId() const override { return kFormId; }
    bool AttachInstrument(int instrumentId) override;
    virtual void SetInstrument(CInstConnected *instrument);
    // The instrument is about to leave the document: the view lets it go (a recording of it
    // is dropped with it).
    void DetachInstrument(int instrumentId);
    void OnPollTimer() override;
    bool IsRecordingToPc() const override { return m_bRecordingToPc; }
    int LayoutControls(int cx, int cy, int x0, int y0, int *width) override;
    void OnInitialUpdate() override;
    void OnUpdate(const void *sender, ViewHint hint, const ViewHintPayload &payload) override;
    void OnDraw(QPainter *painter) override;
    void OnBeginPrinting(QPainter &painter, CPrintInfo *info) override;
    void OnEndPrinting(QPainter &painter, CPrintInfo *info) override;
    unsigned GetPrintPageCount() override;
    // The View menu's zoom commands: the chart's in the trend display, the graph's zoom and
    // auto-scale in the harmonic bars.
    bool CanZoomCommand(int type) const override;
    bool IsZoomToolOn() const override;
    void OnZoomCommand(int type) override;
    // Instrumento > Programar la fecha y la hora (148) and Configurar (153) come here first.
    bool HandlesCommand(int id) const override;
    void OnCommand(int id) override;

    // Attachment and polling.
    void StartLiveDisplay();
    void PollInstrument();
    void CheckPortClosed();

    // Displays.
    void SetDisplayMode(int mode);
    void RefreshDisplay();
    void SetupListColumns(int mode);
    void BuildStatusList();
    void FillChannelRows();
    void BuildHarmonicsTable();
    void UpdateStatusValues();
    // The connection-state row alone: it follows the entry at once, also while nothing is polled.
    void UpdateStatusStateRow();
    void UpdateTrendValues();
    void UpdateWaveformValues();
    void UpdateHarmonicsTable();
    void BuildAlarmTexts();

    // Commands.
    bool UpdateButtons();
    void OnTrendButton();
    void OnWaveformButton();
    void OnHarmonicsButton();
    void OnHarmonicsTableButton();
    void OnHarmonicFilterButton(int filter);
    void OnHarmonicUnitButton(int unit);
    void OnFundamentalButton();
    void SetExcludeFundamental(bool exclude);
    void OnAllChannelsButton();
    void OnChannelSelectionChanged();
    void OnPauseButton();
    void TogglePause();
    void OnClearButton();
    void OnConfigureInstrument();
    // Menu Instrumento, "Programar la fecha y la hora": the clock, then the live data start anew.
    void OnSetDateTime();
    // The live table starts again at the clock just written.
    void OnInstrumentClockSet();
    void ResetZoom();
    void OnSaveToPcButton();
    // Starts or stops the recording of this instrument's live values to the PC in the trend
    // display, or adds the capture on screen in the waveform displays; returns the session file
    // to open when a recording was stopped and saved. A handler set here takes the button over.
    virtual QString ToggleSaveToPc();
    using SaveToPcHandler = std::function<QString(CTsxRealtimeView &view, CInstConnected &instrument)>;
    void SetSaveToPcHandler(SaveToPcHandler handler) { m_saveToPc = std::move(handler); }
    // How a journal left at a new recording's name is looked at: on a worker, with a stop flag
    // (the tests hand in one of their own).
    using JournalLook = std::function<PcJournalSurvey(const QString &journal, const std::atomic<bool> *stop)>;
    void SetJournalLook(JournalLook look) { m_lookAtJournal = std::move(look); }
    // A start waits for the look at a journal; the save button does nothing meanwhile.
    bool IsLookingAtJournal() const { return m_journalLook.joinable(); }
    // The recording state changed outside the button (the document stopped it).
    void SetRecordingToPc(bool recording);
    // Tooltip of the save button in the trend display: 353 while recording, 315 otherwise and
    // once a stop was tried (a failed write leaves the recording running).
    unsigned SaveToPcTip() const { return m_bRecordingToPc && !m_bStopTried ? 353 : 315; }
    // Ends a running recording and writes its file (reconfigure: the form written before a new
    // configuration, the file not to be opened). The path written; empty when nothing was
    // written (a failed write leaves the recording running).
    QString StopSaveToPc(bool reconfigure);
    // Ends a running recording and throws what it recorded away.
    void DiscardSaveToPc();

    // What the tests and the screenshot tool read.
    int DisplayMode() const { return m_nDisplayMode; }
    int HarmonicFilter() const { return m_nHarmonicFilter; }
    int HarmonicUnit() const { return m_nHarmonicUnit; }
    bool ExcludeFundamental() const { return m_bExcludeFundamental; }
    int ChannelMask() const { return m_nChannelMask; }
    bool IsPaused() const { return m_bPaused; }
    std::uint32_t Period() const { return m_nPeriod; }
    CInstConnected *Instrument() const { return m_pInstrument; }
    CChart *Chart() const { return m_pChart.get(); }
    CExtendedMFCListCtrl *StatusList() const { return m_statusList; }
    CExtendedMFCListCtrl *ChannelList() const { return m_channelList; }
    QToolButton *Button(int id) const;
    const CWaveformData &Capture() const { return m_graph.m_data; }
    CWaveformGraph &Graph() { return m_graph; }
    const RealtimeValues::HarmonicTable &Harmonics() const { return m_harmonics; }
    const QStringList &AlarmTexts() const { return m_alarmTexts; }
    QRect GraphRect() const { return m_rcGraph; }
    // Values the event counters looked at since the attachment, over all series, and the
    // refreshes that counted them.
    int EventValuesScanned() const { return m_nEventValuesScanned; }
    int EventRefreshes() const { return m_nEventRefreshes; }
    int BlinkPhase() const { return m_nBlinkPhase; }
    // Paints the graph area (chart or waveform graph) as the screen shows it.
    void PaintGraph(QPainter &painter, const QRect &area);

signals:
    // A recording stopped and saved a session file (the document opens it).
    void sessionSaved(const QString &path);

private:
    friend class CRealtimeGraphArea;

    CInstCommTsr *Comm() const;
    bool CheckInstrumentPresent();
    bool IsPortOpen() const;
    std::uint32_t Now() const;
    void DrawTrend();
    void DrawWaveform(QPainter &painter, const QRect &area);
    void DrawHarmonicBars(QPainter &painter, const QRect &area);
    void DrawGraph(QPainter &painter, const QRect &area);
    void ReleaseButtons();
    void PressSelectionButtons();
    void ShowControl(QWidget *w, bool show);
    void EnableControl(QWidget *w, bool enable);
    void SetButtonDown(int id, bool down);
    QToolButton *MakeButton(int id, const QString &caption, unsigned tip, bool checkable);
    void ApplyPause(bool paused);
    // The zoom tool's pointer over the trend chart's plot.
    void UpdateZoomCursor(const QPoint &pos);
    void BlinkStep();
    void ClearMaskForDisabledRows();
    void AddChannelRow(int row);
    int ChannelRowCount() const;
    void SetText(CExtendedMFCListCtrl *list, int row, int column, const QString &text);
    QString ChannelRowLabel(int i) const;
    QString StartSaveToPc();
    // Asks for the file of a new recording (path: the name shown first) and starts it, or
    // hands a taken journal name to the worker and returns.
    void PromptAndStartSaveToPc(std::unique_ptr<CRecSession> session, QString path);
    void StartSaveToPcAt(const QString &path, std::unique_ptr<CRecSession> session);
    // What the worker found at the journal name, on the UI thread: a free name starts, a
    // journal the user recovers ends the start, anything else asks for another name.
    void JournalLooked(PcJournalSurvey survey);
    // What stands at the journal name of a recording to path: nothing (Free), a journal that
    // was offered and recovered (Handled), or something the user was told of and that stands,
    // so another name is asked for (OtherName).
    enum class JournalAtName { Free, Handled, OtherName };
    JournalAtName JudgeJournalAtName(const QString &path, const PcJournalSurvey &survey);
    // The live values that arrived go into the running recording.
    void TakeRecordedValues();
    // What a configuration taken changes in the view: the channel selection, the lists, the
    // alarm lines; done once the live channels of that configuration exist.
    void ApplyNewConfiguration();
    // The live channels were built anew since the view last looked: it shows them in one step.
    // While new ones are awaited the view goes on showing the old ones as they stand.
    void FollowLiveRebuild();

    CTsxDoc *m_pTsxDoc = nullptr;
    CInstConnected *m_pInstrument = nullptr;
    std::unique_ptr<CPolledInstConnected> m_polled;
    CInstrumentPoller m_poller;
    ITickClock *m_pClock = nullptr;
    std::unique_ptr<ITickClock> m_ownClock;
    std::unique_ptr<CChart> m_pChart;
    QWidget *m_graphArea = nullptr; // where the chart or the waveform graph is painted
    // Its capture is the view's copy of the last live capture.
    CWaveformGraph m_graph;
    RealtimeValues::HarmonicTable m_harmonics;
    std::map<int, RealtimeValues::CEventCounter> m_eventCounters;
    int m_nEventValuesScanned = 0;
    int m_nEventRefreshes = 0;
    QStringList m_alarmTexts;
    SaveToPcHandler m_saveToPc;
    std::unique_ptr<CPcRecording> m_pcRecording;
    JournalLook m_lookAtJournal;
    std::thread m_journalLook;
    std::atomic<bool> m_stopJournalLook {false};
    // The start that waits for the look: its session, its file, its instrument.
    std::unique_ptr<CRecSession> m_lookSession;
    QString m_lookPath;
    CInstConnected *m_lookInstrument = nullptr;
    int m_nLastAddedStamp = 0;

    std::uint32_t m_nPeriod = CInstrumentPoller::kPeriodMs;
    std::uint32_t m_nLastRefresh = 0;
    std::uint32_t m_nLastBlink = 0;
    bool m_bFirstRefresh = true;
    bool m_bPollingEnabled = true;
    bool m_bLayoutPending = false;
    bool m_bTrendPending = false;
    int m_nDisplayMode = kModeTrend;
    int m_nHarmonicFilter = 0;
    int m_nHarmonicUnit = 2;
    bool m_bStatusInstance = false;
    bool m_bTicksSuspended = true;
    bool m_bPeriodicRefresh = false;
    bool m_bPortWasClosed = false;
    bool m_bWaitCursor = false;
    bool m_bWaitCursorShown = false;
    bool m_bChannelListResize = false;
    bool m_bPaused = false;
    bool m_bExcludeFundamental = false;
    int m_nChannelMask = 15;
    bool m_bRecordingToPc = false;
    bool m_bStopTried = false;
    int m_nBlinkPhase = 0;
    bool m_bBackgroundDirty = true;
    bool m_bFillingLists = false;
    QRect m_rcGraph;
    int m_nLiveBuildsSeen = 0;
    bool m_bConfigurePending = false;   // this view's Configurar awaits its live channels
    std::uint32_t m_nRebuildAskedAt = 0;
    std::map<int, QToolButton *> m_buttons;
    CExtendedMFCListCtrl *m_statusList = nullptr;
    CExtendedMFCListCtrl *m_channelList = nullptr;
    bool m_bPrintingNow = false;
};
