// A PC recording's journal is a file left behind by a run that died: whatever it holds, reading
// it and rebuilding the recording's memory image from it must stay inside its buffers, refuse
// any layout whose sizes do not fit, and give whole pages.
#include "FuzzSeeds.h"

#include "data/PcRecording.h"
#include "data/PcRecordingImage.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

QTemporaryDir *g_dir = nullptr;

std::uint32_t Crc32(const std::uint8_t *p, std::size_t n)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

// Gives every whole entry its right checksum, so that mutated contents reach the parser
// behind the check instead of all stopping at it.
void FixChecksums(std::vector<std::uint8_t> &b)
{
    std::size_t at = 8;
    while (at + 5 <= b.size()) {
        const std::size_t length = std::size_t(b[at + 1]) << 24 | std::size_t(b[at + 2]) << 16 |
                                   std::size_t(b[at + 3]) << 8 | b[at + 4];
        if (length > b.size() || b.size() - at - 5 < length + 4)
            return;
        const std::uint32_t crc = Crc32(b.data() + at, 5 + length);
        std::uint8_t *tail = b.data() + at + 5 + length;
        tail[0] = std::uint8_t(crc >> 24);
        tail[1] = std::uint8_t(crc >> 16);
        tail[2] = std::uint8_t(crc >> 8);
        tail[3] = std::uint8_t(crc);
        at += 9 + length;
    }
}

PcImageLayout SeedLayout(bool events)
{
    PcImageLayout l;
    l.pageSize = 264;
    l.rows = 2;
    l.widths = {2, 2};
    l.slotBytes = 4;
    l.slotsPerRecord = 8;
    l.eventsPerRecord = 25;
    l.eventMode = events;
    l.activeLevel = 1;
    l.step = 65536;
    l.setupWords.assign(16, 0);
    l.configWords.assign(40, 0);
    l.rangeWords.assign(6, 0);
    l.modelId = events ? 5204 : 5244;
    return l;
}

QByteArray SeedJournal(bool events)
{
    const QString path = g_dir->filePath(QStringLiteral("seed.journal"));
    {
        CPcRecordingJournal journal;
        PcRecordingNames names;
        names.serialText = QStringLiteral("A0012345");
        names.sessionName = QStringLiteral("Sesion");
        journal.Create(path, QStringLiteral("rec.snx"), names, SeedLayout(events));
        PcSlotStore sets;
        sets.rows = 2;
        const PcTimeUnits start = PcTimeUnits(851000000) << 16;
        for (int i = 0; i < 12; ++i) {
            const std::int32_t raw[2] = {events ? i % 2 : 100 + i, events ? (i / 3) % 2 : -i};
            sets.Add(start + PcTimeUnits(i == 7 ? i + 3 : i) * 65536, i == 7, raw);
        }
        journal.AppendSets(sets, 0);
        journal.AppendWaveform({0x14, 0x5A, 0x00, 0x01});
        journal.AppendSessionPath(QStringLiteral("otro.snx"));
    }
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    static QTemporaryDir dir;
    g_dir = &dir;
    TsrWriteFuzzSeeds({SeedJournal(false), SeedJournal(true)});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Inputs of an even length get their checksums made good; odd ones are read as they are.
    std::vector<std::uint8_t> bytes(data, data + size);
    if (size % 2 == 0)
        FixChecksums(bytes);
    const QString path = g_dir->filePath(QStringLiteral("input.journal"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            __builtin_trap();
        f.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
    }
    PcRecordingJournalData journal;
    if (!CPcRecordingJournal::Read(path, journal))
        return 0;
    const PcImageLayout &l = journal.layout;
    if (l.pageSize <= 10 || l.pageSize > CPcMemoryImage::kMaxPageSize || l.rows < 1 || l.rows > CPcMemoryImage::kMaxRows)
        __builtin_trap();
    if (journal.sets.rows != l.rows || journal.sets.samples.size() != std::size_t(journal.sets.Count()) * std::size_t(l.rows))
        __builtin_trap();
    CPcMemoryImage image;
    image.Restore(l);
    for (int i = 0; i < journal.sets.Count(); ++i) {
        const PcTimeUnits t = journal.sets.times[std::size_t(i)];
        if (t < -kPcTimeLimit || t > kPcTimeLimit)
            __builtin_trap();
        CTime start;
        double fraction = 0.0;
        PcTimeToSeries(t, start, fraction);
        image.AddRawSet(t, journal.sets.breaks[std::size_t(i)] != 0,
                        journal.sets.samples.data() + std::size_t(i) * std::size_t(l.rows));
    }
    const PcImageStatus status = image.Finish();
    if (status == PcImageStatus::Ok && image.Image().size() % std::size_t(l.pageSize) != 0)
        __builtin_trap();
    return 0;
}
