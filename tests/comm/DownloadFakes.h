/*
 * Each memory request is logged and answered at once from a byte image, one queued reply per
 * 256-byte block, and the caller then drains the queue through TakeDamagedFrame and
 * TakeBlockReply. Loss, damage, edits and reordering are applied while the request is being
 * answered, so a test sets them up before sending it. The host answers lookups from maps the test
 * fills and records the paths it is given. The free functions write folder settings, handle whole
 * files and build sample data.
 */
#pragma once
// A scripted logger link and document for the download manager's tests.

#include "comm/DownloadHost.h"
#include "comm/DownloadList.h"
#include "util/AppProfile.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <vector>

struct FakeBlockReply
{
    uint8_t flag = 1;
    uint32_t address = 0;
    uint16_t byteCount = 256;
    QByteArray data; // 256 bytes
    // Passed on as the received and computed checks; nothing here calculates them, so a test sets
    // them apart to present a mismatch.
    uint8_t rx = 0, calc = 0;
    bool damaged = false; // a whole frame that failed the master's checks
};

// Answers block reads from a memory image it holds; can lose, spoil and reorder replies.
class FakeDownloadLink : public IDownloadLink
{
public:
    struct Request
    {
        uint32_t address;
        // Counted in 256-byte blocks, not bytes.
        uint16_t count;
    };

    QByteArray memory;      // logger memory from address 0
    bool autoReply = true;  // queue one reply per requested block
    bool open = true;
    int linkType = 1;
    int busy = 0;
    int resets = 0;
    int reconnects = 0;
    int polls = 0;
    QString serial = QStringLiteral("208511RKA");
    int pageSize = 4096;
    std::vector<Request> requests;
    std::deque<FakeBlockReply> queue;
    // Must equal a block's exact start: a request at 256 for 2 blocks matches 256 and 512, never
    // 300. The entry is used up, so a repeat request gets its answer.
    std::set<uint32_t> dropOnce; // block addresses whose next reply is lost
    std::set<uint32_t> damageOnce; // block addresses whose next reply comes damaged
    bool reverse = false;        // answer each run last block first
    // Changes each reply as it is queued; returns false to lose it instead.
    std::function<bool(FakeBlockReply &)> spoil;

    bool IsPortOpen() const override { return open; }
    int LinkType() const override { return linkType; }
    int &BusyFlags() override { return busy; }
    void ResetPollState() override { ++resets; }
    void Poll() override { ++polls; }
    void SendMemoryReadRequest(uint8_t, uint32_t address, uint16_t count) override
    {
        // Logged before the autoReply test, so requests are still recorded when a test queues
        // replies by hand.
        requests.push_back({address, count});
        if (!autoReply)
            return;
        std::vector<FakeBlockReply> run;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t a = address + 256 * i;
            // A lost block skips the steps below, so a damage mark on the same address waits for
            // the next request.
            if (dropOnce.erase(a))
                continue;
            FakeBlockReply r = Block(a);
            r.damaged = damageOnce.erase(a) > 0;
            if (spoil && !spoil(r))
                continue;
            run.push_back(r);
        }
        // Only this run is turned round; replies left from earlier requests stay ahead of it.
        if (reverse)
            std::reverse(run.begin(), run.end());
        for (auto &r : run)
            queue.push_back(r);
    }
    FakeBlockReply Block(uint32_t a) const
    {
        FakeBlockReply r;
        r.address = a;
        r.data = memory.mid(qsizetype(a), 256);
        // With 300 bytes of memory, block 256 holds 44 real bytes and 212 of filler.
        r.data.resize(256, '\xEE'); // past the end the logger sends filler
        return r;
    }
    bool TakeDamagedFrame() override
    {
        // Only the front is looked at, so a damaged frame holds back the good replies behind it
        // until it is taken here.
        if (queue.empty() || !queue.front().damaged)
            return false;
        queue.pop_front();
        return true;
    }
    bool TakeBlockReply(DownloadBlockReply &out) override
    {
        if (queue.empty() || queue.front().damaged)
            return false;
        // The copy keeps the bytes alive after the pop, because out.Data points into it; that
        // pointer holds only until the next successful take.
        m_current = queue.front();
        queue.pop_front();
        out.Flag = m_current.flag;
        out.Address = m_current.address;
        out.ByteCount = m_current.byteCount;
        out.Data = reinterpret_cast<const uint8_t *>(m_current.data.constData());
        out.DataLength = int(m_current.data.size());
        out.ReceivedCheck = m_current.rx;
        out.ComputedCheck = m_current.calc;
        return true;
    }
    void Reconnect() override { ++reconnects; }
    QString SerialNumberText() override { return serial; }
    int PageSize() override { return pageSize; }

private:
    FakeBlockReply m_current;
};

class FakeDownloadHost : public IDownloadHost
{
public:
    // Not owned: the test keeps the links alive.
    std::map<QString, IDownloadLink *> instruments;
    std::map<std::pair<QString, int>, uint32_t> starts;
    QStringList opened, reloaded;

    IDownloadLink *FindInstrumentBySerial(const QString &serial) override
    {
        auto it = instruments.find(serial);
        return it == instruments.end() ? nullptr : it->second;
    }
    bool FindSessionStart(const QString &serial, uint16_t number, uint32_t &start) override
    {
        auto it = starts.find({serial, int(number)});
        // On a miss, start is left untouched.
        if (it == starts.end())
            return false;
        start = it->second;
        return true;
    }
    void ReloadOpenSession(const QString &path) override { reloaded << path; }
    bool OpenSessionFile(const QString &path) override
    {
        opened << path;
        return true;
    }
};

inline void SetSharedFolders(const QString &downloads, const QString &database)
{
    SharedProfileScope shared;
    TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("DownloadDirectory"), downloads);
    TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("DatabaseDirectory"), database);
}

inline QByteArray ReadFileBytes(const QString &path)
{
    QFile f(path);
    // A file that can't be opened and an empty one both give an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool WriteFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Bytes that differ from block to block.
inline QByteArray PatternBytes(int size, int seed = 1)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 7 + seed * 31 + (i >> 8) * 13) & 0xFF);
    return b;
}

inline DownloadSessionType MakeEntry(const QString &serial, uint16_t number, uint64_t total, uint32_t start = 0)
{
    DownloadSessionType e;
    e.InstFolder = serial;
    e.SesFolder = QStringLiteral("F1");
    e.InstName = QStringLiteral("Boiler");
    e.SesName = QStringLiteral("Week 12");
    e.SesNum = number;
    e.TotalBytes = total;
    e.StartAddress = start;
    return e;
}
