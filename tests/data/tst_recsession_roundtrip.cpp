// A session decoded from a memory image, written by each writer, parsed and loaded back.
#include "TestSupport.h"
#include "SessionFixtures.h"

#include "data/DataDecode.h"
#include "data/RecSession.h"
#include "data/SessionExport.h"
#include "data/SnxFile.h"
#include "data/WaveformData.h"
#include "tools/fixtures/MemoryImageBuilder.h"

#include "data/ChannelDefTable.h"
#include "data/InstConfig.h"

#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <tuple>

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
    // The image as the save wrote it: with the session's names.
    SessionFileRecords written;
    ASSERT_TRUE(MakeSessionFileRecords(a, written));
    EXPECT_EQ(written.configData, b.GetSessionData()->Image);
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
        // The name is the one shown, as after an edit of the session's properties.
        s.GetConfig()->SessionName = QStringLiteral("Ensayo de ; y \\ y é");
        s.GetSessionData()->Name = s.GetConfig()->SessionName;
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

// Everything of a session that the user can change, as it shows.
struct Edits
{
    QString display, sessionName, instrumentName, location;
    SessionPropertiesType header;
    std::vector<ExceptionLimitType> limits;
    std::vector<std::tuple<int, int, double, double>> alarms;   // per channel row
    std::vector<std::tuple<int, double, double>> seriesAlarms;   // per channel record
    QStringList descriptions;
    int first = 0, last = 0;
    bool included = false, table = false, picture = false;
    bool operator==(const Edits &) const = default;
};

Edits EditsOf(CRecSession &s)
{
    Edits e;
    e.display = s.GetDisplayName();
    const CInstConfig &c = *s.GetConfig();
    // A cleared name shows the instrument's, and the sheet offers that one next time.
    e.sessionName = s.GetShownSessionName();
    e.instrumentName = c.InstrumentName;
    e.location = c.InstrumentLocation;
    CopyHeaderToSessionProperties(s.Header(), e.header);
    e.limits = s.GetExceptionLimits();
    for (const FunctionType &f : c.FunctionTable.Channels)
        e.alarms.emplace_back(f.AlarmType, f.AlarmInclusive, f.HighLimit, f.LowLimit);
    for (const ChannelDataType &ch : s.GetSessionData()->Channels)
        e.seriesAlarms.emplace_back(int(ch.Series.GetAlarmType()), ch.Series.GetUpperAlarmValue(),
                                    ch.Series.GetLowerAlarmValue());
    s.BuildChannelDescription(e.descriptions);
    e.first = s.m_reportFirstPoint;
    e.last = s.m_reportLastPoint;
    e.included = s.m_checked;
    e.table = s.m_includeMeasurementTable;
    e.picture = s.m_includePicture;
    return e;
}

ExceptionLimitType Limit(int type, int inclusive, double upper, double lower, int enabled)
{
    ExceptionLimitType e;
    e.ExceptionType = type;
    e.Inclusive = inclusive;
    e.UpperLimit = upper;
    e.LowerLimit = lower;
    e.Enabled = enabled;
    return e;
}

// The rows as the sheet gives them: each labelled with its channel's definition.
std::vector<ExceptionLimitType> Labelled(CRecSession &s, std::vector<ExceptionLimitType> rows)
{
    CInstConfig &c = *s.GetConfig();
    for (std::size_t k = 0; k < rows.size(); ++k)
        rows[k].Label = GetChannelDefLabel(c.GetChannelDefIndex(c.GetEnabledChannel(int(k))));
    return rows;
}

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
        EXPECT_EQ(ContainsTerminator(s.GetSessionData()->Image.Held()), terminator);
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

TEST_F(SessionRoundTrip, EveryEditComesBackFromTheSavedFile)
{
    struct Case
    {
        const char *what;
        std::function<void(CRecSession &)> edit;
    };
    const Case cases[] = {
        {"session name", [](CRecSession &s) {
             s.GetConfig()->SessionName = QStringLiteral("Nueva; \\ sesión");
             s.GetSessionData()->Name = s.GetConfig()->SessionName;
         }},
        {"name cleared: the instrument's shows", [](CRecSession &s) {
             s.GetConfig()->SessionName.clear();
             s.GetSessionData()->Name.clear();
         }},
        {"instrument and location", [](CRecSession &s) {
             s.SetInstrumentName(QStringLiteral("Registrador B"));
             s.GetConfig()->InstrumentLocation = QStringLiteral("Ático");
         }},
        {"operator and site texts", [](CRecSession &s) {
             SessionPropertiesType p;
             for (int i = 0; i < SessionPropertiesType::FieldCount; ++i)
                 p.Field(i) = QStringLiteral("otro %1;\r\n").arg(i);
             CopySessionPropertiesToHeader(p, s.Header());
         }},
        {"exception levels", [](CRecSession &s) {
             ASSERT_TRUE(s.BuildExceptionSpec(Labelled(s, {Limit(0, 0, 0, 0, 0), Limit(0, 1, 10.5, 0, 1)})));
         }},
        {"exception levels of every kind, every digit", [](CRecSession &s) {
             ASSERT_TRUE(
                 s.BuildExceptionSpec(Labelled(s, {Limit(3, 1, 12.345678901234, -0.1, 1), Limit(1, 0, 7, -2.5e-7, 1)})));
         }},
        {"report range and options", [](CRecSession &s) {
             s.m_reportFirstPoint = 4;
             s.m_reportLastPoint = 30;
             s.m_checked = true;
             s.m_includeMeasurementTable = true;
         }},
        {"empty report range, no picture", [](CRecSession &s) {
             s.m_reportFirstPoint = 7;
             s.m_reportLastPoint = 6;
             s.m_includePicture = false;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CRecSession s(nullptr);
        Build(s, false);
        c.edit(s);
        const Edits before = EditsOf(s);
        const QString path = dir.filePath(QStringLiteral("editada.snx"));
        ASSERT_EQ(s.ExportSessionFile(path), 1);
        CRecSession back(nullptr);
        ASSERT_EQ(Open(path, back), 1);
        EXPECT_TRUE(EditsOf(back) == before);
        EXPECT_EQ(EditsOf(back).display, before.display);
        EXPECT_EQ(EditsOf(back).limits, before.limits);
        EXPECT_EQ(EditsOf(back).alarms, before.alarms);
        EXPECT_EQ(EditsOf(back).descriptions, before.descriptions);
        if (before.picture) {
            QFile a(s.GetPicturePath()), b(back.GetPicturePath());
            ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
            EXPECT_EQ(a.readAll(), b.readAll());
            b.close();
            QFile::remove(back.GetPicturePath());
        }
        // Saved once more unchanged, the file is the same.
        const QString again = dir.filePath(QStringLiteral("otra.snx"));
        back.SetPicturePath(s.GetPicturePath());
        ASSERT_EQ(back.ExportSessionFile(again), 1);
        QFile f1(path), f2(again);
        ASSERT_TRUE(f1.open(QIODevice::ReadOnly) && f2.open(QIODevice::ReadOnly));
        EXPECT_EQ(f1.readAll(), f2.readAll());
    }
}

// Files written before keep opening as they did; only an exported file's own name replaces
// the one the recorded data hold (an earlier save wrote the edited name there and lost it).
TEST_F(SessionRoundTrip, WhichNameAReopenedSessionShows)
{
    struct Case
    {
        SessionFileWriter writer;
        const char *key;
        const char *shown;
    };
    const Case cases[] = {
        {SessionFileWriter::Export, "Renombrada", "Renombrada"},
        {SessionFileWriter::Export, "", "Prueba"},
        {SessionFileWriter::RecordingButton, "Renombrada", "Prueba"},
        {SessionFileWriter::Download, "Renombrada", "Prueba"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(int(c.writer)));
        CRecSession s(nullptr);
        std::vector<std::uint8_t> image = SessionImage(false);
        ASSERT_EQ(s.LoadSessionData(image, {}, kBlock), 1);
        ASSERT_EQ(s.GetDisplayName(), QStringLiteral("Prueba"));
        SessionFileRecords r;
        ASSERT_TRUE(MakeSessionFileRecords(s, r));
        r.sessionName = QString::fromLatin1(c.key);
        const QString path = dir.filePath(QStringLiteral("antes.snx"));
        ASSERT_TRUE(SaveSessionFile(path, c.writer, r));
        CRecSession back(nullptr);
        ASSERT_EQ(Open(path, back), 1);
        EXPECT_EQ(back.GetDisplayName(), QString::fromLatin1(c.shown));
        // Without the edits' records the report covers the whole session.
        EXPECT_EQ(back.m_reportFirstPoint, 0);
        EXPECT_EQ(back.m_reportLastPoint, 34);
        EXPECT_TRUE(back.GetExceptionLimits().empty());
    }
}

TEST_F(SessionRoundTrip, EditRecordsThatDoNotFitTheSessionArePassedOver)
{
    CRecSession s(nullptr);
    Build(s, false);
    s.m_includePicture = false;
    SessionFileRecords r;
    ASSERT_TRUE(MakeSessionFileRecords(s, r));
    const Edits recorded = EditsOf(s);
    const QString path = dir.filePath(QStringLiteral("rara.snx"));
    struct Case
    {
        const char *limits;
        int first, last;
    };
    const Case cases[] = {
        {"0;1;10.5;0;1", 0, 35},                       // one row for two channels; past the end
        {"0;1;10.5;0;1\n0;0;x;0;1", -1, 3},            // a limit that is no number; before the start
        {"0;1;10.5;0;1\n9;0;1;0;1", 5, 3},             // a kind that does not exist; ends before it starts
        {"0;1;10.5;0;1\n0;0;inf;0;1\n0;0;1;0;1", 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limits);
        CSnxFile snx;
        QSaveFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(kSessionProgramLine);
        snx.Attach(&out);
        WriteSessionRecords(snx, SessionFileWriter::Export, r);
        snx.WriteString(QString::fromLatin1(c.limits), QStringLiteral("ExceptionLimits"));
        snx.Detach();
        ASSERT_TRUE(out.commit());
        // The records written first win: the export's own come after these.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        bytes.replace("ReportFirstPoint=0;", "ReportFirstPoint=" + QByteArray::number(c.first) + ";");
        bytes.replace("ReportLastPoint=34;", "ReportLastPoint=" + QByteArray::number(c.last) + ";");
        f.seek(0);
        f.write(bytes);
        f.resize(bytes.size());
        f.close();
        CRecSession back(nullptr);
        ASSERT_EQ(Open(path, back), 1);
        EXPECT_TRUE(EditsOf(back) == recorded);
    }
}

// Readers that take the names from the recorded data alone (the logger's own software, an older
// version of this program) find the saved names there too; unchanged names keep their bytes.
TEST_F(SessionRoundTrip, TheRecordedDataCarryTheSavedNames)
{
    struct Case
    {
        const char *what;
        std::vector<std::uint8_t> image;
        int block;
    };
    fixture::MemoryImage withBlock(512);
    {
        fixture::ConfigBlock config;
        config.sessionName = "Ronda%d";
        config.name = config.nameWide = "Caldera";
        config.location = config.locationWide = "Sotano";
        withBlock.AddHeader(fixture::MakeHeader(fixture::MakeSetup(kModelId, 0x00BC614E, 2, 10), 0x11, &config));
        withBlock.AddRecord(Ramp(2, 20, 1000, 5));
    }
    const Case cases[] = {
        {"names block", SessionImage(false), kBlock},
        {"configuration block", withBlock.Bytes(), 512},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int block = c.block;
        CRecSession s(nullptr);
        std::vector<std::uint8_t> image = c.image;
        ASSERT_EQ(s.LoadSessionData(image, {}, block), 1);
        s.GetDisplayName();
        SessionFileRecords unchanged;
        ASSERT_TRUE(MakeSessionFileRecords(s, unchanged));
        EXPECT_EQ(unchanged.configData, s.GetSessionData()->Image);

        s.GetConfig()->SessionName = QStringLiteral("Ronda nueva");
        s.GetSessionData()->Name = s.GetConfig()->SessionName;
        s.SetInstrumentName(QStringLiteral("Registrador B"));
        s.GetConfig()->InstrumentLocation = QStringLiteral("Ático");
        SessionFileRecords renamed;
        ASSERT_TRUE(MakeSessionFileRecords(s, renamed));
        ASSERT_EQ(renamed.configData.size(), s.GetSessionData()->Image.size());
        CRecSession other(nullptr);
        std::vector<unsigned char> data = renamed.configData;
        ASSERT_EQ(other.LoadSessionData(data, {}, block), 1);
        EXPECT_EQ(other.GetDisplayName(), QStringLiteral("Ronda nueva"));
        EXPECT_EQ(other.GetConfig()->InstrumentName, QStringLiteral("Registrador B"));
        EXPECT_EQ(other.GetConfig()->InstrumentLocation, QStringLiteral("Ático"));
        // Only the names differ: the values are the same.
        ExpectSameSeries(other.GetSessionData()->Channels[0].Series, s.GetSessionData()->Channels[0].Series);
        ExpectSameSeries(other.GetSessionData()->Channels[1].Series, s.GetSessionData()->Channels[1].Series);
    }
}
