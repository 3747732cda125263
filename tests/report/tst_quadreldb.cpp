// The suite's session database as the writer leaves it, read back with the sqlite3 tool:
// tables and columns, rows, sample blobs, the session's start and span, and what is left on
// disk when an export is cancelled or fails.

#include "SqliteReader.h"
#include "TestSupport.h"

#include "data/InstModelTable.h"
#include "report/QuadrelSession.h"
#include "tests/data/SessionFixtures.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// 2020-09-13 14:26:40 in the tests' time zone (CEST).
constexpr std::int64_t kT0 = 1600000000;

// The wall-clock text sqlite3 makes of a stored date (days since 1899-12-30).
QString DateSql(const QString &column)
{
    // A bare number given to strftime counts as a Julian day, and 2415018.5 is the Julian day of
    // 1899-12-30 00:00. So 44087.5 becomes 2459106.0, which is 2020-09-13 12:00:00. The %Y and %m
    // marks survive a later arg() call, which replaces only % followed by a digit.
    return QStringLiteral("strftime('%Y-%m-%d %H:%M:%S', %1 + 2415018.5)").arg(column);
}

// Gives each test a temporary directory of its own, so the exact directory listings below can't be
// disturbed by files of another test.
class QuadrelDbTest : public AppTest
{
protected:
    QString PathOf(const QString &name) const { return QDir(dir.path()).filePath(name); }
    // Hidden files are listed too, since the unfinished database has a name starting with a dot.
    // Sorting by name makes the result comparable with fixed lists.
    QStringList Files() const
    {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Fills in what most tests don't care about. The duration runs from the first sample to the
    // last, so five samples one second apart go with 4.0, not 5.0. The 2 comes back as
    // ChannelModifier and 0x0000FF as the decimal 255.
    bool Add(CQuadrelSession &db, int channel, std::vector<int> samples, CTime start, double offset,
             double duration, const QString &name = QStringLiteral("V1"))
    {
        return db.AddChannel(channel, name, QStringLiteral("V"), 1, 2, 1, samples, QStringLiteral("info"), 0x0000FF,
                             start, offset, duration, 0.001);
    }
    QTemporaryDir dir;
};

// Each sample takes four bytes, lowest first, with the sign in the top bit of the last byte and
// the magnitude in the other 31 bits.
TEST(QuadrelSampleEncoding, SignMagnitudeLittleEndian)
{
    // -100 has the magnitude 0x64, so it is 64 00 00 80 and not the two's complement 9C FF FF FF.
    // -16777217 has the magnitude 0x01000001; the sign joins the used top byte and makes it 81.
    // The values around 24 bits show that the fourth byte carries magnitude as well.
    const struct {
        int value;
        const char *hex;
    } cases[] = {
        {0, "00000000"},        {100, "64000000"},       {-100, "64000080"},
        {-1, "01000080"},       {8388607, "FFFF7F00"},   {2147483647, "FFFFFF7F"},
        {16777216, "00000001"}, {-16777217, "01000081"},
    };
    for (const auto &c : cases) {
        const int v[] = {c.value};
        EXPECT_EQ(EncodeSamplePoints(v).toHex().toUpper().toStdString(), c.hex) << c.value;
        // The way back is checked with the same value, so a sign handled wrongly in both
        // directions still fails on the hex text above.
        EXPECT_EQ(DecodeSamplePoints(EncodeSamplePoints(v)), std::vector<int>{c.value});
    }
    // No samples give no bytes, and three bytes are too few for one sample, so decoding them gives
    // an empty list.
    EXPECT_TRUE(EncodeSamplePoints(std::span<const int>()).isEmpty());
    EXPECT_TRUE(DecodeSamplePoints(QByteArray("abc")).empty());
}

TEST_F(QuadrelDbTest, OneSessionTablesColumnsRowsAndBlobs)
{
    const QString path = PathOf(QStringLiteral("Q208_12345678.qdb"));
    CQuadrelSession db;
    // 1 stands for success here; the failing templates further down give 3 and 4.
    ASSERT_EQ(db.CreateDatabase(path, QStringLiteral("Informe")), 1);
    // Nothing carries the database's name before it is complete.
    EXPECT_FALSE(QFileInfo::exists(path));
    // The header is filled in while the database is open and reaches the [Sessions] row by the
    // time Close returns. Quotes and a semicolon in the site name would break an SQL statement
    // that took the text in unescaped.
    db.Header().InstrumentID = QStringLiteral("Q208 12345678");
    db.Header().SiteName = QStringLiteral("Planta; 'norte', \"A\"");
    // The leading line break is part of the stored value, which is why the expected row further
    // down continues on a second line.
    db.Header().InstrumentConfig = QStringLiteral("\niParm=100,a\\1b;");
    EXPECT_TRUE(Add(db, 0, {100, -100, -1, 8388607, 2147483647}, CTime(kT0), 0.25, 4.0));
    EXPECT_TRUE(Add(db, 1, {}, CTime(kT0), 0.0, 0.0, QStringLiteral("I1")));
    // Only after Close does the file stand under its final name. The listing that follows has to
    // hold that one file, so neither the temporary nor a journal may remain.
    ASSERT_TRUE(db.Close());
    EXPECT_EQ(Files(), QStringList{QStringLiteral("Q208_12345678.qdb")});
    EXPECT_EQ(db.GetDatabasePath(), path);

    // Columns in exchange order.
    const QStringList sessions = SqliteRows(path, QStringLiteral("SELECT name FROM pragma_table_info('Sessions')"));
    // An ASSERT, because the checks after it index into the list.
    ASSERT_EQ(sessions.size(), 32);
    EXPECT_EQ(sessions.first(), QStringLiteral("SessionNumber"));
    EXPECT_EQ(sessions[4], QStringLiteral("Duration"));
    EXPECT_EQ(sessions.last(), QStringLiteral("InstrumentConfig"));
    EXPECT_EQ(SqliteRows(path, QStringLiteral("SELECT name FROM pragma_table_info('ChannelData')")).join(u','),
              QStringLiteral("SessionNumber,ChannelNumber,ChannelName,ChannelType,StartTime,OffsetTime,"
                             "RecordDuration,SampleMultiplier,NumberOfSamples,SamplePoints,ChannelInfo,TraceColor,"
                             "ChannelUnits,ChannelCode,ChannelModifier,SampleSize"));
    EXPECT_EQ(SqliteRows(path, QStringLiteral("SELECT name FROM pragma_table_info('DataTypes')")).join(u','),
              QStringLiteral("ID,DisplayName,TypeNumber,CodeNumber,ModNumber"));

    // [Sessions]: one row; two channel rows counted from -1; start and span (seconds) cover
    // the first row: 5 samples of 1 s from .25 s on end at 5.25 s, rounded up to 6 s.
    EXPECT_EQ(SqliteRows(path, QStringLiteral("SELECT SessionNumber, StartingChanRecord, EndingChanRecord, %1, "
                                              "Duration, InstrumentID, SiteName, InstrumentConfig FROM Sessions")
                                   .arg(DateSql(QStringLiteral("StartTime"))))
                  .join(u'\n'),
              QStringLiteral("0|0|1|2020-09-13 14:26:40|6.0|Q208 12345678|Planta; 'norte', \"A\"|\n"
                             "iParm=100,a\\1b;"));

    // The blob is read both as hex and by length: hex() shows the bytes, while length() of a blob
    // counts them, 20 for five samples of four bytes.
    const QStringList rows = SqliteRows(
        path, QStringLiteral("SELECT SessionNumber, ChannelNumber, ChannelName, ChannelType, %1, OffsetTime, "
                             "RecordDuration, SampleMultiplier, NumberOfSamples, hex(SamplePoints), "
                             "length(SamplePoints), ChannelInfo, TraceColor, ChannelUnits, ChannelCode, "
                             "ChannelModifier, SampleSize FROM ChannelData ORDER BY rowid")
                  .arg(DateSql(QStringLiteral("StartTime"))));
    ASSERT_EQ(rows.size(), 2);
    // The blob is the five samples in order: 64000000, 64000080, 01000080, FFFF7F00, FFFFFF7F. The
    // closing 4 is SampleSize, the bytes of one sample.
    EXPECT_EQ(rows[0], QStringLiteral("0|0|V1|1|2020-09-13 14:26:40|0.25|4.0|0.001|5|"
                                      "640000006400008001000080FFFF7F00FFFFFF7F|20|info|255|V|1|2|4"));
    // An empty series still gets its row, with an empty blob.
    EXPECT_EQ(rows[1], QStringLiteral("0|1|I1|1|2020-09-13 14:26:40|0.0|0.0|0.001|0||0|info|255|V|1|2|4"));

    // [DataTypes]: the channel-type table in order, ids from 0, modifier -1.
    const QStringList types = SqliteRows(path, QStringLiteral("SELECT ID, DisplayName, TypeNumber, CodeNumber, "
                                                              "ModNumber FROM DataTypes ORDER BY rowid"));
    // Both the table and the constant are compared with the rows, so a type added to one of them
    // alone shows up here. The loop also relies on the sizes being equal when it indexes the
    // table.
    ASSERT_EQ(types.size(), int(ChannelTypeTable.size()));
    ASSERT_EQ(types.size(), kChannelTypeCount);
    for (int i = 0; i < types.size(); ++i) {
        const ChannelTypeNameType &t = ChannelTypeTable[size_t(i)];
        EXPECT_EQ(types[i], QStringLiteral("%1|%2|%3|%4|-1").arg(i).arg(t.displayName).arg(t.typeNumber).arg(t.codeNumber));
    }
}

// Channel numbers may repeat within a database: both sessions bring channels 0 and 1, and rows are
// told apart only by the order in which they were added.
TEST_F(QuadrelDbTest, SeveralSessionsFromFixturesShareOneSessionRow)
{
    // Two recorded sessions of the test builders, one database: the second one's channels
    // follow the first one's under the same [Sessions] row.
    const ConfigStat first = sessionfx::MakeConfigStat(sessionfx::kModel, {1, 1});
    // Not const like the first one, since its series are replaced below.
    ConfigStat second = sessionfx::MakeConfigStat(sessionfx::kModel, {1, 1});
    for (ChannelDataType &ch : second.Channels) {
        // The new series keeps the channel number but changes unit, colour and multiplier, so the
        // rows of the second session can't be mistaken for those of the first.
        ch.Series = CChannelInfo(ch.Series.GetChannelNumber(), 0x00FF00, 1.0, 0.01, QStringLiteral("A"), 1000, -1000);
        // The values added next belong to this record, which starts 60 s after the first session.
        // It is the one that front() returns below.
        ch.Series.AddNewRecord(CTime(kT0 + 60), 0.0);
        for (int v : {-5, 7})
            ch.Series.AddValue(v);
    }
    const QString path = PathOf(QStringLiteral("multi.qdb"));
    CQuadrelSession db;
    ASSERT_EQ(db.CreateDatabase(path, QString()), 1);
    // The cast gives both pointers the same type; a braced list of a const and a non-const pointer
    // has no common element type to deduce.
    for (const ConfigStat *stat : {&first, static_cast<const ConfigStat *>(&second)}) {
        for (const ChannelDataType &ch : stat->Channels) {
            // Only the first record of each series is exported, so each series needs at least one.
            const CChannelRecordInfo &rec = ch.Series.GetRecords().front();
            std::vector<int> values;
            for (const sMINMAXAVG &v : rec.m_values)
                values.push_back(v.Value());
            // n values span n - 1 steps: three values one second apart give 2.0, two give 1.0. The
            // record must hold a value, as size() is unsigned.
            const double duration = double(values.size() - 1) * ch.Series.GetSampleStep();
            ASSERT_TRUE(db.AddChannel(ch.Series.GetChannelNumber(), ch.Name, ch.Series.GetUnit(), 0, 0, 1, values,
                                      QString(), int(ch.Series.GetColor()), rec.m_tStart, rec.m_dFraction, duration,
                                      ch.Series.GetSampleMultiplier()));
        }
    }
    ASSERT_TRUE(db.Close());
    EXPECT_EQ(SqliteValue(path, QStringLiteral("SELECT count(*) FROM Sessions")), QStringLiteral("1"));
    // Start at the first session's start; span to the second's end: 60 s + 2 samples of 1 s.
    EXPECT_EQ(SqliteValue(path, QStringLiteral("SELECT EndingChanRecord, %1, Duration FROM Sessions")
                                    .arg(DateSql(QStringLiteral("StartTime")))),
              QStringLiteral("3|2020-09-13 14:26:40|62.0"));
    // Rows come back in the order of the AddChannel calls. The first session's 10, 20, 30 read 0A,
    // 14, 1E; the second's -5 and 7 read 05000080 and 07000000. Each row keeps its own unit and
    // multiplier even under the shared session.
    EXPECT_EQ(SqliteRows(path, QStringLiteral("SELECT ChannelNumber, ChannelName, ChannelUnits, NumberOfSamples, "
                                              "hex(SamplePoints), SampleMultiplier FROM ChannelData ORDER BY rowid")),
              (QStringList{QStringLiteral("0|V0|V|3|0A000000140000001E000000|0.001"),
                           QStringLiteral("1|V1|V|3|0A000000140000001E000000|0.001"),
                           QStringLiteral("0|V0|A|2|0500008007000000|0.01"),
                           QStringLiteral("1|V1|A|2|0500008007000000|0.01")}));
}

// Session start and span (seconds) after a first row and then a second one.
TEST_F(QuadrelDbTest, SessionTimesCoverEveryRow)
{
    // One channel row to add. Its end is start + offset + duration plus one more step, the step
    // being the duration divided by samples - 1: 3 samples over 2.0 s end after 3 s.
    struct Row {
        std::int64_t start;
        double offset;
        int samples;
        double duration;
    };
    // The session runs from the earliest start to the latest end, rounded up to whole seconds.
    // "earlier row" starts 100 s sooner while the first row still ends at +3, giving 103. "later,
    // no span" ends at 50 + 0.5, giving 51. "later with span" ends at 53, inside the first row's
    // 101, so 101 stays. A single sample of 0.04 s rounds up to 1.
    const struct {
        const char *name;
        Row a, b;
        const char *start;
        double span;
    } cases[] = {
        // first row alone: 3 steps of 1 s
        {"first", {kT0, 0.0, 3, 2.0}, {kT0, 0.0, 3, 2.0}, "14:26:40", 3.0},
        {"same second, longer", {kT0, 0.0, 3, 2.0}, {kT0, 0.0, 11, 10.0}, "14:26:40", 11.0},
        {"earlier row", {kT0, 0.0, 3, 2.0}, {kT0 - 100, 0.0, 3, 2.0}, "14:25:00", 103.0},
        {"earlier and longer", {kT0, 0.0, 3, 2.0}, {kT0 - 10, 0.0, 101, 100.0}, "14:26:30", 101.0},
        {"later, no span", {kT0, 0.0, 3, 2.0}, {kT0 + 50, 0.5, 1, 0.0}, "14:26:40", 51.0},
        // the row's own span no longer replaces the session's
        {"later with span", {kT0, 0.0, 101, 100.0}, {kT0 + 50, 0.0, 3, 2.0}, "14:26:40", 101.0},
        {"later, past the end", {kT0, 0.0, 3, 2.0}, {kT0 + 50, 0.0, 3, 2.0}, "14:26:40", 53.0},
        {"one sample", {kT0, 0.0, 1, 0.04}, {kT0, 0.0, 1, 0.04}, "14:26:40", 1.0},
    };
    int n = 0;
    for (const auto &c : cases) {
        // A file name per case keeps each database free of the one before, as a name already taken
        // would be changed on Close.
        const QString path = PathOf(QStringLiteral("times%1.qdb").arg(n++));
        CQuadrelSession db;
        ASSERT_EQ(db.CreateDatabase(path, QString()), 1) << c.name;
        for (const Row &r : {c.a, c.b})
            ASSERT_TRUE(Add(db, 0, std::vector<int>(size_t(r.samples), 1), CTime(r.start), r.offset, r.duration)) << c.name;
        ASSERT_TRUE(db.Close()) << c.name;
        // Start and span are joined into one text with '|', so a single value is compared. The
        // expected span is formatted with one decimal to match how sqlite3 prints a whole real
        // number, such as 3.0.
        EXPECT_EQ(SqliteValue(path, QStringLiteral("SELECT strftime('%H:%M:%S', StartTime + 2415018.5) || '|' || "
                                                   "Duration FROM Sessions")),
                  QStringLiteral("%1|%2").arg(QLatin1String(c.start)).arg(c.span, 0, 'f', 1))
            << c.name;
    }
}

TEST_F(QuadrelDbTest, NamesAndUnitsKeepFortyNineCharacters)
{
    const QString path = PathOf(QStringLiteral("names.qdb"));
    CQuadrelSession db;
    ASSERT_EQ(db.CreateDatabase(path, QString()), 1);
    // ñ takes two bytes in UTF-8, so 49 of them are 98 bytes; they are kept whole, which shows
    // that the limit counts characters. The 50-character text ends in a different letter, so a cut
    // after 49 leaves only x's.
    const QString n49(49, u'ñ'), n50 = QString(49, u'x') + u'y';
    // The two texts change places in the next row, so name and unit each get one that fits and one
    // that is too long.
    ASSERT_TRUE(db.AddChannel(0, n49, n50, 0, 0, 1, std::vector<int>{1}, QString(), 0, CTime(kT0), 0, 0, 1));
    ASSERT_TRUE(db.AddChannel(1, n50, n49, 0, 0, 1, std::vector<int>{1}, QString(), 0, CTime(kT0), 0, 0, 1));
    ASSERT_TRUE(db.Close());
    // Row one keeps its 49 ñ and has its unit cut to 49 x's, hence 1|49|1. In row two the name is
    // the cut x text and the unit the ñ text, so neither equals its comparison text and both zeros
    // are expected; only the length must be 49 again.
    EXPECT_EQ(SqliteRows(path, QStringLiteral("SELECT ChannelName = '%1', length(ChannelName), ChannelUnits = '%2' "
                                              "FROM ChannelData ORDER BY rowid")
                                   .arg(n49, QString(49, u'x'))),
              (QStringList{QStringLiteral("1|49|1"), QStringLiteral("0|49|0")}));
}

TEST_F(QuadrelDbTest, CloseWithoutChannelRowsStillWritesTheSessionRow)
{
    const QString path = PathOf(QStringLiteral("empty.qdb"));
    CQuadrelSession db;
    ASSERT_EQ(db.CreateDatabase(path, QString()), 1);
    // Header fields are stored even when no channel follows.
    db.Header().Comments = QStringLiteral("sin canales");
    ASSERT_TRUE(db.Close());
    // EndingChanRecord counts from -1, so -1 means no rows. With no row to take a time from,
    // StartTime stays NULL instead of holding a zero date.
    EXPECT_EQ(SqliteValue(path, QStringLiteral("SELECT EndingChanRecord, StartTime IS NULL, Comments FROM Sessions")),
              QStringLiteral("-1|1|sin canales"));
    EXPECT_EQ(SqliteValue(path, QStringLiteral("SELECT count(*) FROM ChannelData")), QStringLiteral("0"));
}

TEST_F(QuadrelDbTest, CancelledOrAbandonedExportLeavesNothingBehind)
{
    const QString path = PathOf(QStringLiteral("cancel.qdb"));
    {
        // The inner block ends the writer's life before the last check, so its destructor is part
        // of what is tested.
        CQuadrelSession db;
        ASSERT_EQ(db.CreateDatabase(path, QString()), 1);
        ASSERT_TRUE(Add(db, 0, {1, 2, 3}, CTime(kT0), 0, 2));
        // Meanwhile only the hidden temporary (and the engine's journal) are there.
        for (const QString &f : Files())
            EXPECT_TRUE(f.startsWith(QLatin1String(".cancel.qdb"))) << f.toStdString();
        // Without this the loop above would pass on an empty directory and prove nothing about the
        // temporary name.
        EXPECT_FALSE(Files().isEmpty());
        // Discard removes the files and leaves the object closed but usable, which the next
        // creation relies on.
        db.Discard();
        EXPECT_TRUE(Files().isEmpty()) << Files().join(u' ').toStdString();
        EXPECT_FALSE(db.IsOpen());
        // A second report after a cancelled one starts afresh and closes whole.
        ASSERT_EQ(db.CreateDatabase(path, QString()), 1);
        ASSERT_TRUE(Add(db, 0, {4}, CTime(kT0), 0, 0));
        // A third creation without Close drops the second's file.
        ASSERT_EQ(db.CreateDatabase(PathOf(QStringLiteral("other.qdb")), QString()), 1);
        ASSERT_TRUE(db.Close());
        EXPECT_EQ(Files(), QStringList{QStringLiteral("other.qdb")});
        // The sample added to the abandoned database must not turn up in the new one.
        EXPECT_EQ(SqliteValue(PathOf(QStringLiteral("other.qdb")), QStringLiteral("SELECT count(*) FROM ChannelData")),
                  QStringLiteral("0"));
        // The writer going with a database still open drops it too.
        ASSERT_EQ(db.CreateDatabase(path, QString()), 1);
    }
    // cancel.qdb never appears, although it was created three times: once discarded, once replaced
    // and once left open. The finished other.qdb is untouched by the writer's end.
    EXPECT_EQ(Files(), QStringList{QStringLiteral("other.qdb")});
}

TEST_F(QuadrelDbTest, ANameTakenMeanwhileGetsTheNextFreeOne)
{
    const QString path = PathOf(QStringLiteral("taken.qdb"));
    CQuadrelSession db;
    ASSERT_EQ(db.CreateDatabase(path, QString()), 1);
    // The name was free when the database was created; this file takes it before Close, the moment
    // at which the name is really needed.
    QFile other(path);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("someone else's");
    other.close();
    ASSERT_TRUE(db.Close());
    // After Close the path may differ from the one asked for, so whoever needs the file has to
    // read it from here. The foreign file keeps its name.
    EXPECT_EQ(db.GetDatabasePath(), PathOf(QStringLiteral("taken_1.qdb")));
    EXPECT_EQ(Files(), (QStringList{QStringLiteral("taken.qdb"), QStringLiteral("taken_1.qdb")}));
}

TEST_F(QuadrelDbTest, RowsTheDatabaseRefusesAreNotCounted)
{
    // A template of the suite's own whose [ChannelData] takes at most two samples a row.
    const QString templ = PathOf(QStringLiteral("strict.tpl"));
    ASSERT_TRUE(CDaoDatabase::CreateTemplate(templ));
    // CREATE TABLE AS with WHERE 0 copies the column names without any rows. The trigger's
    // RAISE(ABORT) fails the one INSERT and undoes it, leaving the rows stored before it in place.
    ASSERT_TRUE(SqliteExec(templ, QStringLiteral("ALTER TABLE ChannelData RENAME TO Old; "
                                                 "CREATE TABLE ChannelData AS SELECT * FROM Old WHERE 0; DROP TABLE Old; "
                                                 "CREATE TRIGGER few BEFORE INSERT ON ChannelData WHEN NEW.NumberOfSamples > 2 "
                                                 "BEGIN SELECT RAISE(ABORT, 'too many'); END;")));
    const QString path = PathOf(QStringLiteral("strict.qdb"));
    CQuadrelSession db;
    // Has to come before CreateDatabase, which builds the new database from the template.
    db.SetTemplateFile(templ);
    ASSERT_EQ(db.CreateDatabase(path, QString()), 1);
    EXPECT_TRUE(Add(db, 0, {1, 2}, CTime(kT0), 0, 1));
    // Five samples trip the trigger. Its start, 1000 s before the other rows, would show in the
    // session's start and span if a refused row were taken into account.
    EXPECT_FALSE(Add(db, 1, {1, 2, 3, 4, 5}, CTime(kT0 - 1000), 0, 4));
    EXPECT_TRUE(Add(db, 2, {3}, CTime(kT0), 0, 0));
    // Refused rows are counted apart, and one of them doesn't keep the database from closing
    // successfully.
    EXPECT_EQ(db.FailedRows(), 1);
    ASSERT_TRUE(db.Close());
    // Two rows stored and counted; the refused row's earlier start did not move the session.
    EXPECT_EQ(SqliteValue(path, QStringLiteral("SELECT EndingChanRecord, %1, Duration FROM Sessions")
                                    .arg(DateSql(QStringLiteral("StartTime")))),
              QStringLiteral("1|2020-09-13 14:26:40|2.0"));
    // Channel 1 is missing without being replaced, and the row after the refused one is stored as
    // usual.
    EXPECT_EQ(SqliteRows(path, QStringLiteral("SELECT ChannelNumber FROM ChannelData ORDER BY rowid")),
              (QStringList{QStringLiteral("0"), QStringLiteral("2")}));
}

TEST_F(QuadrelDbTest, TemplatesOfOtherShapes)
{
    // Without "DataTypes" in RevIndex the list stays as the template has it.
    const QString plain = PathOf(QStringLiteral("plain.tpl"));
    // The second argument leaves "DataTypes" out of RevIndex, while the [DataTypes] table itself
    // is still there and can be counted below.
    ASSERT_TRUE(CDaoDatabase::CreateTemplate(plain, false));
    EXPECT_FALSE(CQuadrelSession::TemplateHasDataTypes(plain));
    ASSERT_TRUE(SqliteExec(plain, QStringLiteral("INSERT INTO RevIndex (Name) VALUES ('datatypes');")));
    EXPECT_FALSE(CQuadrelSession::TemplateHasDataTypes(plain));   // case counts
    {
        CQuadrelSession db;
        db.SetTemplateFile(plain);
        ASSERT_EQ(db.CreateDatabase(PathOf(QStringLiteral("plain.qdb")), QString()), 1);
        ASSERT_TRUE(db.Close());
        EXPECT_EQ(SqliteValue(PathOf(QStringLiteral("plain.qdb")), QStringLiteral("SELECT count(*) FROM DataTypes")),
                  QStringLiteral("0"));
    }
    // A template that already holds a session: its last row is reused, start kept, number
    // copied into the channel rows.
    const QString used = PathOf(QStringLiteral("used.tpl"));
    ASSERT_TRUE(CDaoDatabase::CreateTemplate(used));
    // Two sessions, of which only the later row, number 7, may change. Its 44087.5 is 2020-09-13
    // 12:00:00, and its EndingChanRecord of 4 stands for five channel rows already counted.
    ASSERT_TRUE(SqliteExec(used, QStringLiteral("INSERT INTO Sessions (SessionNumber, StartingChanRecord, "
                                                "EndingChanRecord, StartTime, Duration) VALUES (1, 0, -1, 1.0, 0), "
                                                "(7, 0, 4, 44087.5, 10.0);")));
    {
        CQuadrelSession db;
        db.SetTemplateFile(used);
        ASSERT_EQ(db.CreateDatabase(PathOf(QStringLiteral("used.qdb")), QString()), 1);
        ASSERT_TRUE(Add(db, 3, {1}, CTime(kT0), 0, 0));
        ASSERT_TRUE(db.Close());
        const QString out = PathOf(QStringLiteral("used.qdb"));
        // One row added takes session 7 from 4 to 5. Its start stays at 12:00:00, as the new row
        // begins later, at 14:26:40. Session 1 keeps its -1 and its date: 1.0 is one day after
        // 1899-12-30.
        EXPECT_EQ(SqliteRows(out, QStringLiteral("SELECT SessionNumber, EndingChanRecord, %1 FROM Sessions ORDER BY rowid")
                                      .arg(DateSql(QStringLiteral("StartTime")))),
                  (QStringList{QStringLiteral("1|-1|1899-12-31 00:00:00"), QStringLiteral("7|5|2020-09-13 12:00:00")}));
        EXPECT_EQ(SqliteValue(out, QStringLiteral("SELECT SessionNumber FROM ChannelData")), QStringLiteral("7"));
    }
    // A template without [ChannelData]: 3 and message 6012; a template that cannot be read: 4.
    const QString broken = PathOf(QStringLiteral("broken.tpl"));
    ASSERT_TRUE(CDaoDatabase::CreateTemplate(broken));
    ASSERT_TRUE(SqliteExec(broken, QStringLiteral("DROP TABLE ChannelData;")));
    // The same writer is used for both failures, so a failed creation must leave it ready for
    // another attempt.
    CQuadrelSession db;
    db.SetTemplateFile(broken);
    EXPECT_EQ(db.CreateDatabase(PathOf(QStringLiteral("broken.qdb")), QString()), 3);
    // The message names the database and the cause.
    const QString message = messages.Texts().value(0);
    // value(0) gave an empty text if no message was shown, so this check fails in that case
    // instead of reading past the list.
    EXPECT_TRUE(message.startsWith(QStringLiteral("No se puede crear una base de datos Quadrel\n\n") +
                                   PathOf(QStringLiteral("broken.qdb")) + u'\n'))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("ChannelData"))) << message.toStdString();
    db.SetTemplateFile(PathOf(QStringLiteral("missing.tpl")));
    EXPECT_EQ(db.CreateDatabase(PathOf(QStringLiteral("missing.qdb")), QString()), 4);
    // The filter drops the .tpl files but matches ".qdb" anywhere in a name, so temporaries of the
    // two failed creations would be caught as well.
    const QStringList left = Files().filter(QStringLiteral(".qdb"));
    EXPECT_EQ(left, (QStringList{QStringLiteral("plain.qdb"), QStringLiteral("used.qdb")}));
}

} // namespace
