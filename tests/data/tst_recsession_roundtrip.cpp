// A session decoded from a memory image, written by each writer, parsed and loaded back.
#include "TestSupport.h"
#include "SessionFixtures.h"

#include "data/DataDecode.h"
#include "data/RecSession.h"
#include "data/SessionExport.h"
#include "data/SnxFile.h"
#include "data/WaveformData.h"
#include "tools/fixtures/MemoryImageBuilder.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

namespace {

constexpr int kBlock = 256;
constexpr unsigned kModelId = 5208;

fixture::DataRecordBlock Ramp(int channels, int sets, std::int32_t seconds, int base)
{
    fixture::DataRecordBlock r;
    r.seconds = seconds;
    r.widths.assign(std::size_t(channels), 2);
    for (int k = 0; k < sets; ++k) {
        std::vector<fixture::SetValue> set;
        for (int c = 0; c < channels; ++c) {
            const int v = base + 10 * c + k;
            set.push_back({v, v, v});
        }
        r.sets.push_back(set);
    }
    return r;
}

// One session of two channels with a names block and two data records; with `terminator`
// the first set holds values whose bytes read 3B 0D 0A 0B.
std::vector<std::uint8_t> SessionImage(bool terminator)
{
    fixture::MemoryImage m(kBlock);
    const fixture::SetupBlock setup = fixture::MakeSetup(kModelId, 0x00BC614E, 2, 10, 32768, 0);
    m.AddHeader(fixture::MakeHeader(setup));
    m.AddNames({"Caldera", "Sotano", "Prueba"});
    fixture::DataRecordBlock first = Ramp(2, 20, 1000, 5);
    if (terminator) {
        first.sets[0][0] = {0x3B0D, 0x3B0D, 0x3B0D};
        first.sets[0][1] = {0x0A0B, 0x0A0B, 0x0A0B};
    }
    m.AddRecord(first);
    m.AddRecord(Ramp(2, 15, 2000, 50));
    return m.Bytes();
}

bool ContainsTerminator(const std::vector<std::uint8_t> &v)
{
    const std::uint8_t t[] = {0x3B, 0x0D, 0x0A};
    return std::search(v.begin(), v.end(), std::begin(t), std::end(t)) != v.end();
}

void ExpectSameSeries(const CChannelInfo &a, const CChannelInfo &b)
{
    EXPECT_EQ(a.GetChannelNumber(), b.GetChannelNumber());
    EXPECT_EQ(a.GetUnit(), b.GetUnit());
    EXPECT_EQ(a.GetUpperLimit(), b.GetUpperLimit());
    EXPECT_EQ(a.GetLowerLimit(), b.GetLowerLimit());
    EXPECT_DOUBLE_EQ(a.GetSampleStep(), b.GetSampleStep());
    EXPECT_DOUBLE_EQ(a.GetSampleMultiplier(), b.GetSampleMultiplier());
    EXPECT_EQ(a.GetPrecisionExp(), b.GetPrecisionExp());
    EXPECT_EQ(a.GetAlarmType(), b.GetAlarmType());
    ASSERT_EQ(a.GetNumRecords(), b.GetNumRecords());
    ASSERT_EQ(a.GetNumDatapoints(), b.GetNumDatapoints());
    for (int r = 0; r < a.GetNumRecords(); ++r) {
        CTime ta, tb;
        double fa = 0.0, fb = 0.0;
        a.GetStartTimeOfRecord(ta, fa, r);
        b.GetStartTimeOfRecord(tb, fb, r);
        EXPECT_EQ(ta.GetTime(), tb.GetTime());
        EXPECT_DOUBLE_EQ(fa, fb);
    }
    for (int p = 0; p < a.GetNumDatapoints(); ++p)
        EXPECT_EQ(a.GetValue(p), b.GetValue(p)) << "point " << p;
}

void ExpectSameSession(CRecSession &a, CRecSession &b, bool names)
{
    ASSERT_TRUE(a.HasSessionData());
    ASSERT_TRUE(b.HasSessionData());
    const CInstConfig &ca = *a.GetConfig();
    const CInstConfig &cb = *b.GetConfig();
    EXPECT_EQ(ca.InstrumentModel, cb.InstrumentModel);
    EXPECT_EQ(ca.SerialNumber, cb.SerialNumber);
    EXPECT_EQ(ca.GetSerialNumberText(), cb.GetSerialNumberText());
    EXPECT_EQ(ca.RecordingMode, cb.RecordingMode);
    EXPECT_EQ(ca.FunctionTable.StorageRateWholePart, cb.FunctionTable.StorageRateWholePart);
    EXPECT_EQ(ca.FunctionTable.StorageRateFractPart, cb.FunctionTable.StorageRateFractPart);
    EXPECT_EQ(ca.FunctionTable.Channels.size(), cb.FunctionTable.Channels.size());
    EXPECT_EQ(ca.InstrumentName, cb.InstrumentName);
    EXPECT_EQ(ca.InstrumentLocation, cb.InstrumentLocation);
    EXPECT_DOUBLE_EQ(a.GetStoragePeriod(), b.GetStoragePeriod());
    EXPECT_EQ(a.GetPageSize(), b.GetPageSize());
    EXPECT_EQ(a.GetSessionData()->Image, b.GetSessionData()->Image);
    if (names) {
        EXPECT_EQ(a.GetSessionData()->Name, b.GetSessionData()->Name);
    }
    const auto &xa = a.GetSessionData()->Channels;
    const auto &xb = b.GetSessionData()->Channels;
    ASSERT_EQ(xa.size(), xb.size());
    for (std::size_t i = 0; i < xa.size(); ++i) {
        EXPECT_EQ(xa[i].FunctionCode, xb[i].FunctionCode);
        EXPECT_EQ(xa[i].FunctionIndex, xb[i].FunctionIndex);
        EXPECT_EQ(xa[i].DataKind, xb[i].DataKind);
        EXPECT_EQ(xa[i].ValueWidth, xb[i].ValueWidth);
        EXPECT_EQ(xa[i].Name, xb[i].Name);
        ExpectSameSeries(xa[i].Series, xb[i].Series);
    }
}

class SessionRoundTrip : public AppTest
{
protected:
    QTemporaryDir dir;

    // A session loaded from the image as the document loads it, with header texts,
    // two captures and a picture.
    void Build(CRecSession &s, bool terminator)
    {
        std::vector<std::uint8_t> image = SessionImage(terminator);
        ASSERT_EQ(s.LoadSessionData(image, {}, kBlock), 1);
        s.GetSessionData()->Name = QStringLiteral("Ensayo de ; y \\ y é");
        s.SetFirmwareText(QStringLiteral("1.07"));
        SessionPropertiesType p;
        for (int i = 0; i < SessionPropertiesType::FieldCount; ++i)
            p.Field(i) = QStringLiteral("texto %1\r\nlínea").arg(i);
        CopySessionPropertiesToHeader(p, s.Header());
        for (int seed : {1, 2}) {
            const std::vector<unsigned char> block = sessionfx::WaveformBlock(2, 64, seed);
            CWaveformData w;
            ASSERT_EQ(w.Decode(block.data(), int(block.size()), short(kModelId)), 1);
            s.AddWaveform(w);
        }
        QFile picture(dir.filePath(QStringLiteral("foto.png")));
        ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
        picture.write(QByteArray("\x89PNG;\r\n\x1A\n;\r\n", 12));
        picture.close();
        s.m_includePicture = true;
        s.SetPicturePath(picture.fileName());
    }

    // Opens the file as the document does.
    int Open(const QString &path, CRecSession &out)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        CSnxFile snx;
        snx.Attach(&f);
        snx.ParseFile();
        if (CheckSessionFileAcceptance(snx) != 0)
            return -2;
        return ReadSessionFileInto(snx, out, true);
    }
};

} // namespace

TEST_F(SessionRoundTrip, ImageDecodesIntoTheSession)
{
    CRecSession s(nullptr);
    Build(s, false);
    ASSERT_EQ(s.GetSessionData()->Channels.size(), 2u);
    EXPECT_EQ(s.GetConfig()->InstrumentModel, kModelId);
    EXPECT_DOUBLE_EQ(s.GetStoragePeriod(), 10.5);
    EXPECT_EQ(s.GetPageSize(), kBlock);
    EXPECT_EQ(s.GetSessionData()->Channels[0].Series.GetNumDatapoints(), 35);
    EXPECT_EQ(s.m_reportLastPoint, 34);
}

TEST_F(SessionRoundTrip, ExportAndLoadGiveTheSameSession)
{
    for (bool terminator : {false, true}) {
        CRecSession s(nullptr);
        Build(s, terminator);
        EXPECT_EQ(ContainsTerminator(s.GetSessionData()->Image), terminator);
        const QString path = dir.filePath(QStringLiteral("export.snx"));
        ASSERT_EQ(s.ExportSessionFile(path), 1);

        CRecSession back(nullptr);
        ASSERT_EQ(Open(path, back), 1) << terminator;
        ExpectSameSession(s, back, true);
        EXPECT_TRUE(back.m_writtenByThisProgram);
        EXPECT_EQ(back.GetFileVersion(), QStringLiteral("1.05.0009"));
        EXPECT_EQ(back.GetFirmwareText(), QStringLiteral("1.07"));
        SessionPropertiesType pa, pb;
        CopyHeaderToSessionProperties(s.Header(), pa);
        CopyHeaderToSessionProperties(back.Header(), pb);
        EXPECT_EQ(pa, pb);
        ASSERT_EQ(back.GetWaveforms().size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(back.GetWaveforms()[i]->m_rawBlock, s.GetWaveforms()[i]->m_rawBlock);
            EXPECT_EQ(back.GetWaveforms()[i]->m_samples, s.GetWaveforms()[i]->m_samples);
        }
        ASSERT_FALSE(back.GetPicturePath().isEmpty());
        EXPECT_TRUE(back.GetPicturePath().endsWith(QStringLiteral(".png")));
        QFile a(s.GetPicturePath()), b(back.GetPicturePath());
        ASSERT_TRUE(a.open(QIODevice::ReadOnly));
        ASSERT_TRUE(b.open(QIODevice::ReadOnly));
        EXPECT_EQ(a.readAll(), b.readAll());
        b.close();
        QFile::remove(back.GetPicturePath());

        // Saved again, the loaded session writes the same file.
        const QString again = dir.filePath(QStringLiteral("again.snx"));
        back.m_includePicture = true;
        back.SetPicturePath(s.GetPicturePath());
        ASSERT_EQ(back.ExportSessionFile(again), 1);
        QFile f1(path), f2(again);
        ASSERT_TRUE(f1.open(QIODevice::ReadOnly));
        ASSERT_TRUE(f2.open(QIODevice::ReadOnly));
        EXPECT_EQ(f1.readAll(), f2.readAll());
    }
}

TEST_F(SessionRoundTrip, EveryWriterSubsetLoadsBack)
{
    struct Case { SessionFileWriter writer; bool names; bool waveforms; };
    const Case cases[] = {
        {SessionFileWriter::Download, false, false},
        {SessionFileWriter::RecordingButton, true, true},
        {SessionFileWriter::RecordingReconfigure, false, true},
    };
    for (const Case &c : cases) {
        CRecSession s(nullptr);
        Build(s, true);
        s.m_includePicture = false;
        SessionFileRecords r;
        ASSERT_TRUE(MakeSessionFileRecords(s, r));
        const QString path = dir.filePath(QStringLiteral("w.snx"));
        ASSERT_TRUE(SaveSessionFile(path, c.writer, r));

        CRecSession back(nullptr);
        ASSERT_EQ(Open(path, back), 1) << int(c.writer);
        ExpectSameSession(s, back, c.names);
        EXPECT_FALSE(back.m_writtenByThisProgram);
        EXPECT_EQ(back.GetWaveforms().size(), c.waveforms ? 2u : 0u);
        EXPECT_TRUE(back.Header().CompanyName.isEmpty());
        EXPECT_TRUE(back.GetPicturePath().isEmpty());
    }
}

TEST_F(SessionRoundTrip, OnlyTheFirstSessionOfAnImageIsTaken)
{
    std::vector<std::uint8_t> image = SessionImage(false);
    {
        fixture::MemoryImage second(kBlock);
        second.AddHeader(fixture::MakeHeader(fixture::MakeSetup(kModelId, 0x00BC614E, 1, 1)));
        second.AddRecord(Ramp(1, 5, 9000, 700));
        image.insert(image.end(), second.Bytes().begin(), second.Bytes().end());
    }
    CRecSession s(nullptr);
    ASSERT_EQ(s.LoadSessionData(image, {}, kBlock), 1);
    ASSERT_EQ(s.GetSessionData()->Channels.size(), 2u);
    EXPECT_EQ(s.GetSessionData()->Channels[0].Series.GetValue(0)[0], 5);
}

TEST_F(SessionRoundTrip, SampleImagesSurviveExport)
{
    int loaded = 0;
    for (const std::vector<std::uint8_t> &sample : fixture::SampleMemoryImages()) {
        for (int block : {64, 256}) {
            std::vector<std::uint8_t> image = sample;
            CRecSession s(nullptr);
            if (s.LoadSessionData(image, {}, block) != 1)
                continue;
            ++loaded;
            const QString path = dir.filePath(QStringLiteral("s.snx"));
            ASSERT_EQ(s.ExportSessionFile(path), 1);
            CRecSession back(nullptr);
            ASSERT_EQ(Open(path, back), 1);
            ExpectSameSession(s, back, true);
        }
    }
    EXPECT_GT(loaded, 0);
}

TEST_F(SessionRoundTrip, PageSizeFallsBackToTheLoadedBlockSize)
{
    // A directory without word 25 would have been written as page size 0 and never opened
    // again; the block size the session was loaded with is written instead.
    CRecSession s(nullptr);
    Build(s, false);
    s.m_includePicture = false;
    s.GetConfig()->IdentityRegs.resize(20);
    EXPECT_EQ(s.GetPageSize(), kBlock);
    const QString path = dir.filePath(QStringLiteral("p.snx"));
    ASSERT_EQ(s.ExportSessionFile(path), 1);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("\r\nPageSize=256;\r\n"));
    f.close();
    CRecSession back(nullptr);
    ASSERT_EQ(Open(path, back), 1);
    EXPECT_EQ(back.GetSessionData()->Channels.size(), 2u);
}
