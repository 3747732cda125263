#include "comm/DownloadTransfer.h"
#include "util/FilePaths.h"

#include "data/SnxFile.h"
#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/TickClock.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstring>

namespace {

void ShowSaveFailure() { AppMessageBoxId(Str::k269_NoPuedenGuardar, MB_OK | MB_ICONEXCLAMATION); }

} // namespace

CDownloadTransfer::CDownloadTransfer(CDownloadList &list, ITickClock *clock) : m_list(list), m_clock(clock) {}

CDownloadTransfer::~CDownloadTransfer() = default;

uint32_t CDownloadTransfer::Now() const { return m_clock ? m_clock->GetTickCount() : m_realClock.GetTickCount(); }

DownloadSessionType *CDownloadTransfer::Current()
{
    if (m_currentEntry < 0 || m_currentEntry >= int(m_list.Entries.size()))
        return nullptr;
    return &m_list.Entries[size_t(m_currentEntry)];
}

void CDownloadTransfer::CloseFiles()
{
    // Every write opens and closes its file, so nothing stays open between steps.
}

void CDownloadTransfer::ResetBlockMap()
{
    const DownloadSessionType *entry = Current();
    const uint64_t total = entry ? entry->TotalBytes : 0;
    m_blockCount = int((total + kBlockSize - 1) / kBlockSize);
    m_blockMap.assign(size_t(m_blockCount), 0);
    m_image = QByteArray(qsizetype(total), '\0');
    m_receivedBlocks = 0;
    m_firstMissing = 0;
    m_trendBlocks = 0;
    m_sessionWritten = false;
    m_runStart = m_runCount = 0;
}

void CDownloadTransfer::LoadFromTrend(DownloadSessionType &entry)
{
    // The map and image are always rebuilt from the entry's own trend file, so an entry never
    // goes on with what another entry left in memory.
    ResetBlockMap();
    entry.DownloadedBytes = 0;
    QFile trend(CDownloadList::SessionFilePath(entry, DownloadFileKind::Trend, false));
    if (!trend.exists() || !trend.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = trend.read(qint64(entry.TotalBytes));
    if (trend.error() != QFileDevice::NoError) {
        ResetBlockMap();
        return;
    }
    int n = int(bytes.size() / kBlockSize);
    if (uint64_t(bytes.size()) >= entry.TotalBytes)
        n = m_blockCount;
    std::memcpy(m_image.data(), bytes.constData(), size_t(qMin<qsizetype>(bytes.size(), m_image.size())));
    for (int b = 0; b < n; ++b)
        m_blockMap[size_t(b)] = 1;
    m_receivedBlocks = n;
    m_firstMissing = n;
    m_trendBlocks = n;
    entry.DownloadedBytes = qMin<uint64_t>(uint64_t(n) * kBlockSize, entry.TotalBytes);
}

void CDownloadTransfer::StartNextDownload()
{
    CloseFiles();
    m_lastActivity = Now();
    m_requestsWithoutReply = 0;
    m_reconnectsWithoutProgress = 0;
    m_currentEntry = -1;

    for (int i = 0; i < int(m_list.Entries.size()); ++i) {
        DownloadSessionType &e = m_list.Entries[size_t(i)];
        if (!e.IsActive())
            continue;
        if (e.TotalBytes == 0 || e.TotalBytes > CDownloadList::kMaxSessionBytes ||
            !CDownloadList::IsSafeFolderName(e.InstFolder)) {
            e.Paused = e.Error = 1;
            continue;
        }
        m_currentEntry = i;
        break;
    }
    DownloadSessionType *entry = Current();
    if (!entry) {
        m_transferState = StateIdle;
        m_exchangeStep = StepBegin;
        m_currentInstrument = nullptr;
        EnableClearAll();
        Refresh();
        return;
    }

    m_currentInstrument = entry->instrument;
    if (!m_currentInstrument && m_host)
        m_currentInstrument = m_host->FindInstrumentBySerial(entry->InstFolder);
    if (m_currentInstrument && m_currentInstrument->HasProtocol() && m_currentInstrument->IsPortOpen()) {
        m_currentInstrument->ResetPollState();
        m_currentInstrument->BusyFlags() |= 0x0002;
    } else
        entry->Paused = 1;

    // The logger's own directory is the best source of where the session lies.
    uint32_t start = 0;
    if (m_host && m_host->FindSessionStart(entry->InstFolder, entry->SesNum, start))
        entry->StartAddress = start;

    LoadFromTrend(*entry);

    m_nextRefresh = 0;
    m_exchangeStep = StepBegin;
    m_transferState = StateRunning;
    EnableClearAll();
    Refresh();
}

void CDownloadTransfer::Step()
{
    if (m_tickGuard)
        return;
    m_tickGuard = true;
    struct Guard
    {
        bool &flag;
        ~Guard() { flag = false; }
    } guard{m_tickGuard};

    if (!m_currentInstrument || !m_currentInstrument->HasProtocol()) {
        StartNextDownload();
        return;
    }

    if (m_currentInstrument->BusyFlags() & 0x0001) {
        if (m_transferState == StateIdle)
            return;
        for (DownloadSessionType &e : m_list.Entries) {
            if (!e.IsActive())
                continue;
            e.Paused = e.Stopped = 1;
            if (e.instrument)
                e.instrument->BusyFlags() &= ~0x0002;
        }
        if (m_currentInstrument)
            m_currentInstrument->BusyFlags() &= ~0x0002;
        Refresh();
        m_transferState = StateIdle;
        m_resumePending = true;
        RefreshButtons();
        return;
    }

    if (m_listBusy)
        return;

    if (m_resumePending && m_currentEntry >= 0) {
        const DownloadSessionType *before = Current();
        const int wasPaused = before ? before->Paused : 0;
        for (DownloadSessionType &e : m_list.Entries) {
            if (!(e.Stopped && e.Paused))
                continue;
            e.Paused = e.Stopped = e.Error = 0;
            if (e.instrument) {
                e.instrument->ResetPollState();
                e.instrument->BusyFlags() |= 0x0002;
            }
        }
        StartNextDownload();
        Refresh();
        m_resumePending = false;
        RefreshButtons();
        if (const DownloadSessionType *now = Current(); now && now->Paused != wasPaused)
            Refresh();
    } else if (m_transferState == StateIdle && !m_resumePending && m_list.HasActiveDownloads()) {
        // Whoever made the transfer idle, work that is still due is picked up again.
        StartNextDownload();
    }

    Exchange(false);
    if (m_transferState == StateIdle)
        Refresh();
}

void CDownloadTransfer::OnDataReady()
{
    // Replies are taken up the moment they arrive, and the next run goes out with the last of
    // them: nothing waits in a tick for what is still on the line.
    if (m_tickGuard || m_listBusy || m_transferState != StateRunning || !m_currentInstrument ||
        !m_currentInstrument->HasProtocol() || (m_currentInstrument->BusyFlags() & 0x0001))
        return;
    m_tickGuard = true;
    struct Guard
    {
        bool &flag;
        ~Guard() { flag = false; }
    } guard{m_tickGuard};
    Exchange(true);
    if (m_transferState == StateIdle)
        Refresh();
}

void CDownloadTransfer::Exchange(bool arrival)
{
    // The timer's passes count polls without a reply; an arrival takes what has come (frames
    // parse one a poll) and ends with the first poll that finds nothing.
    const int passes = arrival ? kFramesPerArrival : kPollsPerTick;
    for (int pass = 0; pass < passes; ++pass) {
        if (m_transferState != StateRunning || !m_currentInstrument)
            break;
        IDownloadLink *link = m_currentInstrument;
        if (link->IsPortOpen())
            link->Poll();
        switch (m_exchangeStep) {
        case StepBegin:
            m_exchangeStep = StepRequest;
            break;
        case StepRequest:
            RequestBlocks();
            ++m_exchangeStep;
            m_pollsWithoutReply = 0;
            break;
        case StepWait: {
            DownloadBlockReply reply;
            if (TickDelta(m_lastActivity, Now()) > m_timeout) {
                m_lastActivity = Now();
                m_exchangeStep = StepRequest;
            } else if (!link->IsPortOpen() || !link->TakeBlockReply(reply)) {
                // A damaged reply still counts towards the run: once all of them have come, what
                // is missing is asked for at once.
                if (link->IsPortOpen() && link->TakeDamagedFrame()) {
                    m_pollsWithoutReply = 0;
                    if (++m_runFrames >= m_runCount)
                        m_exchangeStep = StepRequest;
                } else if (arrival) {
                    return; // all that has come is taken
                } else if (link->IsPortOpen() && link->IsReplyArriving()) {
                    // A block still coming in is no missing reply: asking again would only queue more.
                    m_pollsWithoutReply = 0;
                } else if (++m_pollsWithoutReply > (RunLastIn() ? kPollsPerTick : kPollsWithoutReplyLimit)) {
                    // Once the run's last block is in, a tick without a reply means the logger
                    // has sent all of the run it will.
                    m_exchangeStep = StepRequest;
                }
            } else {
                m_pollsWithoutReply = 0;
                HandleBlockReply(reply);
                m_lastActivity = Now();
                m_timeout = kReplyTimeout;
                // A run answered in full, or all its replies have come: what is missing goes out
                // at once rather than after a wait.
                if (RunComplete() || (InRun(reply) && ++m_runFrames >= m_runCount))
                    m_exchangeStep = StepRequest;
            }
            break;
        }
        default:
            break;
        }
    }
}

void CDownloadTransfer::RequestBlocks()
{
    if (++m_requestsWithoutReply > kRequestsWithoutReplyLimit) {
        m_requestsWithoutReply = 0;
        // Reconnecting has not helped: such a link would be asked for ever, and in silence.
        if (m_reconnectsWithoutProgress >= kReconnectsWithoutProgressLimit) {
            FailEntry();
            return;
        }
        ++m_reconnectsWithoutProgress;
        if (m_currentInstrument)
            m_currentInstrument->Reconnect();
    }
    if (!m_currentInstrument || !m_currentInstrument->IsPortOpen())
        return;
    DownloadSessionType *entry = Current();
    while (m_firstMissing < m_blockCount && m_blockMap[size_t(m_firstMissing)])
        ++m_firstMissing;
    if (entry && m_firstMissing < m_blockCount && !entry->Paused) {
        const int limit = m_currentInstrument->LinkType() == kLinkFtdi ? kRunLimitFtdi : kRunLimit;
        int k = 0;
        while (k < limit && m_firstMissing + k < m_blockCount && !m_blockMap[size_t(m_firstMissing + k)])
            ++k;
        m_runStart = m_firstMissing;
        m_runCount = k;
        m_runFrames = 0;
        m_currentInstrument->SendMemoryReadRequest(m_deviceAddress,
                                                   entry->StartAddress + uint32_t(kBlockSize) * uint32_t(m_firstMissing),
                                                   uint16_t(k));
        m_timeout = kRequestTimeout;
        m_lastActivity = Now();
        return;
    }
    FinishEntry();
}

bool CDownloadTransfer::RunComplete() const
{
    if (m_runCount <= 0)
        return false;
    for (int b = m_runStart; b < m_runStart + m_runCount && b < m_blockCount; ++b)
        if (!m_blockMap[size_t(b)])
            return false;
    return true;
}

bool CDownloadTransfer::InRun(const DownloadBlockReply &reply)
{
    const DownloadSessionType *entry = Current();
    if (!entry || reply.Address < entry->StartAddress)
        return false;
    const uint32_t b = (reply.Address - entry->StartAddress) / kBlockSize;
    return b >= uint32_t(m_runStart) && b < uint32_t(m_runStart + m_runCount);
}

bool CDownloadTransfer::RunLastIn() const
{
    const int last = m_runStart + m_runCount - 1;
    return m_runCount > 0 && last < m_blockCount && m_blockMap[size_t(last)];
}

void CDownloadTransfer::FinishEntry()
{
    m_exchangeStep = StepFinished;
    m_transferState = StateIdle;
    if (DownloadSessionType *entry = Current()) {
        const bool all = m_blockCount > 0 && m_receivedBlocks >= m_blockCount;
        if (all) {
            // Also when every block came from the trend file: a finished entry always has its file.
            if (!m_sessionWritten && !WriteSessionFile(*entry)) {
                // Shown as an error, and not as finished: there is no file to open.
                entry->Paused = entry->Error = 1;
                entry->DownloadedBytes = entry->TotalBytes - 1;
            } else {
                entry->DownloadedBytes = entry->TotalBytes;
                if (m_host)
                    m_host->ReloadOpenSession(CDownloadList::SessionFilePath(*entry, DownloadFileKind::Session));
            }
        }
    }
    StartNextDownload();
    Refresh();
    RefreshButtons();
}

void CDownloadTransfer::FailEntry()
{
    // What was accepted in order stays in the trend file, and the entry counts just that: a resume
    // goes on from there. Blocks held only in memory are asked for again then.
    if (DownloadSessionType *entry = Current()) {
        entry->Paused = 1;
        entry->Stopped = 0;
        entry->Error = DownloadSessionType::kErrorNoAnswer;
        if (entry->TotalBytes > 0)
            entry->DownloadedBytes = qMin<uint64_t>(uint64_t(m_trendBlocks) * kBlockSize, entry->TotalBytes - 1);
    }
    // The instrument goes back to the views, which may reach it where the transfer could not.
    if (m_currentInstrument && m_currentInstrument->HasProtocol())
        m_currentInstrument->BusyFlags() &= ~0x0002;
    m_exchangeStep = StepFinished;
    m_transferState = StateIdle;
    StartNextDownload();
    Refresh();
    RefreshButtons();
}

bool CDownloadTransfer::FlushTrend(DownloadSessionType &entry)
{
    if (m_trendBlocks >= m_blockCount || !m_blockMap[size_t(m_trendBlocks)])
        return true;
    QFile trend(CDownloadList::SessionFilePath(entry, DownloadFileKind::Trend));
    const qint64 good = qint64(m_trendBlocks) * kBlockSize;
    bool ok;
    if (m_trendBlocks == 0)
        ok = trend.open(QIODevice::WriteOnly | QIODevice::Truncate);
    else
        ok = trend.open(QIODevice::ReadWrite) && trend.resize(good) && trend.seek(good);
    while (ok && m_trendBlocks < m_blockCount && m_blockMap[size_t(m_trendBlocks)]) {
        const qint64 offset = qint64(m_trendBlocks) * kBlockSize;
        const qint64 n = qMin<qint64>(kBlockSize, m_image.size() - offset);
        if (trend.write(m_image.constData() + offset, n) != n || !trend.flush()) {
            ok = false;
            break;
        }
        ++m_trendBlocks;
    }
    if (ok)
        return true;
    // Keep the file to the blocks written whole; the failed block is asked for again. Closing
    // first drops the bytes the disk refused, which a resize on the open file would try to
    // write once more, and fail.
    const bool opened = trend.isOpen();
    trend.close();
    if (opened)
        QFile::resize(trend.fileName(), qint64(m_trendBlocks) * kBlockSize);
    if (m_trendBlocks < m_blockCount && m_blockMap[size_t(m_trendBlocks)]) {
        m_blockMap[size_t(m_trendBlocks)] = 0;
        --m_receivedBlocks;
        m_firstMissing = qMin(m_firstMissing, m_trendBlocks);
    }
    ShowSaveFailure();
    return false;
}

bool CDownloadTransfer::WriteSessionFile(DownloadSessionType &entry)
{
    QSaveFile file(CDownloadList::SessionFilePath(entry, DownloadFileKind::Session));
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        static const char kProgramLine[] = "AppName=Tsr.exe\r\n";
        ok = file.write(kProgramLine, qint64(sizeof kProgramLine - 1)) == qint64(sizeof kProgramLine - 1);
    }
    if (ok) {
        CSnxFile writer;
        writer.Attach(&file);
        try {
            writer.WriteString(m_currentInstrument ? m_currentInstrument->SerialNumberText() : entry.InstFolder,
                               QStringLiteral("SN"));
            writer.WriteInt(m_currentInstrument ? m_currentInstrument->PageSize() : 0, QStringLiteral("PageSize"));
            writer.WriteString(LoadResString(Str::k308_1050009), QStringLiteral("Version"));
            writer.WriteByteArray(m_image, QStringLiteral("ConfigData"));
        } catch (const CSnxFileException &) {
            ok = false;
        }
        writer.Detach();
    }
    if (ok)
        ok = CommitSaveFile(file);
    else
        file.cancelWriting();
    if (!ok) {
        ShowSaveFailure();
        return false;
    }
    m_sessionWritten = true;
    return true;
}

void CDownloadTransfer::WriteSessionInfo(DownloadSessionType &entry)
{
    // The system's 8-bit encoding; nothing in the program reads this file back.
    QSaveFile file(CDownloadList::SessionFilePath(entry, DownloadFileKind::Info));
    if (!file.open(QIODevice::WriteOnly))
        return;
    QByteArray text;
    for (const QString &line : {entry.InstName, entry.SesName, QString::number(entry.Info1), QString::number(entry.Info2)})
        text += line.toLocal8Bit() + "\r\n";
    if (file.write(text) == text.size())
        CommitSaveFile(file);
    else
        file.cancelWriting();
}

bool CDownloadTransfer::HandleBlockReply(const DownloadBlockReply &reply)
{
    DownloadSessionType *entry = Current();
    if (!entry)
        return false;
    const uint32_t offset = reply.Address - entry->StartAddress;
    const uint32_t b = offset / kBlockSize;
    // A refused reply counts as none: a logger that answers only with such replies is reconnected
    // and in the end given up, as a silent one is.
    if (offset % kBlockSize != 0 || b >= uint32_t(m_blockCount) || m_blockMap[b] || reply.ByteCount != kBlockSize ||
        reply.Flag != 1 || reply.ReceivedCheck != reply.ComputedCheck || !reply.Data || reply.DataLength < kBlockSize)
        return false;
    m_requestsWithoutReply = 0;
    const qint64 n = qMin<qint64>(kBlockSize, qint64(entry->TotalBytes) - qint64(offset));
    // Each block goes to its own place, whatever order the replies come in.
    std::memcpy(m_image.data() + offset, reply.Data, size_t(n));
    m_blockMap[b] = 1;
    ++m_receivedBlocks;

    bool stored = FlushTrend(*entry);
    if (stored && m_receivedBlocks >= m_blockCount && !WriteSessionFile(*entry)) {
        // Asked for again; the next arrival tries the file once more.
        m_blockMap[b] = 0;
        --m_receivedBlocks;
        m_firstMissing = qMin(m_firstMissing, int(b));
        stored = false;
    }
    if (stored)
        m_reconnectsWithoutProgress = 0;

    uint64_t bytes = uint64_t(m_receivedBlocks) * kBlockSize;
    if (m_blockCount > 0 && m_blockMap[size_t(m_blockCount - 1)])
        bytes -= uint64_t(m_blockCount) * kBlockSize - entry->TotalBytes;
    entry->DownloadedBytes = qMin(bytes, entry->TotalBytes);
    if (!stored && entry->DownloadedBytes >= entry->TotalBytes && entry->TotalBytes > 0)
        entry->DownloadedBytes = entry->TotalBytes - 1; // not finished until its file is written

    const uint32_t now = Now();
    if (now > m_nextRefresh) {
        m_nextRefresh = now + 1000;
        Refresh();
    }
    if (stored && b == 0) {
        Refresh();
        WriteSessionInfo(*entry);
    }
    return stored;
}

void CDownloadTransfer::ReleaseInstrument(IDownloadLink *instrument)
{
    for (const DownloadSessionType &e : m_list.Entries)
        if (e.IsActive() && e.instrument == instrument)
            return;
    if (instrument && instrument == m_currentInstrument && m_transferState == StateRunning) {
        const DownloadSessionType *entry = Current();
        if (!entry || !entry->IsActive())
            m_transferState = StateIdle;
    }
}

void CDownloadTransfer::ForgetCurrent()
{
    m_transferState = StateIdle;
    m_exchangeStep = StepBegin;
    m_currentEntry = -1;
    m_currentInstrument = nullptr;
    m_blockMap.clear();
    m_image.clear();
    m_blockCount = m_receivedBlocks = m_firstMissing = m_trendBlocks = 0;
}

void CDownloadTransfer::EntryRemoved(int removed)
{
    if (removed == m_currentEntry)
        ForgetCurrent();
    else if (removed < m_currentEntry)
        --m_currentEntry;
}
