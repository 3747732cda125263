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
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <tuple>

namespace {

// Used both to build the memory images and as the block size given to LoadSessionData, so the two
// have to agree. PageSizeFallsBackToTheLoadedBlockSize also expects this number as text,
// "PageSize=256;", and must change with it.
constexpr int kBlock = 256;
constexpr unsigned kModelId = 5208;

// Builds a record whose values can be worked out by hand: a point is base + 10 * channel + set
// index. With base 5, channel 1 in set 3 holds 5 + 10 + 3 = 18. The tests rely on this when they
// expect 5 as the very first value.
fixture::DataRecordBlock Ramp(int channels, int sets, std::int32_t seconds, int base)
{
    fixture::DataRecordBlock r;
    r.seconds = seconds;
    r.widths.assign(std::size_t(channels), 2);
    for (int k = 0; k < sets; ++k) {
        std::vector<fixture::SetValue> set;
        for (int c = 0; c < channels; ++c) {
            const int v = base + 10 * c + k;
            // The three fields of a set value get the same number, so an expectation on the first
            // point does not depend on which of them is looked at.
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
    // The 10 and 32768 are the whole and fractional parts of the storage rate, the fraction
    // counted in 65536ths: 10 + 32768 / 65536 gives the 10.5 that ImageDecodesIntoTheSession
    // expects.
    const fixture::SetupBlock setup = fixture::MakeSetup(kModelId, 0x00BC614E, 2, 10, 32768, 0);
    m.AddHeader(fixture::MakeHeader(setup));
    m.AddNames({"Caldera", "Sotano", "Prueba"});
    fixture::DataRecordBlock first = Ramp(2, 20, 1000, 5);
    if (terminator) {
        // The two channels of a set lie side by side, so 0x3B0D followed by 0x0A0B puts the bytes
        // of ";\r\n" in the middle of the binary data. That is the sequence that closes a text
        // record in the file, and a parser that looked for it inside the data would cut the image
        // short.
        first.sets[0][0] = {0x3B0D, 0x3B0D, 0x3B0D};
        first.sets[0][1] = {0x0A0B, 0x0A0B, 0x0A0B};
    }
    m.AddRecord(first);
    // Adds 15 sets to the 20 of the first record, which makes 35 points for each channel, numbered
    // 0 to 34. Those figures return as the expected point count and as the last point of the
    // report range.
    m.AddRecord(Ramp(2, 15, 2000, 50));
    return m.Bytes();
}

// Searches for 3B 0D 0A, the end of a text record. ExportAndLoadGiveTheSameSession uses it to
// prove that its two images really differ in this respect, so that the harder case cannot quietly
// stop being tested.
bool ContainsTerminator(const std::vector<std::uint8_t> &v)
{
    const std::uint8_t t[] = {0x3B, 0x0D, 0x0A};
    return std::search(v.begin(), v.end(), std::begin(t), std::end(t)) != v.end();
}

// Compares scaling, alarm kind, record starts and points. A failed ASSERT leaves only this
// function, so the caller carries on with its own checks.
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
    // These two counts are asserted, not merely expected, because the loops below take their
    // bounds from a and index b with them.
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

// The order of the arguments matters: a is the session that was saved and b the one read back. The
// expected image is made anew from a, because saving puts edited names into the recorded data, so
// a's own image need not equal b's.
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
    // Switched off for the writers that do not carry the session's own name, Download and
    // RecordingReconfigure in EveryWriterSubsetLoadsBack.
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
    // Made afresh for each test and deleted with its contents afterwards. Pictures restored by an
    // opened session are removed by the tests themselves.
    QTemporaryDir dir;

    // A session loaded from the image as the document loads it, with header texts,
    // two captures and a picture.
    void Build(CRecSession &s, bool terminator)
    {
        // A failed ASSERT in here ends Build but not the test that called it, so later failures in
        // a test may only follow from an earlier one in Build.
        std::vector<std::uint8_t> image = SessionImage(terminator);
        ASSERT_EQ(s.LoadSessionData(image, {}, kBlock), 1);
        // The name is the one shown, as after an edit of the session's properties.
        s.GetConfig()->SessionName = QStringLiteral("Ensayo de ; y \\ y é");
        // The name is held in two places, the configuration and the session data. Edits have to
        // set both, as the tests below do, or the comparison of the loaded session would work on
        // names that disagree.
        s.GetSessionData()->Name = s.GetConfig()->SessionName;
        s.SetFirmwareText(QStringLiteral("1.07"));
        SessionPropertiesType p;
        // Each field gets a different number, so two swapped fields would show, and a line break,
        // so a text that spans lines has to survive the line-based file.
        for (int i = 0; i < SessionPropertiesType::FieldCount; ++i)
            p.Field(i) = QStringLiteral("texto %1\r\nlínea").arg(i);
        CopySessionPropertiesToHeader(p, s.Header());
        // Different seeds give two captures that can be told apart, so a capture lost, repeated or
        // put in the wrong order fails the comparison of the raw blocks.
        for (int seed : {1, 2}) {
            const std::vector<unsigned char> block = sessionfx::WaveformBlock(2, 64, seed);
            CWaveformData w;
            ASSERT_EQ(w.Decode(block.data(), int(block.size()), short(kModelId)), 1);
            s.AddWaveform(w);
        }
        QFile picture(dir.filePath(QStringLiteral("foto.png")));
        ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
        // Twelve bytes that start like a PNG and hold ";\r\n" twice, once in the middle and once
        // at the very end, where a reader that trims or stops at a record end would lose them. The
        // length is given explicitly instead of being taken from the string.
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
        // Declared after the QFile it is attached to, so it is destroyed first. The file also
        // stays open until ReadSessionFileInto has returned.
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
    // The defaulted comparison goes through every field, so a field added here takes part at once;
    // it must then also be filled in EditsOf, or it compares equal without testing anything.
    bool operator==(const Edits &) const = default;
};

// Takes a copy of the values, not references into the session, so a snapshot made before an export
// can be compared with the reopened session later. Limits are compared as exact doubles, without
// tolerance.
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

// Leaves the label untouched; Labelled or AlarmRow supplies it, and the comparisons of rows check
// it too.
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
    // Right after loading, the report range reaches the last of the 35 points, index 34. Other
    // tests use this as the range that an unedited session shows.
    EXPECT_EQ(s.m_reportLastPoint, 34);
}

TEST_F(SessionRoundTrip, ExportAndLoadGiveTheSameSession)
{
    // The first pass has plain data; the second has a record end inside the binary image. The same
    // checks have to hold for both.
    for (bool terminator : {false, true}) {
        CRecSession s(nullptr);
        Build(s, terminator);
        EXPECT_EQ(ContainsTerminator(s.GetSessionData()->Image.Held()), terminator);
        const QString path = dir.filePath(QStringLiteral("export.snx"));
        ASSERT_EQ(s.ExportSessionFile(path), 1);

        CRecSession back(nullptr);
        ASSERT_EQ(Open(path, back), 1) << terminator;
        // Export carries the session's own name, so names are compared as well.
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
        // The loaded session had put the picture into a file of its own, outside the control of
        // the test's directory. It is closed first, because an open file cannot be removed on
        // every platform.
        QFile::remove(back.GetPicturePath());

        // Saved again, the loaded session writes the same file.
        const QString again = dir.filePath(QStringLiteral("again.snx"));
        back.m_includePicture = true;
        // The restored copy has just been deleted, so the second export takes the picture from the
        // original file. Its bytes were found equal above, so the two exports can be compared byte
        // for byte.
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
    // States what each writer is expected to keep: Download keeps neither name nor captures,
    // RecordingButton both, and RecordingReconfigure only the captures. None of the three brings
    // back the header texts or a picture.
    struct Case { SessionFileWriter writer; bool names; bool waveforms; };
    const Case cases[] = {
        {SessionFileWriter::Download, false, false},
        {SessionFileWriter::RecordingButton, true, true},
        {SessionFileWriter::RecordingReconfigure, false, true},
    };
    for (const Case &c : cases) {
        CRecSession s(nullptr);
        // Uses the image with the embedded record end, so each writer, not just the export, has to
        // store binary data in a way that survives it.
        Build(s, true);
        s.m_includePicture = false;
        SessionFileRecords r;
        ASSERT_TRUE(MakeSessionFileRecords(s, r));
        const QString path = dir.filePath(QStringLiteral("w.snx"));
        ASSERT_TRUE(SaveSessionFile(path, c.writer, r));

        CRecSession back(nullptr);
        ASSERT_EQ(Open(path, back), 1) << int(c.writer);
        ExpectSameSession(s, back, c.names);
        // Only a file from the export counts as written by this program; the other three writers
        // must not set the mark.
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
        // The second session differs from the first in what the test looks at: one channel instead
        // of two, and values from 700 instead of 5. Two channels and a first value of 5 therefore
        // show that decoding stopped after the first session.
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
        // Every sample is tried with both block sizes, and a pairing that does not load is passed
        // over, since a sample need not fit both.
        for (int block : {64, 256}) {
            // A fresh copy for each attempt, so what loading with one block size does to the
            // buffer cannot affect the next.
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
    // Guards against an empty pass: without it the test would succeed even if no sample could be
    // loaded at all.
    EXPECT_GT(loaded, 0);
}

TEST_F(SessionRoundTrip, PageSizeFallsBackToTheLoadedBlockSize)
{
    // A directory without word 25 would have been written as page size 0 and never opened
    // again; the block size the session was loaded with is written instead.
    CRecSession s(nullptr);
    Build(s, false);
    s.m_includePicture = false;
    // Leaves words 0 to 19, so the word that normally gives the page size is gone and GetPageSize
    // has to fall back on the 256 given to LoadSessionData.
    s.GetConfig()->IdentityRegs.resize(20);
    EXPECT_EQ(s.GetPageSize(), kBlock);
    const QString path = dir.filePath(QStringLiteral("p.snx"));
    ASSERT_EQ(s.ExportSessionFile(path), 1);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Looks at the file's text itself and not only at the reopened session, with the line ends on
    // both sides so that a longer key or number cannot match.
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
        // Changes a freshly built session in place. An ASSERT inside one of these functions
        // returns from that function only; the loop then goes on with the session as it stands.
        std::function<void(CRecSession &)> edit;
    };
    const Case cases[] = {
        {"session name", [](CRecSession &s) {
             s.GetConfig()->SessionName = QStringLiteral("Nueva; \\ sesión");
             s.GetSessionData()->Name = s.GetConfig()->SessionName;
         }},
        {"name cleared: the instrument's shows", [](CRecSession &s) {
             // Both copies are cleared. The instrument's name then shows in place of the
             // session's, and the reopened session has to show the same.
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
             // The first row is switched off and the second on, so a reader that drops disabled
             // rows would move the second row's limits to the first channel.
             ASSERT_TRUE(s.BuildExceptionSpec(Labelled(s, {Limit(0, 0, 0, 0, 0), Limit(0, 1, 10.5, 0, 1)})));
         }},
        {"exception levels of every kind, every digit", [](CRecSession &s) {
             // -0.1 and 12.345678901234 have no exact binary form and -2.5e-7 is tiny, so limits
             // written with too few digits would not compare equal after reading.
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
             // A range that ends one point before it starts, 6 against 7, stands for an empty
             // report and has to be kept. A larger gap such as 5 to 3 is rejected in
             // EditRecordsThatDoNotFitTheSessionArePassedOver.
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
        // Taken before the export, so if saving itself altered the session, the difference would
        // show against the reopened one.
        const Edits before = EditsOf(s);
        const QString path = dir.filePath(QStringLiteral("editada.snx"));
        ASSERT_EQ(s.ExportSessionFile(path), 1);
        CRecSession back(nullptr);
        ASSERT_EQ(Open(path, back), 1);
        EXPECT_TRUE(EditsOf(back) == before);
        // Repeats parts of the comparison above, because a failure of the whole struct says only
        // that something differs, while these name the field.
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
        // Points back to the original picture because the restored copy has been deleted by now.
        // The switch for including it is left as loaded, since it was itself part of what had to
        // come back.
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
    // The recorded data say "Prueba" in each case. The key replaces that only when the export
    // wrote it and it is not empty; the other writers' key is passed over.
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
        // Changes only the separate name key. The recorded data in r still hold "Prueba", so the
        // two sources disagree and the test shows which one wins.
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
    // The state every reopened file has to show: the recorded alarms and the whole range 0 to 34,
    // since nothing in the added records can be used.
    const Edits recorded = EditsOf(s);
    const QString path = dir.filePath(QStringLiteral("rara.snx"));
    struct Case
    {
        const char *limits;
        int first, last;
    };
    // No row of these can be read (each is named in a message); the ranges do not fit either.
    const Case cases[] = {
        {"", 0, 35},                                   // no rows; past the end
        {"0;0;x;0;1", -1, 3},                          // a limit that is no number; before the start
        {"9;0;1;0;1\n-1;0;1;0;1", 5, 3},               // kinds that do not exist; ends before it starts
        {"0;0;inf;0;1\n;;;;", 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limits);
        CSnxFile snx;
        QSaveFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The file is put together by hand instead of through SaveSessionFile, so that text the
        // program would never produce can be added as an exception record. The program line has to
        // come first, ahead of the records.
        out.write(kSessionProgramLine);
        snx.Attach(&out);
        WriteSessionRecords(snx, SessionFileWriter::Export, r);
        snx.WriteString(QString::fromLatin1(c.limits), QStringLiteral("ExceptionLimits"));
        // The writer lets go of the file before the commit, because QSaveFile moves the finished
        // file to its final name only then and takes no writes afterwards.
        snx.Detach();
        ASSERT_TRUE(out.commit());
        // The records written first win: the export's own come after these.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        // Finds the records by their exact text, so it depends on the session having the untouched
        // range 0 to 34. If the range differed, nothing would be replaced and the case would test
        // nothing.
        bytes.replace("ReportFirstPoint=0;", "ReportFirstPoint=" + QByteArray::number(c.first) + ";");
        bytes.replace("ReportLastPoint=34;", "ReportLastPoint=" + QByteArray::number(c.last) + ";");
        f.seek(0);
        f.write(bytes);
        // Cuts off what is left of the old contents when the new text is shorter. For the range 5
        // to 3, "34" becomes "3" and the file shrinks by one byte; without the cut its old last
        // byte would stay behind.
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
    // The second image keeps its names in a configuration block instead of a names block and uses
    // blocks of 512 bytes, so saved names have to reach both kinds of storage.
    fixture::MemoryImage withBlock(512);
    {
        fixture::ConfigBlock config;
        config.sessionName = "Ronda%d";
        // The instrument name and the location are each held twice, narrow and wide, and both
        // copies start out the same.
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
        // The result is not needed. The call comes first so that the check below also covers a
        // session whose name has already been shown: its image must still be written byte for byte
        // as it was loaded.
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
        // Names are replaced within the space they already have. A change of length would shift
        // the headers and records behind them.
        ASSERT_EQ(renamed.configData.size(), s.GetSessionData()->Image.size());
        CRecSession other(nullptr);
        // Loads the bare image without any session file around it, so the names found can only
        // come from the recorded data.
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

namespace {

// Channel k's row as its recorded alarm gives it, labelled as the sheet labels it.
ExceptionLimitType AlarmRow(CRecSession &s, int k)
{
    CInstConfig &c = *s.GetConfig();
    const int ch = c.GetEnabledChannel(k);
    ChannelAlarmType alarm;
    c.FunctionTable.GetChannelAlarm(ch, alarm);
    // A recorded alarm type of 0 means no alarm, and the others lie one above the row's kind: type
    // 3 becomes kind 2, switched on, while type 0 becomes kind 0, switched off.
    ExceptionLimitType e = Limit(alarm.AlarmType > 0 ? alarm.AlarmType - 1 : 0, alarm.AlarmInclusive, alarm.HighLimit,
                                 alarm.LowLimit, alarm.AlarmType != 0);
    e.Label = GetChannelDefLabel(c.GetChannelDefIndex(ch));
    return e;
}

void ExpectSameRows(const std::vector<ExceptionLimitType> &got, const std::vector<ExceptionLimitType> &want)
{
    // Stops here when the counts differ, because the loop indexes both lists with the length of
    // the first.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got[k].Label, want[k].Label);
        EXPECT_EQ(got[k].ExceptionType, want[k].ExceptionType);
        EXPECT_EQ(got[k].Inclusive, want[k].Inclusive);
        // Bit for bit: every digit comes back.
        EXPECT_EQ(std::memcmp(&got[k].UpperLimit, &want[k].UpperLimit, sizeof(double)), 0) << got[k].UpperLimit;
        // Comparing memory also tells -0.0 from 0.0, which == takes as equal.
        // MixedExceptionRowsSurviveEverySaveAndOpen depends on this for its negative zeros.
        EXPECT_EQ(std::memcmp(&got[k].LowerLimit, &want[k].LowerLimit, sizeof(double)), 0) << got[k].LowerLimit;
        EXPECT_EQ(got[k].Enabled, want[k].Enabled);
    }
}

// Returns "=" followed by the key's raw value, so a key with an empty value gives "=" and an
// absent key gives an empty array. An unreadable file also gives an empty array.
QByteArray KeyBytes(const QString &path, const char *key)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    CSnxFile snx;
    snx.Attach(&f);
    snx.ParseFile();
    const CValueBytes bytes = snx.GetByteSpan(QString::fromLatin1(key));
    const std::span<const unsigned char> v = bytes.Span();
    // Present but empty is told apart from missing.
    QByteArray out("=");
    out.append(reinterpret_cast<const char *>(v.data()), qsizetype(v.size()));
    // The value alone cannot show whether the key exists, so the entries are searched for it
    // before the result is handed out.
    for (const CSnxFile::sInfo &e : snx.GetEntries())
        if (e.key == QLatin1String(key))
            return out;
    return {};
}

} // namespace

// Each row of the exception levels stands for its channel alone: a row switched off on the page
// is a row like the others, a row that cannot be read is named and leaves its channel the
// recorded alarm, and the rows beside it still apply.
TEST_F(SessionRoundTrip, ExceptionRowsAreReadOneByOne)
{
    CRecSession s(nullptr);
    Build(s, false);
    s.m_includePicture = false;
    SessionFileRecords r;
    ASSERT_TRUE(MakeSessionFileRecords(s, r));
    // What a channel falls back to when its row is unreadable or absent while another row can be
    // read.
    const ExceptionLimitType alarm0 = AlarmRow(s, 0), alarm1 = AlarmRow(s, 1);
    auto row = [&](int k, int type, int inclusive, double upper, double lower, int enabled) {
        ExceptionLimitType e = Limit(type, inclusive, upper, lower, enabled);
        e.Label = (k == 0 ? alarm0 : alarm1).Label;
        return e;
    };
    struct Case
    {
        // The fields are kind, inclusive, upper limit, lower limit and enabled. "2;1;12.25;-3.5;1"
        // is therefore row(1, 2, 1, 12.25, -3.5, 1) when it stands on the second line.
        const char *text;
        std::vector<ExceptionLimitType> want;   // empty: the session keeps no rows of its own
        QStringList named;                     // the rows the message names
    };
    // Kinds run from 0 to 3, and -1 is read only in a row that is switched off. Too few or too
    // many fields, a leading space, a limit beyond the range of double such as 1e400, and an
    // enabled value of 2 make a row unreadable. If no row can be read, no list is kept; if one
    // can, the other channel gets its recorded alarm. A line end after the last row does not start
    // another, and an absent row raises no message.
    const Case cases[] = {
        {"-1;0;10.5;-2;0\n2;1;12.25;-3.5;1", {row(0, -1, 0, 10.5, -2, 0), row(1, 2, 1, 12.25, -3.5, 1)}, {}},
        {"0;1;10.5;0;1\r\n-1;1;0.1;-0.2;0", {row(0, 0, 1, 10.5, 0, 1), row(1, -1, 1, 0.1, -0.2, 0)}, {}},
        {"-1;0;10.5;-2;0\n0;;x;0;1", {row(0, -1, 0, 10.5, -2, 0), alarm1}, {"fila 2: 0;;x;0;1"}},
        {"abc\n1;0;7;-2.5;1", {alarm0, row(1, 1, 0, 7, -2.5, 1)}, {"fila 1: abc"}},
        {"1;0;7;-2.5;1;\n1;0;7;-2.5", {}, {"fila 1: 1;0;7;-2.5;1;", "fila 2: 1;0;7;-2.5"}},
        {"-1;0;1;0;1\n 0;0;1;0;1", {}, {"fila 1: -1;0;1;0;1", "fila 2:  0;0;1;0;1"}},
        {"0;0;inf;0;1\n0;0;1e400;0;1", {}, {"fila 1: 0;0;inf;0;1", "fila 2: 0;0;1e400;0;1"}},
        {"4;0;1;0;1\n0;0;1;0;2", {}, {"fila 1: 4;0;1;0;1", "fila 2: 0;0;1;0;2"}},
        {"0;1;10.5;0;1", {row(0, 0, 1, 10.5, 0, 1), alarm1}, {}},
        {"0;1;10.5;0;1\n1;0;7;-2.5;1\n3;0;1;0;1\n",
         {row(0, 0, 1, 10.5, 0, 1), row(1, 1, 0, 7, -2.5, 1)},
         {"fila 3: 3;0;1;0;1 (la sesión no tiene canal para esta fila)"}},
    };
    const QString path = dir.filePath(QStringLiteral("filas.snx"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        CSnxFile snx;
        QSaveFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(kSessionProgramLine);
        snx.Attach(&out);
        WriteSessionRecords(snx, SessionFileWriter::Export, r);
        snx.WriteString(QString::fromLatin1(c.text), QStringLiteral("ExceptionLimits"));
        snx.Detach();
        ASSERT_TRUE(out.commit());
        // The count must cover this case's opening alone, so messages from earlier cases are
        // dropped first.
        messages.Clear();
        CRecSession back(nullptr);
        // Set before the file is read, because the message checked below has to contain this path.
        back.SetSessionName(path);
        ASSERT_EQ(Open(path, back), 1);
        ExpectSameRows(back.GetExceptionLimits(), c.want);
        if (c.named.isEmpty()) {
            EXPECT_EQ(messages.Count(), 0) << messages.Texts().join('|').toStdString();
            continue;
        }
        // However many rows are refused, there is one message; it gives their number and then the
        // text of each.
        ASSERT_EQ(messages.Count(), 1);
        const QString text = messages.Texts().value(0);
        EXPECT_TRUE(text.contains(path)) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral(" %1 filas ").arg(c.named.size()))) << text.toStdString();
        for (const QString &line : c.named)
            EXPECT_TRUE(text.contains(line)) << text.toStdString() << " lacks " << line.toStdString();
    }
}

// A million unreadable rows make one message that names the first few and counts the rest.
TEST_F(SessionRoundTrip, ManyBadExceptionRowsMakeOneShortMessage)
{
    std::string text;
    // Even k adds a row with six fields and odd k a row with two, so no row has the five it needs.
    // Row numbers in messages start at 1, so k = 3 is row 4 and reads "x;y", as expected below.
    for (int k = 0; k < 1000000; ++k)
        text += k % 2 ? "x;y\n" : "1;0;7;-2.5;1;9\n";
    // A view into text without a copy; text has to stay alive and unchanged while the view is in
    // use.
    const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char *>(text.data()), text.size());
    const ExceptionLimitRows rows = ReadExceptionLimitRows(bytes);
    EXPECT_EQ(rows.lines, 1000000u);
    // Memory stays bounded while the counting goes on: rows and texts stop at their limits, yet
    // lines and badCount reach the full million.
    EXPECT_EQ(rows.rows.size(), ExceptionLimitRows::kKeptRows);
    EXPECT_EQ(rows.badCount, 1000000u);
    EXPECT_EQ(rows.badTexts.size(), ExceptionLimitRows::kNamedRows);
    EXPECT_EQ(rows.laterTexts.size(), ExceptionLimitRows::kNamedRows);

    CRecSession s(nullptr);
    Build(s, false);
    s.m_includePicture = false;
    SessionFileRecords r;
    ASSERT_TRUE(MakeSessionFileRecords(s, r));
    const QString path = dir.filePath(QStringLiteral("basura.snx"));
    CSnxFile snx;
    QSaveFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(kSessionProgramLine);
    snx.Attach(&out);
    WriteSessionRecords(snx, SessionFileWriter::Export, r);
    snx.WriteString(QString::fromLatin1(text), QStringLiteral("ExceptionLimits"));
    snx.Detach();
    ASSERT_TRUE(out.commit());
    CRecSession back(nullptr);
    ASSERT_EQ(Open(path, back), 1);
    EXPECT_TRUE(back.GetExceptionLimits().empty());
    ASSERT_EQ(messages.Count(), 1);
    const QString shown = messages.Texts().value(0);
    EXPECT_LT(shown.size(), 1000);
    EXPECT_TRUE(shown.contains(QStringLiteral("fila 4: x;y"))) << shown.toStdString();
    // 1000000 refused rows less the 999995 counted here leaves five that the message names.
    EXPECT_TRUE(shown.contains(QStringLiteral("999995 filas más"))) << shown.toStdString();
}

// Rows of every kind, switched off ones among them, with random limits down to the last bit:
// every save and open gives each field back, and the key's bytes never change.
TEST_F(SessionRoundTrip, MixedExceptionRowsSurviveEverySaveAndOpen)
{
    // A fixed seed, so a cycle that fails gives the same rows again on the next run with the same
    // standard library.
    std::mt19937_64 random(45);
    std::uniform_int_distribution<int> kind(-1, 3), bit(0, 1), exponent(-300, 300);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    for (int cycle = 0; cycle < 200; ++cycle) {
        SCOPED_TRACE(cycle);
        CRecSession s(nullptr);
        Build(s, false);
        s.m_includePicture = false;
        std::vector<ExceptionLimitType> rows;
        for (int k = 0; k < 2; ++k) {
            const int type = kind(random);
            // Dividing the exponent by 10 keeps upper limits within about 2^30, while lower limits
            // go down to and up to about 2^300, so both ordinary and extreme magnitudes are
            // written. Kind -1 is always switched off, since a row of that kind that is switched
            // on cannot be read.
            ExceptionLimitType e = Limit(type, bit(random), std::ldexp(mantissa(random), exponent(random) / 10),
                                         std::ldexp(mantissa(random), exponent(random)), type < 0 ? 0 : bit(random));
            // Cycles 0, 7, 14 and so on use a negative zero, whose sign would be lost if it were
            // written as a plain 0.
            if (cycle % 7 == 0)
                e.LowerLimit = -0.0;
            rows.push_back(e);
        }
        rows = Labelled(s, rows);
        ASSERT_TRUE(s.BuildExceptionSpec(rows));
        QByteArray first;
        // Round 0 exports the edited session; each later round exports the one just opened, so
        // small losses would add up over the five rounds.
        CRecSession *current = &s;
        std::unique_ptr<CRecSession> opened;
        for (int round = 0; round < 5; ++round) {
            const QString path = dir.filePath(QStringLiteral("ronda%1.snx").arg(round));
            ASSERT_EQ(current->ExportSessionFile(&path), 1);
            const QByteArray key = KeyBytes(path, "ExceptionLimits");
            // KeyBytes gives at least "=" for a key that exists, so this fails only if the key was
            // not written or the file could not be read.
            ASSERT_FALSE(key.isEmpty());
            if (round == 0)
                first = key;
            EXPECT_EQ(key, first) << round;
            auto next = std::make_unique<CRecSession>(nullptr);
            ASSERT_EQ(Open(path, *next), 1);
            // Compared with the original rows and not with those of the previous round, so a slow
            // drift cannot pass.
            ExpectSameRows(next->GetExceptionLimits(), rows);
            // This destroys the session that current pointed to in the later rounds, so current
            // has to be moved to the new one straight away.
            opened = std::move(next);
            current = opened.get();
        }
    }
    // None of the 200 * 5 = 1000 openings may complain about a row, as each file was written by
    // the export itself.
    EXPECT_EQ(messages.Count(), 0);
}
