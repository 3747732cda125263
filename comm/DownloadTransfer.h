#pragma once
// The block transfer of the download manager: one entry at a time, runs of missing 256-byte
// blocks asked for with the memory block read, each block placed at its offset. Driven by
// Step() from the manager's timer; time comes from an injected clock.

#include "comm/DownloadHost.h"
#include "comm/DownloadList.h"
#include "util/TickClock.h"

#include <QByteArray>

#include <functional>
#include <utility>
#include <vector>


class CDownloadTransfer
{
public:
    static constexpr int kBlockSize = 256;
    static constexpr int kPollsPerTick = 25;
    static constexpr int kRunLimit = 50;
    static constexpr int kRunLimitFtdi = 250;
    static constexpr uint32_t kRequestTimeout = 5000;
    static constexpr uint32_t kReplyTimeout = 1000;
    static constexpr int kPollsWithoutReplyLimit = 100;
    static constexpr int kRequestsWithoutReplyLimit = 20;
    // Frames an arrival takes up at most (a run's worth and more; each is one poll).
    static constexpr int kFramesPerArrival = 400;
    // Reconnects in a row without a block accepted between them; when the next one falls due
    // the entry is given up as failed instead.
    static constexpr int kReconnectsWithoutProgressLimit = 3;
    static constexpr int kLinkFtdi = 2;

    enum { StateIdle = 0, StateRunning = 2 };
    enum { StepBegin = 0, StepRequest = 1, StepWait = 2, StepFinished = -1 };

    CDownloadTransfer(CDownloadList &list, ITickClock *clock = nullptr);
    ~CDownloadTransfer();

    void SetHost(IDownloadHost *host) { m_host = host; }
    IDownloadHost *Host() const { return m_host; }

    // Hooks of the window showing the list.
    std::function<void()> OnRefreshRows;
    std::function<void()> OnRefreshButtons;
    std::function<void()> OnEnableClearAll;

    void ResetBlockMap();
    void StartNextDownload();
    // One timer step.
    void Step();
    // Bytes arrived on the current instrument's link: takes up every reply in hand and sends
    // the next request when they complete a run.
    void OnDataReady();
    void RequestBlocks();
    bool HandleBlockReply(const DownloadBlockReply &reply);

    // A view that polls 'instrument' for itself asks the transfer to leave it alone; a transfer
    // of another instrument goes on, and an idle transfer with work picks it up again later.
    void ReleaseInstrument(IDownloadLink *instrument);
    // Drops the open files (pause, resume, clear).
    void CloseFiles();
    // The entry list is being changed from outside.
    void SetListBusy(bool busy) { m_listBusy = busy; }
    bool ListBusy() const { return m_listBusy; }
    bool InStep() const { return m_tickGuard; }

    int TransferState() const { return m_transferState; }
    void SetTransferState(int state) { m_transferState = state; }
    int ExchangeStep() const { return m_exchangeStep; }
    int CurrentEntry() const { return m_currentEntry; }
    IDownloadLink *CurrentInstrument() const { return m_currentInstrument; }
    bool ResumePending() const { return m_resumePending; }
    int BlockCount() const { return m_blockCount; }
    int ReceivedBlocks() const { return m_receivedBlocks; }
    int ReconnectsWithoutProgress() const { return m_reconnectsWithoutProgress; }
    const QByteArray &Image() const { return m_image; }
    bool BlockReceived(int b) const { return b >= 0 && b < m_blockCount && m_blockMap[size_t(b)]; }
    // Entry index 'removed' left the list: later indexes move down by one.
    void EntryRemoved(int removed);
    void ForgetCurrent();

private:
    uint32_t Now() const;
    DownloadSessionType *Current();
    void LoadFromTrend(DownloadSessionType &entry);
    bool FlushTrend(DownloadSessionType &entry);
    bool WriteSessionFile(DownloadSessionType &entry);
    void WriteSessionInfo(DownloadSessionType &entry);
    void FinishEntry();
    void FailEntry();
    void Refresh() { if (OnRefreshRows) OnRefreshRows(); }
    void RefreshButtons() { if (OnRefreshButtons) OnRefreshButtons(); }
    void EnableClearAll() { if (OnEnableClearAll) OnEnableClearAll(); }

    CDownloadList &m_list;
    ITickClock *m_clock;
    CRealTickClock m_realClock; // when given none
    IDownloadHost *m_host = nullptr;
    IDownloadLink *m_currentInstrument = nullptr;
    bool m_tickGuard = false;
    bool m_listBusy = false;
    int m_transferState = StateIdle;
    int m_exchangeStep = StepBegin;
    uint32_t m_nextRefresh = 0;
    uint8_t m_deviceAddress = 1;
    uint32_t m_lastActivity = 0;
    uint32_t m_timeout = kRequestTimeout;
    int m_currentEntry = -1;
    std::vector<unsigned char> m_blockMap;
    QByteArray m_image;          // the whole session, each block at its offset
    int m_blockCount = 0;
    int m_receivedBlocks = 0;
    int m_firstMissing = 0;
    int m_trendBlocks = 0;       // blocks 0..m_trendBlocks-1 are in the trend file
    int m_requestsWithoutReply = 0;  // requests since the last reply that passed the checks
    int m_reconnectsWithoutProgress = 0;
    bool m_resumePending = false;
    int m_pollsWithoutReply = 0;
    bool m_sessionWritten = false;
    int m_runStart = 0;          // the run last asked for
    int m_runCount = 0;
    int m_runFrames = 0;         // its replies seen, good or damaged

    bool RunComplete() const;
    // The last block of the run asked for is in.
    bool RunLastIn() const;
    void Exchange(bool arrival);
    // A reply to a block of the run asked for (and not a late one of an earlier run).
    bool InRun(const DownloadBlockReply &reply);
};
