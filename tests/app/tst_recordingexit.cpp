// Live recordings to the PC at the end and at the start of the program: exit writes or drops
// each running one as the user answers, and a recording the program died in is recovered at
// the next start and opened.
#include "OpenSessionWait.h"
#include "TestSupport.h"
#include "tests/data/PcRecordingSupport.h"

#include "app/TsxDoc.h"
#include "util/FilePaths.h"
#include "util/ResString.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace pcrec;

namespace {

// The live views: a recording is "written" into a small file, or the write fails.
class RecordingViews : public IInstrumentViews
{
public:
    QString StopRecordingAndWrite(CInstConnected &entry, bool) override
    {
        if (failWrite || !entry.m_pRecSession)
            return QString();
        const QString path = entry.m_pRecSession->GetRecordFilePath();
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("recorded") != 8)
            return QString();
        written.push_back(&entry);
        entry.m_RecordingToPc = 0;
        entry.m_pRecSession.reset();
        return path;
    }
    void DiscardRecording(CInstConnected &entry) override { discarded.push_back(&entry); }
    std::vector<CInstConnected *> written, discarded;
    bool failWrite = false;
};

class RecordingExitTest : public AppTest
{
protected:
    void SetUp() override
    {
        doc.SetInstrumentViews(&views);
        // No download manager and no warning preference: exit still asks.
        doc.m_DownloadingWarningOnProgClose = 0;
    }
    void TearDown() override { doc.SetInstrumentViews(nullptr); }

    CInstConnected *AddRecording(const QString &name)
    {
        CInstConnected *entry = doc.InsertInstrument(doc.NewInstrumentEntry());
        entry->SetInstrumentName(name);
        entry->m_pRecSession = std::make_unique<CRecSession>(&doc);
        entry->m_pRecSession->SetRecordFilePath(profile.Dir() + QStringLiteral("/%1.snx").arg(name));
        entry->m_RecordingToPc = 1;
        doc.AddRealtimeRecordingFile(entry->m_pRecSession->GetRecordFilePath());
        return entry;
    }

    CTsxDoc doc;
    RecordingViews views;
};

} // namespace

TEST_F(RecordingExitTest, EachRunningRecordingIsWrittenOrDroppedAsAnswered)
{
    struct Case
    {
        const char *name;
        std::vector<int> answers;   // 434, then one per recording
        bool failWrite;
        bool closes;
        int written, discarded, stillRunning;
    };
    const Case cases[] = {
        {"not sure", {IDNO}, false, false, 0, 0, 2},
        {"cancelled at the first", {IDYES, IDCANCEL}, false, false, 0, 0, 2},
        {"both written", {IDYES, IDYES, IDYES}, false, true, 2, 0, 0},
        {"written and dropped", {IDYES, IDYES, IDNO}, false, true, 1, 1, 0},
        {"both dropped", {IDYES, IDNO, IDNO}, false, true, 0, 2, 0},
        {"dropped, then cancelled", {IDYES, IDNO, IDCANCEL}, false, false, 0, 1, 1},
        {"a write that fails", {IDYES, IDYES}, true, false, 0, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CInstConnected *a = AddRecording(QStringLiteral("Caldera"));
        CInstConnected *b = AddRecording(QStringLiteral("Turbina"));
        views = RecordingViews();
        views.failWrite = c.failWrite;
        messages.Clear();
        for (int answer : c.answers)
            messages.Answer(answer);
        messages.SetDefaultAnswer(IDCANCEL);

        EXPECT_EQ(doc.CanCloseFrame(nullptr), c.closes);
        ASSERT_GE(messages.Count(), 1);
        EXPECT_EQ(messages.Texts().first(), LoadResString(Str::k434_RegistrandoTiempoReal));
        EXPECT_EQ(messages.Count(), int(c.answers.size()));
        if (messages.Count() > 1) {
            EXPECT_TRUE(messages.Texts().at(1).contains(QStringLiteral("Caldera")));
        }
        EXPECT_EQ(int(views.written.size()), c.written);
        EXPECT_EQ(int(views.discarded.size()), c.discarded);
        EXPECT_EQ(int(a->m_RecordingToPc) + int(b->m_RecordingToPc), c.stillRunning);
        // A recording that goes on keeps its file in use.
        for (CInstConnected *e : {a, b})
            if (e->m_RecordingToPc == 1) {
                EXPECT_TRUE(doc.IsSessionFileInUse(e->m_pRecSession->GetRecordFilePath()));
            }
        doc.RemoveInstrument(a);
        doc.RemoveInstrument(b);
    }
}

TEST_F(RecordingExitTest, AStoppedRecordingLeftInItsEntryAsksNothing)
{
    CInstConnected *entry = AddRecording(QStringLiteral("Caldera"));
    entry->m_RecordingToPc = 0;
    EXPECT_TRUE(doc.CanCloseFrame(nullptr));
    EXPECT_EQ(messages.Count(), 0);
}

namespace {

const CTime kStart = CTime(CInstConfig::LoggerEpoch() + 851'000'000);
const LiveCase kCase{"exit", 5244, {{1, 0}, {1, 1}}, 0, 32768, 256, 5, {3000}};

// A recording process that is killed mid-way; returns the sets it reported taking.
int RecordUntilKilled(const QString &path, int atLeast)
{
    CInstConfig config = MakeLiveConfig(kCase);
    std::vector<CChannelInfo> full = MakeLiveSeries(config, kCase, kStart);
    std::vector<CChannelInfo> live = full;
    for (CChannelInfo &s : live) {
        s.RemoveAllDataPoints();
        s.AddNewRecord(kStart, 0.0);
    }
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        close(fds[0]);
        CPcRecording recording;
        if (recording.Start(config, live, path) != CPcRecording::StartResult::Started)
            _exit(2);
        for (int fed = 0; fed < full[0].GetNumPointsInRecord(0);) {
            for (int k = 0; k < 5 && fed < full[0].GetNumPointsInRecord(0); ++k, ++fed)
                for (std::size_t c = 0; c < live.size(); ++c)
                    live[c].AddValue(full[c].GetValueInRecord(fed, 0));
            recording.TakeNewLiveValues(live);
            const int sets = recording.SetCount();
            if (write(fds[1], &sets, sizeof sets) != ssize_t(sizeof sets))
                _exit(3);
            usleep(1000);
        }
        _exit(0);
    }
    close(fds[1]);
    int reported = 0, sets = 0;
    while (reported < atLeast && read(fds[0], &sets, sizeof sets) == ssize_t(sizeof sets))
        reported = sets;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(fds[0]);
    return WIFSIGNALED(status) ? reported : -1;
}

} // namespace

TEST_F(RecordingExitTest, ARecordingKilledMidWayIsRecoveredAtTheNextStartAndOpened)
{
    const QString path = profile.Dir() + QStringLiteral("/vivo.snx");
    const int reported = RecordUntilKilled(path, 200);
    ASSERT_GE(reported, 200) << "the recording process did not run until killed";
    ASSERT_EQ(PendingRecordingJournals().size(), 1);

    // Later: nothing opened, the journal stays and is asked about again.
    messages.Answer(IDCANCEL);
    EXPECT_EQ(doc.RecoverRecordings(), 0);
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_TRUE(messages.Texts().first().contains(QFileInfo(path).fileName()));
    EXPECT_TRUE(doc.Sessions().empty());
    ASSERT_EQ(PendingRecordingJournals().size(), 1);

    messages.Answer(IDYES);
    EXPECT_EQ(doc.RecoverRecordings(), 1);
    // The recovered file opens in its completion.
    EXPECT_TRUE(OpenSessionsEnded(doc));
    ASSERT_EQ(doc.Sessions().size(), 1u);
    CRecSession &session = *doc.Sessions().begin()->second;
    EXPECT_EQ(QFileInfo(session.GetRecordFilePath()).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
    const ChannelDataType *row0 = FindChannel(session, 0);
    ASSERT_NE(row0, nullptr);
    EXPECT_GE(row0->Series.GetNumDatapoints(), reported);
    EXPECT_EQ(row0->Series.GetStartTime(), kStart);
    EXPECT_TRUE(PendingRecordingJournals().isEmpty());

    // Nothing is left to ask about.
    messages.Clear();
    EXPECT_EQ(doc.RecoverRecordings(), 0);
    EXPECT_EQ(messages.Count(), 0);
}

TEST_F(RecordingExitTest, ADroppedRecoveryLeavesNothing)
{
    const QString path = profile.Dir() + QStringLiteral("/vivo.snx");
    ASSERT_GE(RecordUntilKilled(path, 50), 50);
    messages.Answer(IDNO);
    EXPECT_EQ(doc.RecoverRecordings(), 0);
    EXPECT_TRUE(doc.Sessions().empty());
    EXPECT_TRUE(PendingRecordingJournals().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(CPcRecordingJournal::PathFor(path)));
}

// The recovered session's file became another user's: it is not written over, the message names
// it and why, and the journal stays to be asked about at the next start.
TEST_F(RecordingExitTest, ARecoveryOverAFileOfAnotherUserNamesItAndKeepsTheJournal)
{
    const QString path = profile.Dir() + QStringLiteral("/vivo.snx");
    ASSERT_GE(RecordUntilKilled(path, 50), 50);
    ASSERT_TRUE(PutFileBytes(path, "de otro"));
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    messages.Answer(IDYES);
    EXPECT_EQ(doc.RecoverRecordings(), 0);
    ASSERT_EQ(messages.Count(), 2);
    EXPECT_EQ(messages.Texts()[1], ReplaceRefusalText(path, ReplaceRefusal::OtherOwner));
    EXPECT_EQ(FileBytes(path), "de otro");
    EXPECT_TRUE(doc.Sessions().empty());
    EXPECT_EQ(PendingRecordingJournals(), QStringList{CPcRecordingJournal::PathFor(path)});
}
