#include "data/PcRecording.h"

#include "data/WaveformData.h"
#include "util/AppProfile.h"
#include "util/CheckedMath.h"
#include "util/IniFile.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <array>
#include <climits>

#include "util/FileNameBytes.h"
#include "util/FilePaths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kMagic[8] = {'T', 'S', 'R', 'P', 'C', 'R', 'E', 'C'};
constexpr unsigned kFormat = 1;
constexpr char kStartEntry = 'H';
constexpr char kSetsEntry = 'S';
constexpr char kWaveformEntry = 'W';
constexpr char kPathEntry = 'P';
constexpr std::uint32_t kMaxEntry = 64u << 20;
const char *const kProfileSection = "PcRecordings";

std::uint32_t Crc32(const std::uint8_t *p, std::size_t n, std::uint32_t crc = 0)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

class Writer
{
public:
    std::vector<std::uint8_t> bytes;
    void U8(unsigned v) { bytes.push_back(std::uint8_t(v)); }
    void U16(unsigned v)
    {
        U8(v >> 8);
        U8(v);
    }
    void U32(std::uint32_t v)
    {
        U16(v >> 16);
        U16(v & 0xFFFF);
    }
    void I64(std::int64_t v)
    {
        U32(std::uint32_t(std::uint64_t(v) >> 32));
        U32(std::uint32_t(std::uint64_t(v) & 0xFFFFFFFFu));
    }
    void Text(const QString &s) { Bytes(s.toUtf8()); }
    // A file name as its bytes, which need not be UTF-8.
    void Path(const QString &s) { Bytes(FileNameToBytes(s)); }
    void Bytes(const QByteArray &u)
    {
        U32(std::uint32_t(u.size()));
        bytes.insert(bytes.end(), u.begin(), u.end());
    }
    void Words(const std::vector<std::uint16_t> &w)
    {
        U32(std::uint32_t(w.size()));
        for (std::uint16_t v : w)
            U16(v);
    }
};

// Every read checks what is left first; a short entry sets `ok` false and reads zeros.
class Reader
{
public:
    Reader(const std::uint8_t *p, std::size_t n) : m_p(p), m_n(n) {}
    bool ok = true;
    bool Has(std::size_t k) const { return ok && m_n - m_at >= k; }
    std::size_t Left() const { return m_n - m_at; }
    unsigned U8()
    {
        if (!Has(1)) {
            ok = false;
            return 0;
        }
        return m_p[m_at++];
    }
    unsigned U16()
    {
        const unsigned a = U8();
        return a << 8 | U8();
    }
    std::uint32_t U32()
    {
        const std::uint32_t a = U16();
        return a << 16 | U16();
    }
    std::int64_t I64()
    {
        const std::uint64_t a = U32();
        return std::int64_t(a << 32 | U32());
    }
    QString Text() { return QString::fromUtf8(Bytes()); }
    QString Path() { return FileNameFromBytes(Bytes()); }
    QByteArray Bytes()
    {
        const std::uint32_t n = U32();
        if (!Has(n)) {
            ok = false;
            return QByteArray();
        }
        QByteArray s(reinterpret_cast<const char *>(m_p + m_at), qsizetype(n));
        m_at += n;
        return s;
    }
    std::vector<std::uint16_t> Words(std::uint32_t most)
    {
        const std::uint32_t n = U32();
        if (n > most || !Has(std::size_t(n) * 2)) {
            ok = false;
            return {};
        }
        std::vector<std::uint16_t> w(n);
        for (auto &v : w)
            v = std::uint16_t(U16());
        return w;
    }
    const std::uint8_t *Here() const { return m_p + m_at; }
    void Skip(std::size_t k) { m_at += std::min(k, Left()); }

private:
    const std::uint8_t *m_p;
    std::size_t m_n;
    std::size_t m_at = 0;
};

// Every size of a layout read back is checked without wrapping: a journal is a file, and a
// layout whose products wrap would pass a plain comparison.
bool ValidLayout(const PcImageLayout &l)
{
    if (l.rows < 1 || l.rows > CPcMemoryImage::kMaxRows || int(l.widths.size()) != l.rows)
        return false;
    int sum = 0;
    for (int w : l.widths) {
        if (w < 0 || w > 4)
            return false;
        sum += w;
    }
    if (sum != l.slotBytes || l.pageSize <= 10 || l.pageSize > CPcMemoryImage::kMaxPageSize)
        return false;
    if (l.step <= 0 || l.step > kPcMaxStep)
        return false;
    long long recordBytes = 0;
    if (l.slotsPerRecord < CPcMemoryImage::kMinSetsPerRecord || l.slotsPerRecord > 1024
        || !CheckedMulAdd(10, l.slotsPerRecord, l.slotBytes, recordBytes) || recordBytes > l.pageSize)
        return false;
    long long eventBytes = 0;
    if (l.eventsPerRecord < (l.eventMode ? 1 : 0) || !CheckedMulAdd(10, 10, l.eventsPerRecord, eventBytes)
        || eventBytes > l.pageSize)
        return false;
    long long setupBytes = 0;
    long long configBytes = 0;
    if (!CheckedMul(l.setupWords.size(), 2, setupBytes) || setupBytes > l.pageSize
        || !CheckedMul(l.configWords.size(), 2, configBytes) || configBytes > l.pageSize)
        return false;
    std::size_t rangeWords = 0;
    return l.setupWords.size() > 12 && CheckedMul(std::size_t(l.rows), 3, rangeWords)
           && l.rangeWords.size() == rangeWords;
}

void Flush(QFile &file)
{
    file.flush();
#ifdef Q_OS_UNIX
    // Safe from a power cut too, not only from the program dying.
    ::fsync(file.handle());
#endif
}

} // namespace

// ---------------------------------------------------------------------------

QString CPcRecordingJournal::PathFor(const QString &sessionPath)
{
    return sessionPath + QStringLiteral(".journal");
}

CPcRecordingJournal::~CPcRecordingJournal()
{
    Close();
}

bool CPcRecordingJournal::Create(const QString &path, const QString &sessionPath, const PcRecordingNames &names,
                                 const PcImageLayout &layout)
{
    Close();
    m_path.clear();
    // Made new or not at all: whatever stands at the name (a file, a link someone put there) is
    // never opened, truncated or followed. Only the user may read it.
    const int fd = ::open(FileNameToBytes(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    m_path = path;
    // Unbuffered: a write that fails leaves nothing behind to be written later.
    if (!m_file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    if (m_file.write(kMagic, sizeof kMagic) != qint64(sizeof kMagic)) {
        Close();
        return false;
    }
    m_good = m_file.pos();
    Writer w;
    w.U16(kFormat);
    w.Path(sessionPath);
    w.Text(names.serialText);
    w.Text(names.sessionName);
    w.Text(names.instrumentName);
    w.Text(names.instrumentLocation);
    w.U32(std::uint32_t(layout.pageSize));
    w.U8(unsigned(layout.rows));
    for (int width : layout.widths)
        w.U8(unsigned(width));
    w.U32(std::uint32_t(layout.slotsPerRecord));
    w.U32(std::uint32_t(layout.eventsPerRecord));
    w.U8(layout.eventMode ? 1 : 0);
    w.U8(unsigned(layout.activeLevel));
    w.I64(layout.step);
    w.U32(std::uint32_t(layout.modelId));
    w.Words(layout.setupWords);
    w.Words(layout.configWords);
    w.Words(layout.rangeWords);
    return AppendEntry(kStartEntry, w.bytes);
}

bool CPcRecordingJournal::AppendEntry(char type, const std::vector<std::uint8_t> &payload)
{
    if (!m_file.isOpen())
        return false;
    Writer w;
    w.U8(std::uint8_t(type));
    w.U32(std::uint32_t(payload.size()));
    w.bytes.insert(w.bytes.end(), payload.begin(), payload.end());
    w.U32(Crc32(w.bytes.data(), w.bytes.size()));
    const qint64 n = qint64(w.bytes.size());
    const bool written = m_file.write(reinterpret_cast<const char *>(w.bytes.data()), n) == n && m_file.flush();
    if (!written) {
        // A half-written entry would hide every later one: the file goes back to its last
        // whole entry, so that the next try can follow it.
        m_file.unsetError();
        m_file.resize(m_good);
        m_file.seek(m_good);
        return false;
    }
    Flush(m_file);
    m_good = m_file.pos();
    return true;
}

bool CPcRecordingJournal::AppendSets(const PcSlotStore &sets, int from)
{
    const int n = sets.Count() - from;
    if (n <= 0)
        return true;
    Writer w;
    w.U32(std::uint32_t(n));
    for (int i = from; i < sets.Count(); ++i) {
        w.I64(sets.times[std::size_t(i)]);
        w.U8(sets.breaks[std::size_t(i)]);
        for (int j = 0; j < sets.rows; ++j)
            w.U32(std::uint32_t(sets.samples[std::size_t(i) * std::size_t(sets.rows) + std::size_t(j)]));
    }
    return AppendEntry(kSetsEntry, w.bytes);
}

bool CPcRecordingJournal::AppendWaveform(const std::vector<unsigned char> &block)
{
    return AppendEntry(kWaveformEntry, std::vector<std::uint8_t>(block.begin(), block.end()));
}

bool CPcRecordingJournal::AppendSessionPath(const QString &sessionPath)
{
    Writer w;
    w.Path(sessionPath);
    return AppendEntry(kPathEntry, w.bytes);
}

void CPcRecordingJournal::Close()
{
    if (m_file.isOpen())
        m_file.close();
}

bool CPcRecordingJournal::Remove()
{
    Close();
    if (m_path.isEmpty())
        return true;
    const bool gone = ::unlink(FileNameToBytes(m_path).constData()) == 0 || errno == ENOENT;
    if (gone)
        m_path.clear();
    return gone;
}

bool CPcRecordingJournal::Read(const QString &path, PcRecordingJournalData &out)
{
    out = PcRecordingJournalData();
    const int fd = ::open(FileNameToBytes(path).constData(), O_RDONLY | O_CLOEXEC);
    QFile f;
    if (fd < 0 || !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    return Parse(f.readAll(), out);
}

bool CPcRecordingJournal::Parse(const QByteArray &all, PcRecordingJournalData &out)
{
    out = PcRecordingJournalData();
    const auto *p = reinterpret_cast<const std::uint8_t *>(all.constData());
    const std::size_t n = std::size_t(all.size());
    if (n < sizeof kMagic || !std::equal(kMagic, kMagic + sizeof kMagic, reinterpret_cast<const char *>(p)))
        return false;
    std::size_t at = sizeof kMagic;
    bool started = false;
    while (at < n) {
        Reader head(p + at, n - at);
        const char type = char(head.U8());
        const std::uint32_t length = head.U32();
        if (!head.ok || length > kMaxEntry || head.Left() < std::size_t(length) + 4) {
            out.torn = true;
            break;
        }
        const std::uint8_t *payload = head.Here();
        Reader tail(payload + length, 4);
        if (Crc32(p + at, 5 + std::size_t(length)) != tail.U32()) {
            out.torn = true;
            break;
        }
        at += 5 + std::size_t(length) + 4;
        Reader r(payload, length);
        if (!started) {
            if (type != kStartEntry || r.U16() != kFormat)
                return false;
            out.sessionPath = r.Path();
            out.names.serialText = r.Text();
            out.names.sessionName = r.Text();
            out.names.instrumentName = r.Text();
            out.names.instrumentLocation = r.Text();
            PcImageLayout &l = out.layout;
            l.pageSize = int(r.U32());
            l.rows = int(r.U8());
            if (l.rows > CPcMemoryImage::kMaxRows)
                return false;
            l.slotBytes = 0;
            for (int j = 0; j < l.rows; ++j) {
                l.widths.push_back(int(r.U8()));
                l.slotBytes += l.widths.back();
            }
            l.slotsPerRecord = int(r.U32());
            l.eventsPerRecord = int(r.U32());
            l.eventMode = r.U8() != 0;
            l.activeLevel = int(r.U8());
            l.step = r.I64();
            l.modelId = int(r.U32());
            l.setupWords = r.Words(256);
            l.configWords = r.Words(256);
            l.rangeWords = r.Words(12);
            if (!r.ok || !ValidLayout(l))
                return false;
            out.sets.rows = l.rows;
            started = true;
            continue;
        }
        if (type == kSetsEntry) {
            const std::uint32_t count = r.U32();
            const std::size_t each = 9 + 4 * std::size_t(out.layout.rows);
            if (!r.ok || r.Left() != std::size_t(count) * each) {
                out.torn = true;
                break;
            }
            std::int32_t raw[CPcMemoryImage::kMaxRows] = {};
            // A time the logger's clock cannot hold ends the journal there, as a torn entry.
            PcSlotStore entry;
            entry.rows = out.layout.rows;
            for (std::uint32_t i = 0; i < count && !out.torn; ++i) {
                const std::int64_t t = r.I64();
                const bool newRun = r.U8() != 0;
                for (int j = 0; j < out.layout.rows; ++j)
                    raw[j] = std::int32_t(r.U32());
                if (t < -kPcTimeLimit || t > kPcTimeLimit)
                    out.torn = true;
                else
                    entry.Add(t, newRun, raw);
            }
            if (out.torn)
                break;
            for (int i = 0; i < entry.Count(); ++i)
                out.sets.Add(entry.times[std::size_t(i)], entry.breaks[std::size_t(i)] != 0,
                             entry.samples.data() + std::size_t(i) * std::size_t(entry.rows));
        } else if (type == kWaveformEntry) {
            out.waveforms.emplace_back(payload, payload + length);
        } else if (type == kPathEntry) {
            const QString s = r.Path();
            if (r.ok)
                out.sessionPath = s;
        }
        // Entries of kinds this program does not know are passed over.
    }
    return started;
}

// ---------------------------------------------------------------------------

QStringList PendingRecordingJournals()
{
    // One reading of the profile for the whole list, however long it is.
    const std::shared_ptr<const CIniFile> file = TsrProfile().Read();
    const QString section = QString::fromLatin1(kProfileSection);
    QStringList out;
    QSet<QString> seen;
    file->ForEachValue(section, [&](const QString &, const QVariant &value) {
        const QString path = value.toString();
        if (!path.isEmpty() && !seen.contains(path)) {
            seen.insert(path);
            out.append(path);
        }
    });
    return out;
}

void RegisterRecordingJournal(const QString &path)
{
    if (path.isEmpty())
        return;
    const QString section = QString::fromLatin1(kProfileSection);
    TsrProfile().Change([&](CIniFile &file) {
        const QStringList entries = file.Keys(section);
        QSet<QString> names;
        for (const QString &entry : entries) {
            if (file.Value(section, entry) == path)
                return false;
            names.insert(entry);
        }
        for (int i = 1;; ++i) {
            const QString entry = QStringLiteral("Journal%1").arg(i);
            if (!names.contains(entry)) {
                file.SetValue(section, entry, path);
                return true;
            }
        }
    });
}

void UnregisterRecordingJournal(const QString &path) { UnregisterRecordingJournals({path}); }

void UnregisterRecordingJournals(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    const QSet<QString> gone(paths.begin(), paths.end());
    const QString section = QString::fromLatin1(kProfileSection);
    TsrProfile().Change([&](CIniFile &file) {
        QSet<QString> entries;
        file.ForEachValue(section, [&](const QString &entry, const QVariant &value) {
            if (gone.contains(value.toString()))
                entries.insert(entry);
        });
        return !entries.isEmpty() && file.RemoveValues(section, entries) > 0;
    });
}

// ---------------------------------------------------------------------------

bool WritePcRecordingFile(const QString &path, SessionFileWriter writer, const PcRecordingNames &names,
                          CPcMemoryImage &image, const std::vector<std::vector<unsigned char>> &waveforms)
{
    if (image.Finish() != PcImageStatus::Ok)
        return false;
    SessionFileRecords r;
    r.pageSize = image.PageSize();
    r.serialText = names.serialText;
    r.sessionName = names.sessionName;
    r.instrumentName = names.instrumentName;
    r.instrumentLocation = names.instrumentLocation;
    r.firmware = names.firmware;
    if (!waveforms.empty() && !BuildWaveformList(image.Layout().modelId, waveforms, r.waveform))
        return false;
    r.configData.assign(image.Image().begin(), image.Image().end());
    // Written whole beside its place, which it then takes by a rename: a link standing where the
    // file goes is neither followed nor replaced.
    struct stat st {};
    if (path.isEmpty() || (::lstat(FileNameToBytes(path).constData(), &st) == 0 && !S_ISREG(st.st_mode)))
        return false;
    CFileReplacement out(path);
    QIODevice *device = out.Device();
    return device && WriteSessionFileTo(*device, writer, r) && out.Commit();
}

CPcRecording::CPcRecording() = default;

CPcRecording::~CPcRecording()
{
    m_journal->Close();
}

void CPcRecording::Reset()
{
    m_recording = false;
    m_image.ClearSlots();
    m_waveforms.clear();
    m_lastStamp = 0;
    m_journaled = 0;
    m_refused = 0;
    m_journalFailed = false;
    m_newRun = true;
    m_cursorRecord = 0;
    m_cursorPoint = 0;
}

CPcRecording::StartResult CPcRecording::Start(const CInstConfig &config, const std::vector<CChannelInfo> &live,
                                              const QString &sessionPath)
{
    if (m_recording)
        return StartResult::AlreadyRecording;
    Reset();
    const double step = live.empty() ? 0.0 : live.front().GetSampleStep();
    m_layoutStatus = m_image.Begin(config, step, sessionPath);
    if (m_layoutStatus != PcImageStatus::Ok)
        return StartResult::LayoutRefused;
    m_sessionPath = sessionPath;
    m_names.serialText = config.GetSerialNumberText();
    m_names.sessionName = config.SessionName;
    m_names.instrumentName = config.InstrumentName;
    m_names.instrumentLocation = config.InstrumentLocation;
    // As the logger's directory gives it: the major version in the high byte.
    const int firmware = config.FirmwareVersion;
    m_names.firmware = firmware ? QString::asprintf("%d.%02d", firmware >> 8, firmware & 0xFF) : QString();
    const QString journal = CPcRecordingJournal::PathFor(sessionPath);
    if (!m_journal->Create(journal, sessionPath, m_names, m_image.Layout())) {
        m_journal->Remove();
        return StartResult::JournalFailed;
    }
    RegisterRecordingJournal(journal);
    // The recording is the live series the chart shows, everything since they were last
    // cleared: what is there already goes into the journal at once.
    m_recording = true;
    TakeNewLiveValues(live);
    return StartResult::Started;
}

void CPcRecording::JournalNewSets()
{
    // After a failed write the sets not yet in the journal go with the next entry.
    m_journalFailed = !m_journal->AppendSets(m_image.Slots(), m_journaled);
    if (!m_journalFailed)
        m_journaled = m_image.Slots().Count();
}

bool CPcRecording::AddLiveSampleSet(CTime start, double fraction, const std::vector<int> &values)
{
    if (!m_recording)
        return false;
    const PcTimeUnits t = PcTimeFromSeries(start, fraction);
    const PcSlotStore &sets = m_image.Slots();
    if (sets.Count() > 0 && t <= sets.times.back()) {
        ++m_refused;
        return false;
    }
    m_image.AddSampleSet(t, m_newRun, values);
    m_newRun = false;
    JournalNewSets();
    return true;
}

int CPcRecording::TakeNewLiveValues(const std::vector<CChannelInfo> &live, bool all)
{
    if (!m_recording || live.empty())
        return 0;
    const CChannelInfo &reference = live.front();
    const int records = reference.GetNumRecords();
    const int rows = m_image.Layout().rows;
    // Fewer records or points than taken already: the series were cleared and began again.
    if ((m_cursorRecord > 0 && records <= m_cursorRecord)
        || (m_cursorRecord < records && reference.GetNumPointsInRecord(m_cursorRecord) < m_cursorPoint)) {
        m_cursorRecord = 0;
        m_cursorPoint = 0;
        m_newRun = true;
    }
    const PcTimeUnits step = m_image.Layout().step;
    std::vector<int> values(std::size_t(rows), kNoValue);
    int taken = 0;
    for (int r = m_cursorRecord; r < records; ++r) {
        const int first = r == m_cursorRecord ? m_cursorPoint : 0;
        int available = reference.GetNumPointsInRecord(r);
        const bool last = r == records - 1;
        if (last && !all) {
            // A record still growing: only the sets every row has reached.
            for (int j = 1; j < rows && j < int(live.size()); ++j) {
                if (live[std::size_t(j)].GetNumRecords() > r)
                    available = std::min(available, live[std::size_t(j)].GetNumPointsInRecord(r));
            }
        }
        if (first == 0)
            m_newRun = true;
        CTime start;
        double fraction = 0.0;
        reference.GetStartTimeOfRecord(start, fraction, r);
        const PcTimeUnits t0 = PcTimeFromSeries(start, fraction);
        const PcSlotStore &sets = m_image.Slots();
        for (int p = first; p < available; ++p) {
            const PcTimeUnits t = t0 + PcTimeUnits(p) * step;
            if (sets.Count() > 0 && t <= sets.times.back()) {
                ++m_refused;
                continue;
            }
            for (int j = 0; j < rows; ++j)
                values[std::size_t(j)] = j < int(live.size()) ? live[std::size_t(j)].GetValueInRecord(p, r) : kNoValue;
            m_image.AddSampleSet(t, m_newRun, values);
            m_newRun = false;
            ++taken;
        }
        if (last) {
            m_cursorRecord = r;
            m_cursorPoint = std::max(first, available);
        }
    }
    if (taken > 0)
        JournalNewSets();
    return taken;
}

void CPcRecording::LiveSeriesCleared()
{
    m_cursorRecord = 0;
    m_cursorPoint = 0;
    m_newRun = true;
}

bool CPcRecording::AddWaveform(const CWaveformData &capture)
{
    if (!m_recording || capture.GetStamp() == m_lastStamp)
        return false;
    m_lastStamp = capture.GetStamp();
    // Every read of the logger's buffer decodes anew: a logger that did not capture again hands
    // back its last capture, which the recording holds already.
    std::vector<unsigned char> block(capture.m_rawBlock.begin(), capture.m_rawBlock.end());
    if (std::find(m_waveforms.begin(), m_waveforms.end(), block) != m_waveforms.end())
        return false;
    m_waveforms.push_back(std::move(block));
    if (!m_journal->AppendWaveform(m_waveforms.back()))
        m_journalFailed = true;
    return true;
}

void CPcRecording::SetRecordFilePath(const QString &path)
{
    if (m_recording && path != m_sessionPath && !MoveJournal(path))
        m_journalFailed = true;
    m_sessionPath = path;
}

bool CPcRecording::MoveJournal(const QString &sessionPath)
{
    // A journal is recovered only into the file its name bears: it goes beside the new file,
    // written anew with everything so far. Until that worked the old one stays in force.
    auto moved = std::make_unique<CPcRecordingJournal>();
    bool ok = moved->Create(CPcRecordingJournal::PathFor(sessionPath), sessionPath, m_names, m_image.Layout())
              && moved->AppendSets(m_image.Slots(), 0);
    for (std::size_t i = 0; ok && i < m_waveforms.size(); ++i)
        ok = moved->AppendWaveform(m_waveforms[i]);
    if (!ok) {
        moved->Remove();
        return false;
    }
    RegisterRecordingJournal(moved->Path());
    const QString old = m_journal->Path();
    m_journal->Remove();
    UnregisterRecordingJournal(old);
    m_journal = std::move(moved);
    m_journaled = m_image.Slots().Count();
    return true;
}

CPcRecording::StopResult CPcRecording::StopAndSave(SessionFileWriter writer)
{
    if (!m_recording)
        return StopResult::NotRecording;
    if (m_image.Slots().Count() == 0) {
        StopWithoutSaving();
        return StopResult::NoData;
    }
    // The file is written whole beside its place and then takes it: a file that vanished
    // meanwhile is simply written anew.
    if (!WritePcRecordingFile(m_sessionPath, writer, m_names, m_image, m_waveforms))
        return StopResult::WriteFailed;
    const QString journal = m_journal->Path();
    m_journal->Remove();
    UnregisterRecordingJournal(journal);
    Reset();
    return StopResult::Saved;
}

void CPcRecording::StopWithoutSaving()
{
    const QString journal = m_journal->Path();
    m_journal->Remove();
    if (!journal.isEmpty())
        UnregisterRecordingJournal(journal);
    Reset();
}

// ---------------------------------------------------------------------------

PcJournalOpen ReadRecoverableJournal(const QString &path, PcRecordingJournalData &out, PcJournalRefusal &why,
                                     const std::atomic<bool> *stop)
{
    out = PcRecordingJournalData();
    why = PcJournalRefusal::None;
    const QByteArray name = FileNameToBytes(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PcJournalOpen::Missing : PcJournalOpen::Unreadable;
    if (!S_ISREG(st.st_mode)) {
        why = PcJournalRefusal::NotAFile;
        return PcJournalOpen::Refused;
    }
    if (st.st_uid != geteuid()) {
        why = PcJournalRefusal::OtherOwner;
        return PcJournalOpen::Refused;
    }
    // What is opened is what was looked at: no link, the same file, still the user's.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) {
            why = PcJournalRefusal::NotAFile;
            return PcJournalOpen::Refused;
        }
        return errno == ENOENT ? PcJournalOpen::Missing : PcJournalOpen::Unreadable;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino
        || opened.st_uid != geteuid()) {
        ::close(fd);
        why = S_ISREG(opened.st_mode) && opened.st_uid != geteuid() ? PcJournalRefusal::OtherOwner : PcJournalRefusal::NotAFile;
        return PcJournalOpen::Refused;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return PcJournalOpen::Unreadable;
    }
    // A long recording's journal is large and its disk may be slow: read in pieces, so a stop
    // is seen soon, and never beyond the bound.
    if (opened.st_size > kMaxRecoverableJournalBytes)
        return PcJournalOpen::Unreadable;
    constexpr qint64 kPiece = 1 << 20;
    QByteArray bytes;
    bytes.reserve(qsizetype(opened.st_size));
    for (;;) {
        if (stop && *stop)
            return PcJournalOpen::Unreadable;
        const qsizetype had = bytes.size();
        const qint64 want = std::min(kPiece, kMaxRecoverableJournalBytes + 1 - had);
        bytes.resize(had + qsizetype(want));
        const qint64 got = file.read(bytes.data() + had, want);
        if (got < 0)
            return PcJournalOpen::Unreadable;
        bytes.resize(had + qsizetype(got));
        if (bytes.size() > kMaxRecoverableJournalBytes)
            return PcJournalOpen::Unreadable;
        if (got == 0)
            break;
    }
    if (!CPcRecordingJournal::Parse(bytes, out))
        return PcJournalOpen::Unreadable;
    // Its own name without ".journal", in its own folder, and nowhere else.
    if (CPcRecordingJournal::PathFor(out.sessionPath) != path) {
        why = PcJournalRefusal::OtherTarget;
        return PcJournalOpen::Refused;
    }
    return PcJournalOpen::Read;
}

namespace {

PcRecoveryInfo InfoOf(const QString &path, const PcRecordingJournalData &data)
{
    PcRecoveryInfo info;
    info.journalPath = path;
    info.sessionPath = data.sessionPath;
    info.names = data.names;
    info.sets = data.sets.Count();
    info.torn = data.torn;
    if (info.sets > 0) {
        double f = 0.0;
        PcTimeToSeries(data.sets.times.front(), info.start, f);
        PcTimeToSeries(data.sets.times.back(), info.end, f);
    }
    return info;
}

} // namespace

PcJournalSurvey SurveyRecordingJournals(const QStringList &journals, const std::atomic<bool> *stop)
{
    PcJournalSurvey survey;
    for (const QString &path : journals) {
        if (stop && *stop)
            break;
        PcRecordingJournalData data;
        PcJournalRefusal why = PcJournalRefusal::None;
        switch (ReadRecoverableJournal(path, data, why, stop)) {
        case PcJournalOpen::Missing: survey.missing.append(path); break;
        case PcJournalOpen::Unreadable: break;
        case PcJournalOpen::Refused:
            survey.found.push_back(InfoOf(path, data));
            survey.found.back().refusal = why;
            break;
        case PcJournalOpen::Read: survey.found.push_back(InfoOf(path, data)); break;
        }
    }
    return survey;
}

int RecoverSurveyedRecordings(IRecordingRecoveryHost &host, QStringList &recovered, const PcJournalSurvey &survey)
{
    int count = 0;
    QStringList done = survey.missing;
    for (const PcRecoveryInfo &found : survey.found) {
        if (found.refusal != PcJournalRefusal::None) {
            host.RecoveryRefused(found);
            done.append(found.journalPath);
            continue;
        }
        const RecoveryChoice choice = host.AskRecovery(found);
        if (choice == RecoveryChoice::Later)
            continue;
        // Read again as it is now: it may have changed while the question was shown.
        PcRecordingJournalData data;
        PcJournalRefusal why = PcJournalRefusal::None;
        const PcJournalOpen state = ReadRecoverableJournal(found.journalPath, data, why);
        if (state == PcJournalOpen::Missing) {
            done.append(found.journalPath);
            continue;
        }
        if (state == PcJournalOpen::Refused) {
            PcRecoveryInfo refused = found;
            refused.refusal = why;
            host.RecoveryRefused(refused);
            done.append(found.journalPath);
            continue;
        }
        if (state != PcJournalOpen::Read)
            continue;
        const PcRecoveryInfo info = InfoOf(found.journalPath, data);
        if (choice == RecoveryChoice::Recover && info.sets > 0) {
            CPcMemoryImage image;
            image.Restore(data.layout);
            for (int i = 0; i < data.sets.Count(); ++i)
                image.AddRawSet(data.sets.times[std::size_t(i)], data.sets.breaks[std::size_t(i)] != 0,
                                data.sets.samples.data() + std::size_t(i) * std::size_t(data.sets.rows));
            if (!WritePcRecordingFile(data.sessionPath, SessionFileWriter::RecordingButton, data.names, image,
                                      data.waveforms)) {
                host.RecoveryFailed(info);
                continue;
            }
            recovered.append(data.sessionPath);
            ++count;
        }
        ::unlink(FileNameToBytes(found.journalPath).constData());
        done.append(found.journalPath);
    }
    UnregisterRecordingJournals(done);
    return count;
}

int RecoverPcRecordings(IRecordingRecoveryHost &host, QStringList &recovered, const QStringList &journals)
{
    return RecoverSurveyedRecordings(host, recovered, SurveyRecordingJournals(journals));
}
