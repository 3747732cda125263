// A PC recording's journal, its recovery at the next start, and the stops of a recording.
#include "TestSupport.h"
#include "PcRecordingSupport.h"

#include "data/WaveformData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "util/FileNameBytes.h"

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pcrec;

namespace {

const CTime kStart = CTime(CInstConfig::LoggerEpoch() + 851'000'000);
const LiveCase kCase{"journal", 5244, {{1, 0}, {1, 1}, {1, 2}}, 0, 32768, 256, 5, {4000}};

class ScriptedHost : public IRecordingRecoveryHost
{
public:
    RecoveryChoice answer = RecoveryChoice::Recover;
    std::vector<PcRecoveryInfo> asked;
    int failed = 0;
    RecoveryChoice AskRecovery(const PcRecoveryInfo &info) override
    {
        asked.push_back(info);
        return answer;
    }
    void RecoveryFailed(const PcRecoveryInfo &) override { ++failed; }
};

class PcRecordingJournalTest : public AppTest
{
protected:
    void SetUp() override
    {
        config = MakeLiveConfig(kCase);
        full = MakeLiveSeries(config, kCase, kStart);
        path = dir.filePath(QStringLiteral("rec.snx"));
        live = full;
        for (CChannelInfo &s : live) {
            s.RemoveAllDataPoints();
            s.AddNewRecord(kStart, 0.0);
        }
    }

    // Gives the live series the next n values of the full ones.
    void Feed(int n)
    {
        for (int k = 0; k < n && fed < full[0].GetNumPointsInRecord(0); ++k, ++fed)
            for (std::size_t c = 0; c < live.size(); ++c)
                live[c].AddValue(full[c].GetValueInRecord(fed, 0));
    }

    // The decoded values of the file against the first `count` live values of each row.
    void ExpectFileHoldsFirst(const QString &file, int count)
    {
        CRecSession session;
        ASSERT_EQ(LoadSessionFile(file, session), 1);
        for (int j = 0; j < 3; ++j) {
            const ChannelDataType *decoded = FindChannel(session, j);
            ASSERT_NE(decoded, nullptr);
            std::vector<Point> expected = Flatten(full[std::size_t(j)]);
            expected.resize(std::size_t(count));
            EXPECT_EQ(Flatten(decoded->Series), expected) << "row " << j;
        }
    }

    QTemporaryDir dir;
    CInstConfig config;
    std::vector<CChannelInfo> full;
    std::vector<CChannelInfo> live;
    QString path;
    int fed = 0;
};

} // namespace

TEST_F(PcRecordingJournalTest, ARecordingNeverStoppedIsRecoveredAtTheNextStart)
{
    {
        CPcRecording recording;
        ASSERT_EQ(recording.Start(config, live, path), CPcRecording::StartResult::Started);
        for (int k = 0; k < 12; ++k) {
            Feed(10);
            recording.TakeNewLiveValues(live);
        }
        EXPECT_EQ(recording.SetCount(), 120);
        // The program goes away with the recording running.
    }
    const QString journal = CPcRecordingJournal::PathFor(path);
    ASSERT_EQ(PendingRecordingJournals(), QStringList{journal});

    ScriptedHost later;
    later.answer = RecoveryChoice::Later;
    QStringList recovered;
    EXPECT_EQ(RecoverPcRecordings(later, recovered), 0);
    ASSERT_EQ(later.asked.size(), 1u);
    EXPECT_EQ(later.asked[0].sessionPath, path);
    EXPECT_EQ(later.asked[0].sets, 120);
    EXPECT_FALSE(later.asked[0].torn);
    EXPECT_EQ(later.asked[0].names.instrumentName, QStringLiteral("Caldera"));
    EXPECT_EQ(PendingRecordingJournals(), QStringList{journal});

    ScriptedHost yes;
    EXPECT_EQ(RecoverPcRecordings(yes, recovered), 1);
    EXPECT_EQ(recovered, QStringList{path});
    EXPECT_FALSE(QFile::exists(journal));
    EXPECT_TRUE(PendingRecordingJournals().isEmpty());
    ExpectFileHoldsFirst(path, 120);
}

// A session file named by bytes that are no UTF-8: the journal goes beside it under the same
// bytes, and the stop and the recovery write that very file.
TEST_F(PcRecordingJournalTest, ANameThatIsNoUtf8KeepsItsBytesForTheFileAndTheJournal)
{
    const QByteArray folder = QFile::encodeName(dir.path()) + "/d\xE9";
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    const auto entries = [&folder] {
        QList<QByteArray> out;
        if (DIR *d = ::opendir(folder.constData())) {
            while (const dirent *e = ::readdir(d))
                if (QByteArray(e->d_name) != "." && QByteArray(e->d_name) != "..")
                    out << QByteArray(e->d_name);
            ::closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const QByteArray file = folder + "/r\xE9" "c.snx";
    path = FileNameFromBytes(file);
    {
        CPcRecording recording;
        ASSERT_EQ(recording.Start(config, live, path), CPcRecording::StartResult::Started);
        Feed(20);
        recording.TakeNewLiveValues(live);
        EXPECT_FALSE(recording.JournalFailed());
        EXPECT_EQ(entries(), QList<QByteArray> {"r\xE9" "c.snx.journal"});
        ASSERT_EQ(recording.StopAndSave(), CPcRecording::StopResult::Saved);
        EXPECT_EQ(entries(), QList<QByteArray> {"r\xE9" "c.snx"});
    }
    ExpectFileHoldsFirst(path, 20);
    ASSERT_EQ(::unlink(file.constData()), 0);

    {
        CPcRecording recording;
        ASSERT_EQ(recording.Start(config, live, path), CPcRecording::StartResult::Started);
        Feed(20);
        recording.TakeNewLiveValues(live);
    }
    EXPECT_EQ(entries(), QList<QByteArray> {"r\xE9" "c.snx.journal"});
    ScriptedHost yes;
    QStringList recovered;
    EXPECT_EQ(RecoverPcRecordings(yes, recovered), 1);
    EXPECT_EQ(yes.failed, 0);
    EXPECT_EQ(entries(), QList<QByteArray> {"r\xE9" "c.snx"});
    ExpectFileHoldsFirst(path, 40);
    RemoveFolderTree(folder);
}

TEST_F(PcRecordingJournalTest, ADiscardedJournalIsDeletedAndWritesNothing)
{
    {
        CPcRecording recording;
        ASSERT_EQ(recording.Start(config, live, path), CPcRecording::StartResult::Started);
        Feed(30);
        recording.TakeNewLiveValues(live);
    }
    ScriptedHost no;
    no.answer = RecoveryChoice::Discard;
    QStringList recovered;
    EXPECT_EQ(RecoverPcRecordings(no, recovered), 0);
    EXPECT_TRUE(recovered.isEmpty());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(QFile::exists(CPcRecordingJournal::PathFor(path)));
    EXPECT_TRUE(PendingRecordingJournals().isEmpty());
}

TEST_F(PcRecordingJournalTest, AHalfWrittenLastEntryIsLeftOut)
{
    {
        CPcRecording recording;
        ASSERT_EQ(recording.Start(config, live, path), CPcRecording::StartResult::Started);
        for (int k = 0; k < 5; ++k) {
            Feed(20);
            recording.TakeNewLiveValues(live);
        }
    }
    const QString journal = CPcRecordingJournal::PathFor(path);
    QFile f(journal);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(f.size() - 7));
    f.close();
    ScriptedHost yes;
    QStringList recovered;
    EXPECT_EQ(RecoverPcRecordings(yes, recovered), 1);
    ASSERT_EQ(yes.asked.size(), 1u);
    EXPECT_TRUE(yes.asked[0].torn);
    EXPECT_EQ(yes.asked[0].sets, 80);
    ExpectFileHoldsFirst(path, 80);
}

TEST_F(PcRecordingJournalTest, AJournalThatIsNotOneIsKeptAndNotAskedAbout)
{
    const QString bogus = dir.filePath(QStringLiteral("x.snx.journal"));
    QFile f(bogus);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("TSRPCREC\x48\xFF\xFF\xFF\xFF", 13);
    f.close();
    RegisterRecordingJournal(bogus);
    ScriptedHost host;
    QStringList recovered;
    EXPECT_EQ(RecoverPcRecordings(host, recovered), 0);
    EXPECT_TRUE(host.asked.empty());
    EXPECT_TRUE(QFile::exists(bogus));
}

TEST_F(PcRecordingJournalTest, AKilledRecordingProcessIsRecovered)
{
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The recording process: records until it is killed, telling how far it got.
        close(pipeFds[0]);
        CPcRecording recording;
        if (recording.Start(config, live, path) != CPcRecording::StartResult::Started)
            _exit(2);
        while (fed < full[0].GetNumPointsInRecord(0)) {
            Feed(7);
            recording.TakeNewLiveValues(live);
            const int sets = recording.SetCount();
            if (write(pipeFds[1], &sets, sizeof sets) != ssize_t(sizeof sets))
                _exit(3);
            usleep(1000);
        }
        _exit(0);
    }
    close(pipeFds[1]);
    int reported = 0;
    int sets = 0;
    while (reported < 300 && read(pipeFds[0], &sets, sizeof sets) == ssize_t(sizeof sets))
        reported = sets;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipeFds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the recording ended by itself";
    ASSERT_GE(reported, 300);

    ScriptedHost yes;
    QStringList recovered;
    ASSERT_EQ(RecoverPcRecordings(yes, recovered), 1);
    ASSERT_EQ(yes.asked.size(), 1u);
    // Everything the process had taken when it reported, perhaps a little more.
    const int kept = yes.asked[0].sets;
    EXPECT_GE(kept, reported);
    EXPECT_LT(kept, full[0].GetNumPointsInRecord(0));
    ExpectFileHoldsFirst(path, kept);
}

TEST_F(PcRecordingJournalTest, TheRecordingHoldsTheLiveSeriesFromBeforeThePressOn)
{
    Feed(25);
    CPcRecording recording;
    ASSERT_EQ(recording.Start(config, live, path), CPcRecording::StartResult::Started);
    // What the chart showed at the press is in the journal at once.
    EXPECT_EQ(recording.SetCount(), 25);
    PcRecordingJournalData journal;
    ASSERT_TRUE(CPcRecordingJournal::Read(CPcRecordingJournal::PathFor(path), journal));
    EXPECT_EQ(journal.sets.Count(), 25);
    EXPECT_EQ(recording.TakeNewLiveValues(live), 0);
    Feed(40);
    EXPECT_EQ(recording.TakeNewLiveValues(live), 40);
    ASSERT_EQ(recording.StopAndSave(), CPcRecording::StopResult::Saved);
    CRecSession session;
    ASSERT_EQ(LoadSessionFile(path, session), 1);
    for (int j = 0; j < 3; ++j) {
        const std::vector<Point> shown = Flatten(live[std::size_t(j)]);
        ASSERT_EQ(shown.size(), 65u);
        EXPECT_EQ(Flatten(FindChannel(session, j)->Series), shown) << "row " << j;
    }
}

TEST_F(PcRecordingJournalTest, LiveSeriesClearedBySettingTheClockLoseNothingRecorded)
{
    CPcRecording recording;
    ASSERT_EQ(recording.Start(config, live, path), CPcRecording::StartResult::Started);
    Feed(30);
    recording.TakeNewLiveValues(live);
    // The clock is set: the live series start again, later.
    const CTime later(kStart.GetTime() + 3600);
    for (CChannelInfo &s : live) {
        s.RemoveAllDataPoints();
        s.AddNewRecord(later, 0.0);
    }
    for (int k = 0; k < 20; ++k)
        for (std::size_t c = 0; c < live.size(); ++c)
            live[c].AddValue(full[c].GetValueInRecord(k, 0));
    EXPECT_EQ(recording.TakeNewLiveValues(live), 20);
    ASSERT_EQ(recording.StopAndSave(), CPcRecording::StopResult::Saved);
    CRecSession session;
    ASSERT_EQ(LoadSessionFile(path, session), 1);
    const CChannelInfo &series = FindChannel(session, 1)->Series;
    ASSERT_EQ(series.GetNumRecords(), 2);
    EXPECT_EQ(series.GetNumPointsInRecord(0), 30);
    EXPECT_EQ(series.GetNumPointsInRecord(1), 20);
    CTime t;
    double f = 0.0;
    series.GetStartTimeOfRecord(t, f, 1);
    EXPECT_EQ(t.GetTime(), later.GetTime());
}

TEST_F(PcRecordingJournalTest, AStopWhoseFileVanishedStillSaves)
{
    QFile created(path);
    ASSERT_TRUE(created.open(QIODevice::WriteOnly));
    created.close();
    CPcRecording recording;
    ASSERT_EQ(recording.Start(config, live, path), CPcRecording::StartResult::Started);
    Feed(50);
    recording.TakeNewLiveValues(live);
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(recording.StopAndSave(), CPcRecording::StopResult::Saved);
    ExpectFileHoldsFirst(path, 50);
}

TEST_F(PcRecordingJournalTest, AFailedWriteKeepsTheRecordingForAnotherTry)
{
    CPcRecording recording;
    ASSERT_EQ(recording.Start(config, live, path), CPcRecording::StartResult::Started);
    Feed(50);
    recording.TakeNewLiveValues(live);
    // Something that is not a file now stands where the session file goes.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("rec.snx")));
    EXPECT_EQ(recording.StopAndSave(), CPcRecording::StopResult::WriteFailed);
    EXPECT_TRUE(recording.IsRecording());
    EXPECT_TRUE(QFile::exists(CPcRecordingJournal::PathFor(path)));
    Feed(10);
    recording.TakeNewLiveValues(live);
    const QString other = dir.filePath(QStringLiteral("other.snx"));
    recording.SetRecordFilePath(other);
    EXPECT_EQ(recording.StopAndSave(), CPcRecording::StopResult::Saved);
    EXPECT_FALSE(recording.IsRecording());
    ExpectFileHoldsFirst(other, 60);
    EXPECT_TRUE(PendingRecordingJournals().isEmpty());
}

TEST_F(PcRecordingJournalTest, StopWithoutSavingLeavesNothingBehind)
{
    CPcRecording recording;
    ASSERT_EQ(recording.Start(config, live, path), CPcRecording::StartResult::Started);
    Feed(50);
    recording.TakeNewLiveValues(live);
    recording.StopWithoutSaving();
    EXPECT_FALSE(recording.IsRecording());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(QFile::exists(CPcRecordingJournal::PathFor(path)));
    EXPECT_TRUE(PendingRecordingJournals().isEmpty());
    EXPECT_EQ(recording.StopAndSave(), CPcRecording::StopResult::NotRecording);
}

TEST_F(PcRecordingJournalTest, RefusedStartsAndEmptyStops)
{
    CPcRecording recording;
    CInstConfig rowless = config;
    rowless.FunctionTable.Channels.clear();
    EXPECT_EQ(recording.Start(rowless, live, path), CPcRecording::StartResult::LayoutRefused);
    EXPECT_EQ(recording.LayoutStatus(), PcImageStatus::NoChannelRows);
    std::vector<CChannelInfo> stepless = live;
    stepless[0].SetSampleStep(0.0);
    EXPECT_EQ(recording.Start(config, stepless, path), CPcRecording::StartResult::LayoutRefused);
    EXPECT_EQ(recording.LayoutStatus(), PcImageStatus::NoStorageStep);
    EXPECT_EQ(recording.Start(config, live, dir.filePath(QStringLiteral("gone/rec.snx"))),
              CPcRecording::StartResult::JournalFailed);
    EXPECT_FALSE(recording.IsRecording());

    ASSERT_EQ(recording.Start(config, live, path), CPcRecording::StartResult::Started);
    EXPECT_EQ(recording.Start(config, live, path), CPcRecording::StartResult::AlreadyRecording);
    EXPECT_EQ(recording.StopAndSave(), CPcRecording::StopResult::NoData);
    EXPECT_FALSE(recording.IsRecording());
    EXPECT_FALSE(QFile::exists(CPcRecordingJournal::PathFor(path)));
}

// A capture joins the recording once: added again, or read again from the logger (a new
// decode of the same capture time and samples), it is not kept twice.
TEST_F(PcRecordingJournalTest, CapturesAreKeptOnceAndTheReconfigureFileHasNoSessionName)
{
    const auto decoded = [this](std::int32_t seconds, int level) {
        fixture::WaveformBlock block;
        block.seconds = seconds;
        block.channels.resize(2);
        for (auto &ch : block.channels)
            ch.samples.assign(16, level);
        const std::vector<std::uint8_t> bytes = block.Build();
        CWaveformData capture;
        EXPECT_EQ(capture.Decode(bytes.data(), int(bytes.size()), short(config.InstrumentModel)), 1);
        return capture;
    };
    CWaveformData capture = decoded(1000, 100);

    CPcRecording recording;
    ASSERT_EQ(recording.Start(config, live, path), CPcRecording::StartResult::Started);
    EXPECT_TRUE(recording.AddWaveform(capture));
    EXPECT_FALSE(recording.AddWaveform(capture));
    const CWaveformData again = decoded(1000, 100);
    ASSERT_NE(again.GetStamp(), capture.GetStamp());
    EXPECT_FALSE(recording.AddWaveform(again)) << "the logger's same capture, read again";
    EXPECT_TRUE(recording.AddWaveform(decoded(1001, 100))) << "a later capture of the same signal";
    EXPECT_TRUE(recording.AddWaveform(decoded(1000, 90))) << "other samples";
    EXPECT_FALSE(recording.AddWaveform(decoded(1001, 100)));
    EXPECT_EQ(recording.WaveformCount(), 3);
    Feed(20);
    recording.TakeNewLiveValues(live);
    ASSERT_EQ(recording.StopAndSave(SessionFileWriter::RecordingReconfigure), CPcRecording::StopResult::Saved);

    CRecSession session;
    CSnxFile parsed;
    ASSERT_EQ(LoadSessionFile(path, session, &parsed), 1);
    QStringList keys;
    for (const CSnxFile::sInfo &e : parsed.GetEntries())
        keys.append(e.key);
    EXPECT_FALSE(keys.contains(QStringLiteral("SessionName")));
    EXPECT_TRUE(keys.contains(QStringLiteral("Waveform")));
    EXPECT_EQ(session.GetWaveforms().size(), 3u);
}

TEST_F(PcRecordingJournalTest, ASetThatDoesNotComeAfterTheLastIsRefused)
{
    CPcRecording recording;
    ASSERT_EQ(recording.Start(config, live, path), CPcRecording::StartResult::Started);
    EXPECT_TRUE(recording.AddLiveSampleSet(kStart, 0.5, {1, 2, 3}));
    EXPECT_TRUE(recording.AddLiveSampleSet(CTime(kStart.GetTime() + 1), 0.0, {4, 5, 6}));
    // The clock went back without the live series being cleared.
    EXPECT_FALSE(recording.AddLiveSampleSet(kStart, 0.5, {7, 8, 9}));
    EXPECT_EQ(recording.RefusedSets(), 1);
    EXPECT_EQ(recording.SetCount(), 2);
    ASSERT_EQ(recording.StopAndSave(), CPcRecording::StopResult::Saved);
    CRecSession session;
    ASSERT_EQ(LoadSessionFile(path, session), 1);
    const std::vector<Point> expected = {{PcTimeFromSeries(kStart, 0.5), 2},
                                         {PcTimeFromSeries(kStart, 0.5) + 32768, 5}};
    EXPECT_EQ(Flatten(FindChannel(session, 1)->Series), expected);
}

using PcRecordingRows = AppTest;

TEST_F(PcRecordingRows, RowsPastTheFourthAreLeftOutAndTheRestRecorded)
{
    QTemporaryDir dir;
    const LiveCase c{"five", 5244, {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}}, 1, 0, 256, 4, {40}};
    CInstConfig config = MakeLiveConfig(c);
    ASSERT_EQ(config.FunctionTable.Channels.size(), 5u);
    const std::vector<CChannelInfo> full = MakeLiveSeries(config, c, kStart);
    CPcMemoryImage image;
    ASSERT_EQ(image.BuildMemoryImage(config, full, dir.filePath(QStringLiteral("five.snx"))), PcImageStatus::Ok);
    EXPECT_EQ(image.Layout().rows, 4);
    std::vector<std::uint8_t> bytes = image.Image();
    CDataDecode decoder;
    ASSERT_EQ(decoder.Decode(bytes, image.PageSize()), CDataDecode::kDecoded);
    ASSERT_EQ(decoder.Sessions().size(), 1u);
    const auto &channels = decoder.Sessions().front()->Channels;
    ASSERT_EQ(channels.size(), 4u);
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(Flatten(channels[std::size_t(j)].Series), Flatten(full[std::size_t(j)])) << j;
}

TEST_F(PcRecordingJournalTest, AJournalCutAnywhereOrWithAByteChangedReadsAsAPrefix)
{
    {
        CPcRecording recording;
        ASSERT_EQ(recording.Start(config, live, path), CPcRecording::StartResult::Started);
        for (int k = 0; k < 4; ++k) {
            Feed(3);
            recording.TakeNewLiveValues(live);
        }
    }
    const QString journal = CPcRecordingJournal::PathFor(path);
    PcRecordingJournalData whole;
    ASSERT_TRUE(CPcRecordingJournal::Read(journal, whole));
    ASSERT_EQ(whole.sets.Count(), 12);
    QFile f(journal);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    f.close();
    const QString copy = dir.filePath(QStringLiteral("copy.journal"));
    auto readBack = [&](const QByteArray &content, PcRecordingJournalData &out) {
        QFile w(copy);
        EXPECT_TRUE(w.open(QIODevice::WriteOnly | QIODevice::Truncate));
        w.write(content);
        w.close();
        return CPcRecordingJournal::Read(copy, out);
    };
    auto isPrefix = [&](const PcRecordingJournalData &d) {
        const int n = d.sets.Count();
        return n <= 12 && std::equal(d.sets.times.begin(), d.sets.times.end(), whole.sets.times.begin())
               && std::equal(d.sets.samples.begin(), d.sets.samples.end(), whole.sets.samples.begin());
    };
    for (int length = 0; length < bytes.size(); ++length) {
        PcRecordingJournalData d;
        if (readBack(bytes.left(length), d)) {
            EXPECT_TRUE(isPrefix(d)) << length;
        }
    }
    for (int at = 0; at < bytes.size(); at += 3) {
        QByteArray changed = bytes;
        changed[at] = char(changed[at] ^ 0x5A);
        PcRecordingJournalData d;
        if (readBack(changed, d)) {
            EXPECT_TRUE(isPrefix(d)) << at;
        }
    }
}

TEST_F(PcRecordingJournalTest, AJournalWriteThatFailsIsMadeGoodByTheNextOne)
{
    const QString journal = CPcRecordingJournal::PathFor(path);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A disk that fills up: the journal may grow by a few bytes only, then room comes back.
        signal(SIGXFSZ, SIG_IGN);
        CPcRecording recording;
        if (recording.Start(config, live, path) != CPcRecording::StartResult::Started)
            _exit(2);
        Feed(10);
        recording.TakeNewLiveValues(live);
        rlimit before {};
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit tight = before;
        tight.rlim_cur = rlim_t(QFileInfo(journal).size() + 20);
        setrlimit(RLIMIT_FSIZE, &tight);
        Feed(30);
        recording.TakeNewLiveValues(live);
        if (!recording.JournalFailed())
            _exit(3);
        setrlimit(RLIMIT_FSIZE, &before);
        Feed(10);
        recording.TakeNewLiveValues(live);
        _exit(recording.JournalFailed() ? 4 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    PcRecordingJournalData data;
    ASSERT_TRUE(CPcRecordingJournal::Read(journal, data));
    EXPECT_FALSE(data.torn);
    ASSERT_EQ(data.sets.Count(), 50);
    ScriptedHost yes;
    QStringList recovered;
    ASSERT_EQ(RecoverPcRecordings(yes, recovered), 1);
    ExpectFileHoldsFirst(path, 50);
}
