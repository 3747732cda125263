#include "tools/loggersim/LoggerSim.h"

#include "tools/fixtures/MemoryImageBuilder.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace LoggerSim {

namespace {
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

uint8_t LrcOf(const QByteArray &bytes)
{
    unsigned sum = 0;
    for (char c : bytes)
        sum += uint8_t(c);
    return uint8_t((256 - (sum & 0xFF)) & 0xFF);
}

void Put16(QByteArray &b, uint16_t v)
{
    b.append(char(v >> 8));
    b.append(char(v & 0xFF));
}

uint16_t Get16(const QByteArray &b, int i) { return uint16_t(uint8_t(b[i]) << 8 | uint8_t(b[i + 1])); }

QByteArray Bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list)
        b.append(char(v));
    return b;
}
} // namespace

CLoggerSim::CLoggerSim()
{
    for (int i = 0; i < kDirectoryWords; ++i)
        m_Regs.insert(uint16_t(i), 0);
    const std::pair<int, uint16_t> dir[] = {
        {DirWord::kFormat, 1}, {DirWord::kVersion, 0x0102}, {DirWord::kModel, 5207},
        {DirWord::kSerialHigh, 0x0001}, {DirWord::kSerialLow, 0x2345}, {DirWord::kCompatible, 1},
        {DirWord::kFullyCompatible, 1}, {DirWord::kFirmware, 0x0105},
        {DirWord::kStatusAt, kStatus}, {DirWord::kStatusWords, kStatusLength},
        {DirWord::kCommandAt, kCommand}, {DirWord::kCommandWords, kCommandLength},
        {DirWord::kConfigAt, kConfig}, {DirWord::kConfigWords, kConfigLength},
        {DirWord::kSetupAt, kSetup}, {DirWord::kSetupWords, kSetupLength},
        {DirWord::kWaveformAt, kWaveform}, {DirWord::kWaveformWords, 0},
        {DirWord::kLive1At, kLive1}, {DirWord::kLive2At, kLive2},
        {DirWord::kPages, 64}, {DirWord::kPageBytes, 256}, {DirWord::kEstimateB, 2},
        {DirWord::kInfoAt, kInfo}, {DirWord::kInfoWords, kInfoLength}};
    for (const auto &[word, value] : dir)
        m_Regs.insert(uint16_t(word), value);
    // Instrument information, format 4: the same identity, firmware text from word 6, no range tables.
    const QByteArray info = Bytes({0, 4, 0x01, 0x02, 0, 0, 5207 >> 8, 5207 & 0xFF, 0, 1, 0x23, 0x45})
                            + QByteArray("1.05").leftJustified(10, '\0') + QByteArray(18, '\0') + Bytes({0, 0, 0, 0});
    for (int i = 0; i + 1 < info.size(); i += 2)
        m_Regs.insert(uint16_t(kInfo + i / 2), Get16(info, i));
    // A logger never holds a blank set-up: format 2, one input at gain 1.0 (as a configured
    // logger holds it), one recorded channel, every minute for a day (within the 16 KiB memory).
    const QByteArray setup = Bytes({0, 2, 0x01, 0x02, 5207 >> 8, 5207 & 0xFF, 0, 1, 0x23, 0x45, 0, 1, 0, 4, 0, 12, 0, 0,
                                    0, 0, 0, 0, 0, 0x01, 0x51, 0x80, 0x80, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                    0, 0, 0, 60, 0, 0, 0, 1, 0x81, 0, 0, 0, 0, 0, 0, 0});
    for (int i = 0; i + 1 < setup.size(); i += 2)
        m_Regs.insert(uint16_t(kSetup + i / 2), Get16(setup, i));
    m_Regs.insert(kStatus + StatusWord::kLiveMode, 1);
    m_Regs.insert(kStatus + StatusWord::kBattery, 370);
    m_Regs.insert(kStatus + StatusWord::kStartHigh, uint16_t(kTimeUnset >> 16));
    m_Regs.insert(kStatus + StatusWord::kStartLow, uint16_t(kTimeUnset & 0xFFFF));
    m_ClockTick = m_LiveStart = Now();
}

void CLoggerSim::SetClock(ITickClock *clock)
{
    std::lock_guard lock(m_Mutex);
    m_Clock = clock;
    m_ClockTick = m_LiveStart = Now();
}

uint32_t CLoggerSim::Now() const { return m_Clock ? m_Clock->GetTickCount() : m_RealClock.GetTickCount(); }

void CLoggerSim::SetRegister(uint16_t address, uint16_t value)
{
    std::lock_guard lock(m_Mutex);
    m_Regs.insert(address, value);
}

void CLoggerSim::SetRegisters(uint16_t address, const std::vector<uint16_t> &values)
{
    std::lock_guard lock(m_Mutex);
    for (size_t i = 0; i < values.size(); ++i)
        m_Regs.insert(uint16_t(address + i), values[i]);
}

uint16_t CLoggerSim::Register(uint16_t address)
{
    std::lock_guard lock(m_Mutex);
    RefreshDynamic();
    return Reg(address);
}

std::vector<uint16_t> CLoggerSim::Registers(uint16_t address, int count)
{
    std::lock_guard lock(m_Mutex);
    RefreshDynamic();
    std::vector<uint16_t> out;
    for (int i = 0; i < count; ++i)
        out.push_back(Reg(uint16_t(address + i)));
    return out;
}

void CLoggerSim::SetMemoryImage(const QByteArray &image)
{
    std::lock_guard lock(m_Mutex);
    m_Image = image;
    m_UsedBytes = image.size();
}

void CLoggerSim::SetSessionCount(int sessions)
{
    std::lock_guard lock(m_Mutex);
    m_Sessions = sessions;
}

int CLoggerSim::SessionCount() const
{
    std::lock_guard lock(m_Mutex);
    return m_Sessions;
}

void CLoggerSim::SetRecordingNames(const QString &instrument, const QString &location)
{
    std::lock_guard lock(m_Mutex);
    m_RecordInstrument = instrument;
    m_RecordLocation = location;
}

QByteArray CLoggerSim::MemoryImage() const
{
    std::lock_guard lock(m_Mutex);
    return m_Image;
}

void CLoggerSim::SetLiveChannels(const QList<int> &sampleBits, uint32_t periodMs)
{
    std::lock_guard lock(m_Mutex);
    LiveTableRestarts();
    m_LiveBits = sampleBits;
    m_LivePeriod = std::max<uint32_t>(1, m_LivePeriodKept ? m_LivePeriodKept : periodMs);
    m_LiveStart = Now();
}

int16_t CLoggerSim::LiveSample(int record, int channel) const
{
    if (channel < 0 || channel >= m_LiveLevels.size())
        return int16_t(100 * (channel + 1) + record);
    const double phase = 6.283185307179586 * (record % m_LiveSwingPeriod) / m_LiveSwingPeriod + 0.7 * channel;
    return int16_t(std::lround(m_LiveLevels[channel] + m_LiveSwing * std::sin(phase)));
}

void CLoggerSim::SetLiveSwing(const QList<int> &levels, int swing, int periodRecords)
{
    std::lock_guard lock(m_Mutex);
    m_LiveLevels = levels;
    m_LiveSwing = swing;
    m_LiveSwingPeriod = std::max(1, periodRecords);
}

void CLoggerSim::RestartLiveTable()
{
    std::lock_guard lock(m_Mutex);
    LiveTableRestarts();
    m_LiveStart = Now();
}

void CLoggerSim::SetLiveCapacity(int records)
{
    std::lock_guard lock(m_Mutex);
    m_LiveCapacity = uint32_t(std::clamp(records, 1, int(kLiveCapacity)));
}

void CLoggerSim::SetLiveTimeFractions(bool on)
{
    std::lock_guard lock(m_Mutex);
    m_LiveFractions = on;
}

bool CLoggerSim::SetLiveTableSwitch(const QString &name, int value)
{
    if (name == u"live-period") {
        m_LivePeriodKept = uint32_t(std::max(0, value));
        if (m_LivePeriodKept)
            m_LivePeriod = m_LivePeriodKept;
        m_LiveStart = Now();
    } else if (name == u"live-capacity") {
        m_LiveCapacity = uint32_t(std::clamp(value, 1, int(kLiveCapacity)));
    } else if (name == u"live-late") {
        m_LiveLate = uint32_t(std::max(0, value));
    } else if (name == u"live-fractions") {
        m_LiveFractions = value != 0;
    } else {
        return false;
    }
    return true;
}

void CLoggerSim::LiveTableAt(uint32_t now, uint32_t &tableStart, int &records) const
{
    // A ring: a full table (all its records shown) starts again, with the time of its first
    // record, once that record is in; on time that is the full table's next record, so no
    // record goes unseen, and a late logger keeps none of the records of its pause.
    const uint32_t elapsed = TickDelta(m_LiveStart, now);
    const uint64_t span = uint64_t(m_LiveCapacity) * m_LivePeriod + m_LiveLate;
    const uint64_t tables = elapsed < m_LivePeriod ? 0 : (elapsed - m_LivePeriod) / span;
    tableStart = m_LiveStart + uint32_t(tables * span);
    records = int(std::min<uint64_t>(m_LiveCapacity, TickDelta(tableStart, now) / m_LivePeriod));
}

void CLoggerSim::SetWaveform(const std::vector<uint16_t> &words)
{
    std::lock_guard lock(m_Mutex);
    m_CaptureMaker = nullptr;
    PutWaveform(words);
}

void CLoggerSim::SetCaptureMaker(CaptureMaker make)
{
    std::lock_guard lock(m_Mutex);
    m_CaptureMaker = std::move(make);
}

void CLoggerSim::PutWaveform(const std::vector<uint16_t> &words)
{
    const uint16_t at = Reg(DirWord::kWaveformAt);
    for (size_t i = 0; i < words.size(); ++i)
        m_Regs.insert(uint16_t(at + i), words[i]);
    m_Regs.insert(DirWord::kWaveformWords, uint16_t(words.size()));
}

bool CLoggerSim::SetFault(const QString &name, int value)
{
    std::lock_guard lock(m_Mutex);
    Faults &f = m_Faults;
    // Clearing the fault also ends a drop already asked for, so a new node can be served.
    if (name.isEmpty() || (name == u"drop-link" && value == 0))
        m_DropNow = false;
    if (name.isEmpty()) {
        f = Faults();
        m_ReplyFrames = m_LrcFrames = m_RepliesLost = m_RepliesDamaged = 0;
    }
    else if (name == u"no-reply")
        f.noReply = value;
    else if (name == u"late-reply" || name == u"delay")
        f.lateMs = uint32_t(std::max(0, value));
    else if (name == u"bad-lrc") {
        f.badLrc = std::max(0, value);
        m_LrcFrames = m_RepliesDamaged = 0;
    } else if (name == u"lose-reply") {
        f.loseReply = std::max(0, value);
        m_ReplyFrames = m_RepliesLost = 0;
    }
    else if (name == u"noise")
        f.noise = value;
    else if (name == u"split")
        f.split = value;
    else if (name == u"exception")
        f.exception = value;
    else if (name == u"wrong-address")
        f.wrongAddress = value == 1 ? 2 : value;
    else if (name == u"drop-link")
        f.dropLink = value != 0;
    else if (name == u"lowercase")
        f.lowercase = value != 0;
    else if (name == u"lf-only")
        f.lfOnly = value != 0;
    else if (name == u"double")
        f.doubled = value != 0;
    else if (name == u"block-count")
        f.blockCount = value;
    else if (name == u"block-status")
        f.blockStatus = value;
    else if (name == u"pace")
        f.pace = value != 0;
    else if (name == u"drop-every") {
        f.dropEvery = std::max(0, value);
        m_DropCount = 0;
    } else if (SetJitterFault(name, value) || SetLiveTableSwitch(name, value)) {
    } else if (name == u"trickle") {
        f.trickle = uint32_t(value);
        m_TrickleState = uint32_t(value);
    } else
        return false;
    return true;
}

Faults CLoggerSim::CurrentFaults() const
{
    std::lock_guard lock(m_Mutex);
    return m_Faults;
}

int CLoggerSim::RepliesLost() const
{
    std::lock_guard lock(m_Mutex);
    return m_RepliesLost;
}

int CLoggerSim::RepliesDamaged() const
{
    std::lock_guard lock(m_Mutex);
    return m_RepliesDamaged;
}

bool CLoggerSim::NextLrcBad()
{
    if (m_Faults.badLrc <= 0 || ++m_LrcFrames % m_Faults.badLrc != 0)
        return false;
    ++m_RepliesDamaged;
    return true;
}

QByteArray CLoggerSim::EncodeFrame(const QByteArray &bytes, bool lowercase, bool lfOnly, bool badLrc)
{
    const char *digits = lowercase ? "0123456789abcdef" : "0123456789ABCDEF";
    QByteArray out(":");
    auto pair = [&](uint8_t b) {
        out.append(digits[b >> 4]);
        out.append(digits[b & 15]);
    };
    for (char c : bytes)
        pair(uint8_t(c));
    pair(uint8_t(LrcOf(bytes) ^ (badLrc ? 0x5A : 0)));
    out.append(lfOnly ? "\n" : "\r\n");
    return out;
}

QByteArray CLoggerSim::EncodeGroups(const QByteArray &bytes)
{
    QByteArray out;
    for (int i = 0; i + 7 <= bytes.size(); i += 7) {
        uint8_t high = 0;
        for (int k = 0; k < 7; ++k) {
            const uint8_t b = uint8_t(bytes[i + k]);
            out.append(char((b & 0x7F) | 0x80));
            high |= uint8_t(((b >> 7) & 1) << k);
        }
        out.append(char(high | 0x80));
    }
    return out;
}

void CLoggerSim::Receive(const uint8_t *bytes, int count)
{
    std::lock_guard lock(m_Mutex);
    m_Input.append(reinterpret_cast<const char *>(bytes), count);
    for (;;) {
        const int start = int(m_Input.indexOf(':'));
        if (start < 0) {
            m_Input.clear();
            return;
        }
        const int end = int(m_Input.indexOf('\n', start));
        if (end < 0) {
            m_Input.remove(0, start);
            if (m_Input.size() > 8192)
                m_Input.clear();
            return;
        }
        const QByteArray frame = m_Input.mid(start, end - start + 1);
        m_Input.remove(0, end + 1);
        HandleFrame(frame);
    }
}

void CLoggerSim::HandleFrame(const QByteArray &frame)
{
    QByteArray hex = frame.mid(1);
    while (!hex.isEmpty() && (hex.endsWith('\n') || hex.endsWith('\r')))
        hex.chop(1);
    if (hex.size() < 6 || hex.size() % 2)
        return;
    QByteArray bytes;
    for (int i = 0; i < hex.size(); i += 2) {
        const int hi = HexDigit(hex[i]);
        const int lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return;
        bytes.append(char(hi << 4 | lo));
    }
    const uint8_t lrc = uint8_t(bytes.back());
    bytes.chop(1);
    if (LrcOf(bytes) != lrc || uint8_t(bytes[0]) != kUnitAddress)
        return; // a real logger stays silent on a damaged frame or another address
    Request r;
    r.address = uint8_t(bytes[0]);
    r.function = uint8_t(bytes[1]);
    r.bytes = bytes;
    r.frame = frame;
    r.tick = Now();
    // Every request counts towards drop-every, whatever else a switch does with it.
    const bool dropped = m_Faults.dropEvery > 0 && ++m_DropCount % m_Faults.dropEvery == 0;
    r.ignored = m_Faults.dropLink || dropped || m_Faults.noReply != 0;
    m_Requests.append(r);
    if (m_Faults.dropLink) {
        m_DropNow = true;
        return;
    }
    if (dropped)
        return;
    if (m_Faults.noReply != 0) {
        if (m_Faults.noReply > 0)
            --m_Faults.noReply;
        return;
    }
    m_AnswerExtra = JitterNext();
    Answer(bytes);
}

void CLoggerSim::QueueText(const QByteArray &text)
{
    if (m_Faults.loseReply > 0 && ++m_ReplyFrames % m_Faults.loseReply == 0) {
        ++m_RepliesLost;
        return;
    }
    QByteArray t;
    if (m_Faults.noise > 0)
        t.append(QByteArray(m_Faults.noise, '\x55'));
    t.append(text);
    if (m_Faults.doubled)
        t.append(text);
    uint32_t due = Now() + m_Faults.lateMs + m_AnswerExtra;
    if (!m_Faults.trickle) {
        m_Pending.append({t, due});
        return;
    }
    // Pieces follow one another with a pause, also across replies still queued, so a reply
    // that was asked for while another trickles in starts only when that one has ended.
    if (!m_Pending.isEmpty() && int32_t(m_TrickleFree - due) > 0)
        due = m_TrickleFree;
    for (qsizetype i = 0; i < t.size();) {
        const qsizetype n = std::min<qsizetype>(1 + TrickleNext(11), t.size() - i);
        m_Pending.append({t.mid(i, n), due});
        i += n;
        due += 2 + TrickleNext(11);
    }
    m_TrickleFree = due;
}

bool CLoggerSim::SetJitterFault(const QString &name, int value)
{
    if (name == u"jitter")
        m_Faults.jitter = uint32_t(std::max(0, value));
    else if (name == u"jitter-seed")
        m_Faults.jitterSeed = uint32_t(value);
    else
        return false;
    m_JitterState = m_Faults.jitterSeed;
    return true;
}

uint32_t CLoggerSim::JitterNext()
{
    if (m_Faults.jitter == 0)
        return 0;
    // Its own generator, so that jitter leaves the other switches' sequences as they were.
    m_JitterState = m_JitterState * 1664525u + 1013904223u;
    return uint32_t((uint64_t(m_JitterState >> 8) * (m_Faults.jitter + 1)) >> 24);
}

uint32_t CLoggerSim::TrickleNext(uint32_t range)
{
    // A plain linear congruential generator: the same seed gives the same pieces everywhere.
    m_TrickleState = m_TrickleState * 1103515245u + 12345u;
    return (m_TrickleState >> 16) % range;
}

void CLoggerSim::QueueReply(const QByteArray &bytes)
{
    QByteArray b = bytes;
    if (m_Faults.wrongAddress)
        b[0] = char(m_Faults.wrongAddress);
    QueueText(EncodeFrame(b, m_Faults.lowercase, m_Faults.lfOnly, NextLrcBad()));
}

void CLoggerSim::Answer(const QByteArray &q)
{
    const uint8_t fn = uint8_t(q[1]);
    auto exception = [&](uint8_t code) {
        QByteArray e;
        e.append(q[0]);
        e.append(char(fn | 0x80));
        e.append(char(code));
        QueueReply(e);
    };
    if (m_Faults.exception) {
        exception(uint8_t(m_Faults.exception));
        return;
    }
    RefreshDynamic();
    if (fn == 0x03 && q.size() == 6) {
        const uint16_t start = Get16(q, 2);
        const uint16_t count = Get16(q, 4);
        if (count == 0 || count > 127) {
            exception(3);
            return;
        }
        QByteArray r = q.left(2);
        r.append(char(2 * count));
        for (int i = 0; i < count; ++i)
            Put16(r, Reg(uint16_t(start + i)));
        QueueReply(r);
        return;
    }
    if (fn == 0x10 && q.size() >= 7) {
        const uint16_t start = Get16(q, 2);
        const uint16_t count = Get16(q, 4);
        if (q.size() < 7 + 2 * count) {
            exception(3);
            return;
        }
        std::vector<uint16_t> values;
        for (int i = 0; i < count; ++i)
            values.push_back(Get16(q, 7 + 2 * i));
        for (int i = 0; i < count; ++i)
            m_Regs.insert(uint16_t(start + i), values[size_t(i)]);
        const int b = Reg(DirWord::kCommandAt);
        for (int i = 0; i < count; ++i) {
            const int offset = start + i - b;
            // The clock's second and third words are part of its one command.
            if (offset >= 0 && offset < int(Reg(DirWord::kCommandWords)) && offset != CommandWord::kClock + 1 &&
                offset != CommandWord::kClock + 2)
                ApplyCommand(offset, values[size_t(i)]);
        }
        QueueReply(q.left(6));
        return;
    }
    if (fn == 0x55 && q.size() == 12 && uint8_t(q[2]) == 0x07) {
        // Segmented read: one reply per segment of the run asked for.
        const uint32_t offset = uint32_t(Get16(q, 5)) << 16 | Get16(q, 7);
        const int words = Get16(q, 9);
        const int segment = std::max(1, int(uint8_t(q[11])));
        for (int done = 0; done < words; done += segment) {
            const int c = std::min(segment, words - done);
            const uint32_t at = offset + uint32_t(done);
            QByteArray data;
            data.append(char(16));
            Put16(data, uint16_t(at >> 16));
            Put16(data, uint16_t(at & 0xFFFF));
            Put16(data, uint16_t(c));
            for (int i = 0; i < 2 * c; ++i) {
                const qsizetype k = qsizetype(2 * at) + i;
                data.append(k < m_Image.size() ? m_Image[k] : char(0));
            }
            QByteArray r = q.left(3);
            r.append(char(data.size()));
            r.append(data);
            QueueReply(r);
        }
        return;
    }
    if (fn == 0x55 && q.size() == 12 && uint8_t(q[2]) == 0x08) {
        const uint32_t address = uint32_t(Get16(q, 4)) << 16 | Get16(q, 6);
        const int blocks = std::min<int>(Get16(q, 8), 4096); // 1 MiB at most per request
        for (int i = 0; i < blocks; ++i)
            QueueText(BlockReply(address + uint32_t(256 * i)));
        return;
    }
    exception(1);
}

QByteArray CLoggerSim::BlockReply(uint32_t address)
{
    QByteArray head;
    head.append(char(m_Faults.wrongAddress ? m_Faults.wrongAddress : kUnitAddress));
    head.append(char(0x55));
    head.append(char(0x08));
    head.append(char(m_Faults.blockStatus));
    Put16(head, uint16_t(address >> 16));
    Put16(head, uint16_t(address & 0xFFFF));
    Put16(head, uint16_t(m_Faults.blockCount));
    QByteArray data = m_Image.mid(address, 256);
    data.append(QByteArray(259 - data.size(), '\0')); // 37 groups of 7: three bytes of padding
    const char *digits = m_Faults.lowercase ? "0123456789abcdef" : "0123456789ABCDEF";
    QByteArray text(":");
    for (char c : head) {
        text.append(digits[uint8_t(c) >> 4]);
        text.append(digits[uint8_t(c) & 15]);
    }
    text.append(EncodeGroups(data));
    const uint8_t lrc = uint8_t(LrcOf(head + data) ^ (NextLrcBad() ? 0x5A : 0));
    text.append(digits[lrc >> 4]);
    text.append(digits[lrc & 15]);
    text.append(m_Faults.lfOnly ? "\n" : "\r\n");
    return text;
}

void CLoggerSim::ApplyCommand(int offset, uint16_t value)
{
    m_CommandWrites[offset] += 1;
    switch (offset) {
    case CommandWord::kClock: {
        const int b = Reg(DirWord::kCommandAt) + CommandWord::kClock;
        m_ClockSeconds = uint32_t(Reg(uint16_t(b))) << 16 | Reg(uint16_t(b + 1));
        m_ClockTick = Now();
        break;
    }
    case CommandWord::kCapture:
        if (value == 1) {
            m_CaptureRequested = true;
            m_CaptureTick = Now();
            if (m_CaptureMaker) {
                const uint32_t ms = TickDelta(m_ClockTick, m_CaptureTick);
                PutWaveform(m_CaptureMaker(m_ClockSeconds + ms / 1000, unsigned((ms % 1000) * 65536 / 1000)));
            }
        }
        break;
    case CommandWord::kRecord:
        if (value == CommandWord::kRecordNow && !m_Recording)
            BeginRecording();
        else if (value == CommandWord::kRecordStop && m_Recording)
            StoreRecording();
        break;
    case CommandWord::kGuard:
        if (value == kEraseGuard) {
            m_Image.fill(char(0xFF));
            m_UsedBytes = 0;
            m_Sessions = 0;
            m_Recording = false;
            m_Recorded.reset();
            ++m_Erases;
        }
        break;
    case CommandWord::kRestartLive:
        if (value == 1) {
            LiveTableRestarts();
            m_LiveStart = Now();
        }
        break;
    default:
        break;
    }
}

QByteArray CLoggerSim::RegisterBytes(int atWord, int wordsWord) const
{
    QByteArray bytes;
    const uint16_t at = Reg(uint16_t(atWord));
    for (int i = 0; i < Reg(uint16_t(wordsWord)); ++i)
        Put16(bytes, Reg(uint16_t(at + i)));
    return bytes;
}

uint32_t CLoggerSim::LiveRecordsShown(uint32_t now) const { return TickDelta(m_LiveStart, now) / m_LivePeriod; }

// As the live table dates it: its table's first record to the whole second, then the period.
int64_t CLoggerSim::LiveRecordMs(uint32_t record) const
{
    const uint32_t tableStart = m_LiveStart + record / m_LiveCapacity * m_LiveCapacity * m_LivePeriod;
    const uint32_t first = m_ClockSeconds + TickDelta(m_ClockTick, tableStart) / 1000;
    return int64_t(first) * 1000 + int64_t(record % m_LiveCapacity) * m_LivePeriod;
}

void CLoggerSim::BeginRecording()
{
    m_Recording = true;
    auto r = std::make_unique<Recording>();
    r->setup = RegisterBytes(DirWord::kSetupAt, DirWord::kSetupWords);
    r->config = RegisterBytes(DirWord::kConfigAt, DirWord::kConfigWords);
    // The storage period and the recorded channels, where a version 1-3 set-up keeps them:
    // after the inputs (4 bytes each in version 1, 8 after), the mode bytes and a word.
    const QByteArray &b = r->setup;
    int channels = int(m_LiveBits.size());
    if (b.size() >= 12) {
        const int inputBytes = Get16(b, 0) >= 2 ? 8 : 4;
        const int at = 26 + Get16(b, 10) * inputBytes + 6;
        if (at + 8 <= b.size()) {
            const uint64_t ms = uint64_t(uint32_t(Get16(b, at)) << 16 | Get16(b, at + 2)) * 1000 +
                                uint64_t(Get16(b, at + 4)) * 1000 / 65536;
            r->periodMs = uint32_t(std::clamp<uint64_t>(ms, 1, 86400000));
            channels = Get16(b, at + 6);
        }
    }
    channels = std::clamp(channels, 1, 64);
    r->step = std::max<uint32_t>(1, uint32_t((r->periodMs + m_LivePeriod / 2) / m_LivePeriod));
    int setBytes = 0;
    for (int c = 0; c < channels; ++c) {
        r->widths.push_back(c < m_LiveBits.size() ? std::clamp(m_LiveBits[c] / 8, 1, 4) : 2);
        setBytes += r->widths.back();
    }
    // The session starts at the next page; its header and names take theirs, each data record
    // one page of as many sets as it holds. A full memory takes no more.
    const int page = std::max<int>(1, Reg(DirWord::kPageBytes));
    const qsizetype pages = qsizetype(Reg(DirWord::kPages));
    r->at = (m_UsedBytes + page - 1) / page * page;
    const qsizetype head = 3 + r->setup.size() + 2 + r->config.size() + 2 + 6 * std::min(channels, 4);
    const qsizetype headPages = (head + page - 1) / page + 1;
    const qsizetype perRecord = std::max(0, (page - 10) / setBytes);
    r->mostSets = std::max<qsizetype>(0, pages - r->at / page - headPages) * perRecord;
    r->next = LiveRecordsShown(Now());
    m_Recorded = std::move(r);
}

void CLoggerSim::TakeRecordedSets()
{
    if (!m_Recorded)
        return;
    Recording &r = *m_Recorded;
    const uint32_t shown = LiveRecordsShown(Now());
    for (; r.next < shown && qsizetype(r.sets.size()) < r.mostSets; r.next += r.step) {
        RecordedSet set;
        set.ms = LiveRecordMs(r.next);
        for (size_t c = 0; c < r.widths.size(); ++c)
            set.values.push_back(LiveSample(int(r.next % m_LiveCapacity), int(c)));
        r.sets.push_back(std::move(set));
    }
}

void CLoggerSim::LiveTableRestarts()
{
    // What the old table showed is kept; the new one is taken from its first record.
    TakeRecordedSets();
    if (m_Recorded)
        m_Recorded->next = 0;
}

void CLoggerSim::StoreRecording()
{
    m_Recording = false;
    TakeRecordedSets();
    std::unique_ptr<Recording> r = std::move(m_Recorded);
    if (!r || r->sets.empty())
        return;
    const int page = std::max<int>(1, Reg(DirWord::kPageBytes));
    // The set-up in the header holds the session's start and length, as the stored ones do.
    QByteArray setup = r->setup;
    const int64_t startMs = r->sets.front().ms;
    const uint32_t start = uint32_t(startMs / 1000);
    const uint32_t duration = uint32_t((uint64_t(r->sets.size()) * r->periodMs + 999) / 1000);
    if (setup.size() >= 26) {
        for (int k = 0; k < 4; ++k) {
            setup[18 + k] = char(start >> (24 - 8 * k));
            setup[22 + k] = char(duration >> (24 - 8 * k));
        }
    }
    fixture::MemoryImage m(page);
    fixture::SessionHeaderBlock header;
    header.type = 0x11;
    header.setup.assign(setup.begin(), setup.end());
    header.config.assign(r->config.begin(), r->config.end());
    header.inputs.assign(std::min<size_t>(4, r->widths.size()), fixture::InputDescriptor{});
    m.AddHeader(header);
    if (!m_RecordInstrument.isEmpty() || !m_RecordLocation.isEmpty())
        m.AddNames({m_RecordInstrument.toLatin1().toStdString(), m_RecordLocation.toLatin1().toStdString(), {}});
    int setBytes = 0;
    for (int w : r->widths)
        setBytes += w;
    const size_t perRecord = size_t(std::max(1, (page - 10) / setBytes));
    // A record runs on while its sets follow each other at the period; a new table starts one.
    for (size_t i = 0; i < r->sets.size();) {
        fixture::DataRecordBlock record;
        record.seconds = int32_t(r->sets[i].ms / 1000);
        record.fraction = unsigned((r->sets[i].ms % 1000) * 65536 / 1000);
        record.widths = r->widths;
        size_t k = i;
        do {
            std::vector<fixture::SetValue> values;
            for (int v : r->sets[k].values)
                values.push_back({v, v, v});
            record.sets.push_back(std::move(values));
            ++k;
        } while (k < r->sets.size() && k - i < perRecord && r->sets[k].ms == r->sets[k - 1].ms + r->periodMs);
        m.AddRecord(record);
        i = k;
    }
    const qsizetype end = r->at + m.Size();
    if (m_Image.size() < end)
        m_Image.resize(end, char(0xFF));
    std::copy(m.Bytes().begin(), m.Bytes().end(), m_Image.begin() + r->at);
    m_UsedBytes = end;
    m_Sessions += 1;
}

void CLoggerSim::RefreshDynamic()
{
    const uint32_t now = Now();
    const uint16_t s = Reg(DirWord::kStatusAt);
    const uint32_t clock = m_ClockSeconds + TickDelta(m_ClockTick, now) / 1000;
    m_Regs.insert(uint16_t(s + StatusWord::kClockHigh), uint16_t(clock >> 16));
    m_Regs.insert(uint16_t(s + StatusWord::kClockLow), uint16_t(clock & 0xFFFF));
    m_Regs.insert(uint16_t(s + StatusWord::kRecording), uint16_t((m_Recording ? 0x100 : 0) | (m_Sessions & 0xFF)));
    const int pageSize = std::max<int>(1, Reg(DirWord::kPageBytes));
    m_Regs.insert(uint16_t(s + StatusWord::kPagesUsed), uint16_t(m_UsedBytes / pageSize));
    m_Regs.insert(uint16_t(s + StatusWord::kPageBytesUsed), uint16_t(m_UsedBytes % pageSize));
    const bool ready = m_CaptureRequested && TickDelta(m_CaptureTick, now) >= 100;
    const uint16_t capture = Reg(uint16_t(s + StatusWord::kCapture));
    m_Regs.insert(uint16_t(s + StatusWord::kCapture), uint16_t((ready ? 0x100 : 0) | (capture & 0xFF)));
    if (m_Erases)
        m_Regs.insert(uint16_t(s + StatusWord::kErase), uint16_t(((Reg(DirWord::kPages) + 255) / 256) << 8));

    // Live tables: both addresses describe the same running table.
    const int n = int(m_LiveBits.size());
    const int p = LiveRecordWords(m_LiveBits);
    uint32_t tableStart = 0;
    int records = 0;
    LiveTableAt(now, tableStart, records);
    const uint32_t sinceClockSet = TickDelta(m_ClockTick, tableStart);
    const uint32_t first = m_ClockSeconds + sinceClockSet / 1000;
    const uint16_t firstFraction = m_LiveFractions ? uint16_t((sinceClockSet % 1000) * 65536 / 1000) : 0;
    for (uint16_t table : {Reg(DirWord::kLive1At), Reg(DirWord::kLive2At)}) {
        if (!table)
            continue;
        std::vector<uint16_t> head(LiveWord::kHeaderWords, 0);
        head[LiveWord::kChannels] = uint16_t(n);
        head[LiveWord::kRecords] = uint16_t(records);
        head[LiveWord::kPeriodHigh] = uint16_t(m_LivePeriod / 1000 >> 16);
        head[LiveWord::kPeriodLow] = uint16_t(m_LivePeriod / 1000);
        head[LiveWord::kPeriodFraction] = uint16_t((m_LivePeriod % 1000) * 65536 / 1000);
        head[LiveWord::kFirstFraction] = firstFraction;
        head[LiveWord::kFirstHigh] = uint16_t(first >> 16);
        head[LiveWord::kFirstLow] = uint16_t(first & 0xFFFF);
        for (size_t i = 0; i < head.size(); ++i)
            m_Regs.insert(uint16_t(table + i), head[i]);
        for (int c = 0; c < n; ++c)
            m_Regs.insert(uint16_t(table + LiveWord::kHeaderWords + c), uint16_t(c));
        for (int r = 0; r < records; ++r) {
            QByteArray rec;
            for (int c = 0; c < n; ++c) {
                const int w = m_LiveBits[c] / 8;
                const int32_t v = LiveSample(r, c);
                for (int k = w - 1; k >= 0; --k)
                    rec.append(char((v >> (8 * k)) & 0xFF));
            }
            if (rec.size() % 2)
                rec.append('\0');
            const int at = LiveRecordAt(table, n, p, r);
            for (int k = 0; k < p; ++k)
                m_Regs.insert(uint16_t(at + k), Get16(rec, 2 * k));
        }
    }
}

QList<QByteArray> CLoggerSim::TakeDue()
{
    std::lock_guard lock(m_Mutex);
    QList<QByteArray> out;
    const uint32_t now = Now();
    // Replies leave in order: a held reply holds back the ones behind it.
    while (!m_Pending.isEmpty() && int32_t(now - m_Pending.front().due) >= 0) {
        const QByteArray text = m_Pending.takeFirst().text;
        if (m_Faults.split > 0) {
            for (int i = 0; i < text.size(); i += m_Faults.split)
                out.append(text.mid(i, m_Faults.split));
        } else {
            out.append(text);
        }
    }
    return out;
}

bool CLoggerSim::HasDue() const
{
    std::lock_guard lock(m_Mutex);
    return !m_Pending.isEmpty() && int32_t(Now() - m_Pending.front().due) >= 0;
}

bool CLoggerSim::LinkDropRequested()
{
    std::lock_guard lock(m_Mutex);
    return m_DropNow;
}

bool CLoggerSim::Paced() const
{
    std::lock_guard lock(m_Mutex);
    return m_Faults.pace;
}

QList<Request> CLoggerSim::Requests() const
{
    std::lock_guard lock(m_Mutex);
    return m_Requests;
}

void CLoggerSim::ClearRequests()
{
    std::lock_guard lock(m_Mutex);
    m_Requests.clear();
}

int CLoggerSim::RequestCount() const
{
    std::lock_guard lock(m_Mutex);
    return int(m_Requests.size());
}

int CLoggerSim::CommandWrites(int offset) const
{
    std::lock_guard lock(m_Mutex);
    return m_CommandWrites.value(offset, 0);
}

uint32_t CLoggerSim::ClockSeconds()
{
    std::lock_guard lock(m_Mutex);
    return m_ClockSeconds + TickDelta(m_ClockTick, Now()) / 1000;
}

void CLoggerSim::SetClockSeconds(uint32_t seconds)
{
    std::lock_guard lock(m_Mutex);
    m_ClockSeconds = seconds;
    m_ClockTick = Now();
}

bool CLoggerSim::IsRecording() const
{
    std::lock_guard lock(m_Mutex);
    return m_Recording;
}

int CLoggerSim::EraseCount() const
{
    std::lock_guard lock(m_Mutex);
    return m_Erases;
}

} // namespace LoggerSim
