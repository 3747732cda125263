// A PC recording in a folder another user can write: its journal is made new or not at all, and
// a journal found at start is recovered only when it is this user's own plain file and only
// into the session file its name bears, never through a link.
#include "OtherUser.h"
#include "TestSupport.h"
#include "PcRecordingSupport.h"

#include "util/AppProfile.h"
#include "util/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <functional>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pcrec;

namespace {

const CTime kStart = CTime(CInstConfig::LoggerEpoch() + 851'000'000);
const LiveCase kCase{"ownfiles", 5244, {{1, 0}, {1, 1}, {1, 2}}, 0, 32768, 256, 5, {400}};
const QByteArray kNotes = "notas de la víctima";

class ScriptedHost : public IRecordingRecoveryHost
{
public:
    RecoveryChoice answer = RecoveryChoice::Recover;
    int asked = 0;
    int failed = 0;
    std::vector<PcRecoveryInfo> refused;
    std::function<void()> whileAsked; // what happens while the question is shown
    RecoveryChoice AskRecovery(const PcRecoveryInfo &) override
    {
        ++asked;
        if (whileAsked)
            whileAsked();
        return answer;
    }
    void RecoveryFailed(const PcRecoveryInfo &) override { ++failed; }
    void RecoveryRefused(const PcRecoveryInfo &info) override { refused.push_back(info); }
};

// What stands at a name, without following it: kind, owner, and the bytes (of a link: its target).
QByteArray Snapshot(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return "<none>";
    QByteArray s = QByteArray::number(st.st_mode & S_IFMT) + ':' + QByteArray::number(st.st_uid) + ':';
    if (S_ISLNK(st.st_mode))
        return s + QFile::encodeName(QFile::symLinkTarget(path));
    return s + FileBytes(path);
}

class PcRecordingOwnFilesTest : public AppTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(shared.IsValid());
        config = MakeLiveConfig(kCase);
        live = MakeLiveSeries(config, kCase, kStart);
        path = shared.File(QStringLiteral("Q208-2024.snx"));
        journal = CPcRecordingJournal::PathFor(path);
        // The victim's own files, in a folder of the victim's that nobody else may enter.
        home = MakePrivateFolder(shared.File(QStringLiteral("victima")));
        ASSERT_FALSE(home.isEmpty());
        notes = home + QStringLiteral("/notes.txt");
        ASSERT_TRUE(PutFileBytes(notes, kNotes));
    }

    // A journal left by a recording that never stopped, for sessionPath.
    void LeaveJournal(const QString &sessionPath)
    {
        CPcRecording recording;
        ASSERT_EQ(recording.Start(config, live, sessionPath), CPcRecording::StartResult::Started);
        ASSERT_GT(recording.SetCount(), 0);
    }

    SharedFolder shared;
    CInstConfig config;
    std::vector<CChannelInfo> live;
    QString path, journal, home, notes;
};

} // namespace

// Whatever the other user put at the journal's name first, a link to the victim's file (or to a
// name not there yet) or a file of their own, is never opened: the recording does not start,
// the link's target and the planted thing stay as they were, nothing is listed for recovery.
TEST_F(PcRecordingOwnFilesTest, AJournalIsMadeNewOrNotAtAll)
{
    struct Case
    {
        const char *what;
        OtherUserStep step;
    };
    const QString unborn = home + QStringLiteral("/nuevo.txt");
    const Case cases[] = {
        {"a link to the victim's file", {OtherUserStep::Symlink, journal, QFile::encodeName(notes)}},
        {"a link to a name not there yet", {OtherUserStep::Symlink, journal, QFile::encodeName(unborn)}},
        {"a file of the other user", {OtherUserStep::WriteFile, journal, "ajeno"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(RunAsOtherUser({c.step}));
        const QByteArray planted = Snapshot(journal);
        CPcRecording recording;
        EXPECT_EQ(recording.Start(config, live, path), CPcRecording::StartResult::JournalFailed);
        EXPECT_FALSE(recording.IsRecording());
        EXPECT_EQ(FileBytes(notes), kNotes);
        EXPECT_FALSE(QFileInfo::exists(unborn));
        EXPECT_EQ(Snapshot(journal), planted) << "left where it is, as it is";
        EXPECT_TRUE(PendingRecordingJournals().isEmpty());
        ASSERT_TRUE(RunAsOtherUser({{OtherUserStep::Unlink, journal, {}}}));
    }
}

// The journals a recovery passes over, each told to the user with its reason and left where it
// is; nothing is asked, and nothing is written anywhere.
TEST_F(PcRecordingOwnFilesTest, ARecoveryWritesOnlyWhereTheRecordingWasMeantToGo)
{
    const QString other = home + QStringLiteral("/other.txt");
    // A journal as the recorder writes it, but for the victim's other file.
    const QString elsewhere = home + QStringLiteral("/other.txt.journal");
    LeaveJournal(other);
    const QByteArray foreignJournal = FileBytes(elsewhere);
    ASSERT_FALSE(foreignJournal.isEmpty());
    ASSERT_TRUE(QFile::remove(elsewhere));
    UnregisterRecordingJournal(elsewhere);
    ASSERT_TRUE(PutFileBytes(other, kNotes));

    struct Case
    {
        const char *what;
        std::function<void()> plant;
        PcJournalRefusal why;
    };
    const Case cases[] = {
        {"the other user's journal in the place of the user's",
         [&] {
             LeaveJournal(path);
             ASSERT_TRUE(RunAsOtherUser({{OtherUserStep::Unlink, journal, {}}, {OtherUserStep::WriteFile, journal, foreignJournal}}));
         },
         PcJournalRefusal::OtherOwner},
        {"a link to a journal of the user's own for another file",
         [&] {
             LeaveJournal(path);
             ASSERT_TRUE(PutFileBytes(elsewhere, foreignJournal));
             ASSERT_TRUE(RunAsOtherUser({{OtherUserStep::Unlink, journal, {}}, {OtherUserStep::Symlink, journal, QFile::encodeName(elsewhere)}}));
         },
         PcJournalRefusal::NotAFile},
        {"the user's own journal, renamed",
         [&] {
             RegisterRecordingJournal(journal);
             ASSERT_TRUE(PutFileBytes(journal, foreignJournal));
         },
         PcJournalRefusal::OtherTarget},
        {"the user's own journal whose last entry moves the file elsewhere",
         [&] {
             CPcRecordingJournal moved;
             PcRecordingJournalData data;
             ASSERT_TRUE(CPcRecordingJournal::Parse(foreignJournal, data));
             ASSERT_TRUE(moved.Create(journal, path, data.names, data.layout));
             ASSERT_TRUE(moved.AppendSets(data.sets, 0));
             ASSERT_TRUE(moved.AppendSessionPath(other));
             RegisterRecordingJournal(journal);
         },
         PcJournalRefusal::OtherTarget},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        ASSERT_EQ(PendingRecordingJournals(), QStringList{journal});
        const QByteArray planted = Snapshot(journal);
        ScriptedHost host;
        QStringList recovered;
        EXPECT_EQ(RecoverPcRecordings(host, recovered), 0);
        EXPECT_EQ(host.asked, 0);
        ASSERT_EQ(host.refused.size(), 1u);
        EXPECT_EQ(host.refused[0].journalPath, journal);
        EXPECT_EQ(host.refused[0].refusal, c.why);
        EXPECT_TRUE(recovered.isEmpty());
        EXPECT_EQ(FileBytes(other), kNotes);
        EXPECT_EQ(FileBytes(notes), kNotes);
        EXPECT_FALSE(QFileInfo::exists(path) && QFileInfo(path).size() > 0) << "no session written";
        EXPECT_EQ(Snapshot(journal), planted) << "left where it is";
        EXPECT_TRUE(PendingRecordingJournals().isEmpty()) << "told once, not asked again";
        QFile::remove(journal);
        QFile::remove(elsewhere);
        QFile::remove(path);
    }
}

// A link the other user put where the session file goes: the recovered session is not written
// through it, the victim's file stays as it was, and the journal stays for another try.
TEST_F(PcRecordingOwnFilesTest, ARecoveredSessionIsNeverWrittenThroughALink)
{
    LeaveJournal(path);
    ASSERT_TRUE(RunAsOtherUser({{OtherUserStep::Symlink, path, QFile::encodeName(notes)}}));
    const QByteArray kept = FileBytes(journal);
    ScriptedHost host;
    QStringList recovered;
    EXPECT_EQ(RecoverPcRecordings(host, recovered), 0);
    EXPECT_EQ(host.asked, 1);
    EXPECT_EQ(host.failed, 1);
    EXPECT_EQ(FileBytes(notes), kNotes);
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_EQ(FileBytes(journal), kept);
    EXPECT_EQ(PendingRecordingJournals(), QStringList{journal});
    // Once the link is gone the same journal is recovered.
    ASSERT_TRUE(RunAsOtherUser({{OtherUserStep::Unlink, path, {}}}));
    EXPECT_EQ(RecoverPcRecordings(host, recovered), 1);
    EXPECT_EQ(recovered, QStringList{path});
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_GT(QFileInfo(path).size(), 0);
}

// The file the recording goes to changes while it runs (a stop that failed, tried to another
// path): the journal goes beside the new file, so that a recovery still writes where the
// recording now goes.
TEST_F(PcRecordingOwnFilesTest, TheJournalFollowsTheRecordingsNewFile)
{
    const QString moved = shared.File(QStringLiteral("otro.snx"));
    {
        CPcRecording recording;
        ASSERT_EQ(recording.Start(config, live, path), CPcRecording::StartResult::Started);
        recording.SetRecordFilePath(moved);
        EXPECT_FALSE(recording.JournalFailed());
        EXPECT_EQ(recording.JournalPath(), CPcRecordingJournal::PathFor(moved));
    }
    EXPECT_FALSE(QFileInfo::exists(journal));
    EXPECT_EQ(PendingRecordingJournals(), QStringList{CPcRecordingJournal::PathFor(moved)});
    ScriptedHost host;
    QStringList recovered;
    EXPECT_EQ(RecoverPcRecordings(host, recovered), 1);
    EXPECT_TRUE(host.refused.empty());
    EXPECT_EQ(recovered, QStringList{moved});
}

// Many entries naming journals that are gone go in one write of the profile.
TEST_F(PcRecordingOwnFilesTest, MissingJournalsLeaveTheListInOneWrite)
{
    QStringList gone;
    const QString section = QStringLiteral("PcRecordings");
    TsrProfile().Change([&](CIniFile &file) {
        for (int i = 1; i <= 300; ++i) {
            gone << shared.File(QStringLiteral("ido/%1.snx.journal").arg(i));
            file.SetValue(section, QStringLiteral("Journal%1").arg(i), gone.back());
        }
        return true;
    });
    gone.sort();
    QStringList listed = PendingRecordingJournals();
    listed.sort();
    ASSERT_TRUE(listed == gone);
    // Every write of the profile is made under its lock file, made anew for it.
    const QFileInfo profileFile(TsrProfile().FilePath(CAppProfile::Which::Own));
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(profileFile.absolutePath()).constData(), IN_CREATE), 0);
    ScriptedHost host;
    QStringList recovered;
    const PcJournalSurvey survey = SurveyRecordingJournals(PendingRecordingJournals());
    QStringList missing = survey.missing;
    missing.sort();
    EXPECT_TRUE(missing == gone);
    EXPECT_EQ(RecoverSurveyedRecordings(host, recovered, survey), 0);
    int writes = 0;
    alignas(inotify_event) char buffer[1 << 16];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
            if (e->len > 0 && QFile::decodeName(e->name) == profileFile.fileName() + QStringLiteral(".lock"))
                ++writes;
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    ::close(watch);
    EXPECT_EQ(writes, 1) << "writes";
    EXPECT_TRUE(PendingRecordingJournals().isEmpty());
}

// The journal holds the live values before any session file does: only the user may read it,
// whatever the umask lets other files be.
TEST_F(PcRecordingOwnFilesTest, TheJournalIsTheUsersAlone)
{
    const mode_t mask = ::umask(0);
    CPcRecording recording;
    const CPcRecording::StartResult started = recording.Start(config, live, path);
    ::umask(mask);
    ASSERT_EQ(started, CPcRecording::StartResult::Started);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(journal).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    recording.StopWithoutSaving();
}

// The start-up survey runs on a worker: a stop set before it looks at a journal ends it there,
// with nothing looked at and nothing listed.
TEST_F(PcRecordingOwnFilesTest, TheSurveyStopsWhenItIsToldTo)
{
    LeaveJournal(path);
    const QStringList journals = {journal, shared.File(QStringLiteral("ido.snx.journal"))};
    const std::atomic<bool> stop{true};
    const PcJournalSurvey stopped = SurveyRecordingJournals(journals, &stop);
    EXPECT_TRUE(stopped.missing.isEmpty());
    EXPECT_TRUE(stopped.found.empty());
    const std::atomic<bool> go{false};
    const PcJournalSurvey whole = SurveyRecordingJournals(journals, &go);
    EXPECT_EQ(whole.missing, QStringList{journals[1]});
    ASSERT_EQ(whole.found.size(), 1u);
    EXPECT_EQ(whole.found[0].journalPath, journal);
}

// A journal is read in pieces with a stop looked at before each, and never beyond its bound: a
// stopped read and one too long are not read at all, and what stands is left as it was.
TEST_F(PcRecordingOwnFilesTest, AJournalReadStopsWhenToldAndNeverGoesBeyondItsBound)
{
    LeaveJournal(path);
    const QByteArray planted = FileBytes(journal);
    PcRecordingJournalData data;
    PcJournalRefusal why = PcJournalRefusal::None;
    const std::atomic<bool> stop{true};
    EXPECT_EQ(ReadRecoverableJournal(journal, data, why, &stop), PcJournalOpen::Unreadable);
    EXPECT_EQ(data.sets.Count(), 0);
    const std::atomic<bool> go{false};
    EXPECT_EQ(ReadRecoverableJournal(journal, data, why, &go), PcJournalOpen::Read);
    EXPECT_GT(data.sets.Count(), 0);
    EXPECT_EQ(FileBytes(journal), planted);
    // Past the bound by one byte (a sparse file: nothing of it is on the disk).
    const QString big = shared.File(QStringLiteral("grande.snx.journal"));
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.write(planted) == planted.size());
    ASSERT_TRUE(file.resize(kMaxRecoverableJournalBytes + 1));
    file.close();
    EXPECT_EQ(ReadRecoverableJournal(big, data, why, &go), PcJournalOpen::Unreadable);
    EXPECT_EQ(QFileInfo(big).size(), kMaxRecoverableJournalBytes + 1);
}

// A journal named twice for recovery is listed once: the second time writes nothing.
TEST_F(PcRecordingOwnFilesTest, AJournalRegisteredTwiceIsListedOnce)
{
    RegisterRecordingJournal(journal);
    const QString ini = TsrProfile().FilePath(CAppProfile::Which::Own);
    const QByteArray once = FileBytes(ini);
    RegisterRecordingJournal(journal);
    EXPECT_EQ(FileBytes(ini), once);
    EXPECT_EQ(TsrProfile().Read()->Keys(QStringLiteral("PcRecordings")).size(), 1);
    EXPECT_EQ(PendingRecordingJournals(), QStringList{journal});
}

// The journal is read again once the user has answered; one that became another user's, or a
// link, in the meantime is not recovered: it is told to the user with its reason, stands as it
// is, and leaves the list.
TEST_F(PcRecordingOwnFilesTest, AJournalRefusedWhileTheQuestionIsShownIsToldAndDropped)
{
    struct Case
    {
        const char *what;
        std::function<void()> change;
        PcJournalRefusal why;
    };
    const Case cases[] = {
        {"now another user's", [&] { ASSERT_EQ(::chown(QFile::encodeName(journal).constData(), kOtherUserId, kOtherUserId), 0); },
         PcJournalRefusal::OtherOwner},
        {"now a link", [&] {
             ASSERT_TRUE(QFile::remove(journal));
             ASSERT_TRUE(QFile::link(notes, journal));
         },
         PcJournalRefusal::NotAFile},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LeaveJournal(path);
        ASSERT_EQ(PendingRecordingJournals(), QStringList{journal});
        const PcJournalSurvey survey = SurveyRecordingJournals(PendingRecordingJournals());
        ASSERT_EQ(survey.found.size(), 1u);
        ASSERT_EQ(survey.found[0].refusal, PcJournalRefusal::None);
        ScriptedHost host;
        QByteArray changed;
        host.whileAsked = [&] {
            c.change();
            changed = Snapshot(journal);
        };
        QStringList recovered;
        EXPECT_EQ(RecoverSurveyedRecordings(host, recovered, survey), 0);
        EXPECT_EQ(host.asked, 1);
        ASSERT_EQ(host.refused.size(), 1u);
        EXPECT_EQ(host.refused[0].refusal, c.why);
        EXPECT_TRUE(recovered.isEmpty());
        EXPECT_EQ(Snapshot(journal), changed) << "left as it is";
        EXPECT_EQ(FileBytes(notes), kNotes);
        EXPECT_TRUE(PendingRecordingJournals().isEmpty());
        ASSERT_TRUE(QFile::remove(journal));
    }
}
