// The download manager window offscreen: rows, buttons, clearing, pausing, the busy bit.
#include "TestSupport.h"
#include "TimerTicks.h"
#include "tests/comm/DownloadFakes.h"

#include "comm/ui/DownloadDlg.h"
#include "comm/ui/DownloadProgressDlg.h"
#include "util/ResString.h"
#include "util/TickClock.h"
#include "util/ui/HelpLayer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <atomic>
#include <optional>

namespace {

class DownloadDlgTest : public AppTest
{
protected:
    void SetUp() override
    {
        // Both folders lie inside the test's profile directory, so list and session files written
        // by a test stay there.
        SetSharedFolders(profile.Dir() + QStringLiteral("/dl"), profile.Dir() + QStringLiteral("/db"));
        link.memory = PatternBytes(64 * 1024);
        // The host finds the link by serial number, so entries made with link.serial lead to this
        // fake. The map holds a pointer to the fixture's own member.
        host.instruments[link.serial] = &link;
        // With false the tests step the transfer themselves through OnTimer.
        // TimerRunsTheTransferWhileHidden passes true and never calls OnTimer.
        dlg.Create(false);
        dlg.SetDocument(&host);
    }
    // The entry goes straight into the list behind the dialog's back, so the rows show it only
    // after UpdateListRows. Without removals, row and entry index are the same number.
    void Add(const DownloadSessionType &e)
    {
        dlg.List().Entries.push_back(e);
        dlg.UpdateListRows();
    }
    // A negative row stands for no selection: the second argument is then false.
    void Select(int row) { dlg.OnListItemChanged(row, row >= 0); }

    CManualTickClock clock{1000};
    FakeDownloadHost host;
    FakeDownloadLink link;
    // Declared last, so it is destroyed first: the clock, host and link it was given pointers to
    // are still alive while it goes.
    CDownloadDlg dlg{nullptr, &clock};
};

TEST_F(DownloadDlgTest, WindowTextsAndColumns)
{
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Descarga"));
    EXPECT_FALSE(dlg.isModal());
    EXPECT_EQ(dlg.OpenButton()->text(), QStringLiteral("Abrir"));
    EXPECT_EQ(dlg.ClearAllButton()->text(), QStringLiteral("Borrar todo"));
    EXPECT_FALSE(dlg.OpenButton()->isEnabled());
    EXPECT_FALSE(dlg.PauseButton()->isEnabled());
}

TEST_F(DownloadDlgTest, F1OpensTheManagersHelp)
{
    std::vector<QUrl> opened;
    SetHelpOpener([&](const QUrl &u) {
        opened.push_back(u);
        return true;
    });
    dlg.show();
    dlg.activateWindow();
    // Qt gives a widget the keyboard focus only once its window is active, so the wait has to come
    // before setFocus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    dlg.ListControl()->setFocus();
    QTest::keyClick(dlg.ListControl(), Qt::Key_F1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], HelpContextUrl(CDownloadDlg::kHelpContext));
    EXPECT_EQ(CDownloadDlg::kHelpContext, 0x20152);
}

TEST_F(DownloadDlgTest, FinishedAndPausedRowsSetTheButtons)
{
    DownloadSessionType done = MakeEntry(link.serial, 1, 4096);
    done.DownloadedBytes = 4096;
    DownloadSessionType paused = MakeEntry(link.serial, 2, 4096);
    paused.Paused = 1;
    // Copied from the paused entry, so both flags are set. Stopped then wins in the state cell,
    // and the button keeps the resume text but is disabled.
    DownloadSessionType stopped = paused;
    stopped.Stopped = 1;
    Add(done);
    Add(paused);
    Add(stopped);
    EXPECT_EQ(dlg.CellText(0, 4), QStringLiteral("100.0 %"));
    EXPECT_EQ(dlg.CellText(0, 5), QStringLiteral("Aceptar"));
    EXPECT_EQ(dlg.CellText(1, 5), QStringLiteral("En pausa"));
    EXPECT_EQ(dlg.CellText(2, 5), QStringLiteral("Detenido"));
    Select(0);
    EXPECT_TRUE(dlg.OpenButton()->isEnabled());
    EXPECT_FALSE(dlg.PauseButton()->isEnabled());
    EXPECT_EQ(dlg.PauseButton()->text(), QStringLiteral("Pausa"));
    Select(1);
    EXPECT_FALSE(dlg.OpenButton()->isEnabled());
    EXPECT_TRUE(dlg.PauseButton()->isEnabled());
    EXPECT_EQ(dlg.PauseButton()->text(), QStringLiteral("Reanudar"));
    Select(2);
    EXPECT_FALSE(dlg.PauseButton()->isEnabled());
    EXPECT_EQ(dlg.PauseButton()->text(), QStringLiteral("Reanudar"));
    Select(-1);
    EXPECT_FALSE(dlg.PauseButton()->isEnabled());
}

TEST_F(DownloadDlgTest, EmptyTotalShowsError)
{
    // A total of 0 bytes leaves nothing to divide by: the percent stays at 0.0, the state is an
    // error, and the entry counts as paused.
    Add(MakeEntry(link.serial, 1, 0));
    EXPECT_EQ(dlg.CellText(0, 4), QStringLiteral("0.0 %"));
    EXPECT_EQ(dlg.CellText(0, 5), QStringLiteral("Error"));
    EXPECT_TRUE(dlg.List().Entries[0].Paused);
    EXPECT_TRUE(dlg.HasPausedDownloads());
}

TEST_F(DownloadDlgTest, EntryGivenUpShowsWhyAndResumesWithTheResumeButton)
{
    link.spoil = [](FakeBlockReply &r) {
        r.flag = 0; // a block status the transfer never accepts
        return true;
    };
    Add(MakeEntry(link.serial, 1, 20 * 256));
    // The manual clock lets the retries run out without real waiting. The limit of 4000 ticks only
    // keeps the loop finite should the entry never be given up.
    for (int i = 0; i < 4000 && !dlg.Entries()[0].Error; ++i) {
        dlg.OnTimer();
        clock.Advance(CDownloadDlg::kTimerPeriod);
    }
    ASSERT_EQ(dlg.Entries()[0].Error, DownloadSessionType::kErrorNoAnswer);
    EXPECT_EQ(dlg.CellText(0, 5), LoadResString(Str::k2471_NoPuedeComunicar));
    // The cell and its tooltip use two different resource strings for the same error.
    EXPECT_EQ(dlg.ListControl()->topLevelItem(0)->toolTip(5), LoadResString(Str::k205_NoPuedeComunicar));
    EXPECT_EQ(dlg.CellText(0, 4), QStringLiteral("0.0 %"));
    // Giving up shows in the row alone; no message box interrupts the user.
    EXPECT_EQ(messages.Count(), 0);
    Select(0);
    ASSERT_TRUE(dlg.PauseButton()->isEnabled());
    EXPECT_EQ(dlg.PauseButton()->text(), QStringLiteral("Reanudar"));

    // The link must answer properly again before the click, or the resumed entry would fail the
    // same way.
    link.spoil = nullptr;
    dlg.PauseButton()->click();
    EXPECT_EQ(dlg.PauseButton()->text(), QStringLiteral("Pausa"));
    EXPECT_TRUE(dlg.ListControl()->topLevelItem(0)->toolTip(5).isEmpty());
    for (int i = 0; i < 200 && !dlg.Entries()[0].IsComplete(); ++i) {
        dlg.OnTimer();
        clock.Advance(CDownloadDlg::kTimerPeriod);
    }
    EXPECT_TRUE(dlg.Entries()[0].IsComplete());
    EXPECT_EQ(dlg.CellText(0, 5), QStringLiteral("Aceptar"));
    // 20 * 256 = 5120 bytes: the file must equal the start of the link's memory, so the failed
    // attempt left no stray bytes in it.
    EXPECT_EQ(ReadFileBytes(dlg.GetSessionFilePath(0, DownloadFileKind::Trend)), link.memory.left(20 * 256));
}

TEST_F(DownloadDlgTest, ResumeWhileAnotherRunsShowsBlankThenPending)
{
    // Without replies the first entry cannot finish, so it is still the current one when the
    // second is resumed.
    link.autoReply = false;
    Add(MakeEntry(link.serial, 1, 100 * 256));
    DownloadSessionType second = MakeEntry(link.serial, 2, 256);
    second.Paused = 1;
    Add(second);
    dlg.OnTimer();
    ASSERT_EQ(dlg.Transfer().CurrentEntry(), 0);
    EXPECT_EQ(dlg.CellText(0, 5), QStringLiteral("Descargando"));
    Select(1);
    dlg.OnPauseResume();
    EXPECT_EQ(dlg.PauseButton()->text(), QStringLiteral("Pausa"));
    // The refresh at the end of the handler already gives the state of a waiting entry.
    EXPECT_EQ(dlg.CellText(1, 5), QStringLiteral("Pendiente"));
    EXPECT_FALSE(dlg.List().Entries[1].Paused);
}

TEST_F(DownloadDlgTest, PauseHoldsTheInstrumentAndStopsAtTheNextRequest)
{
    link.autoReply = false;
    Add(MakeEntry(link.serial, 1, 100 * 256));
    dlg.OnTimer();
    dlg.OnTimer();
    Select(0);
    dlg.OnPauseResume();
    EXPECT_EQ(dlg.CellText(0, 5), QStringLiteral("En pausa"));
    EXPECT_EQ(dlg.PauseButton()->text(), QStringLiteral("Reanudar"));
    // The busy bit with value 2 stays set through the pause: a paused entry does not release the
    // instrument.
    EXPECT_EQ(link.busy & 2, 2);
    // Counted after the pause. The loop then moves the clock 10 * 6000 ms, a whole minute, and no
    // repeat or new request may go out in it.
    const size_t sent = link.requests.size();
    for (int i = 0; i < 10; ++i) {
        clock.Advance(6000);
        dlg.OnTimer();
    }
    EXPECT_EQ(link.requests.size(), sent);
}

TEST_F(DownloadDlgTest, ClearAllAsksOnlyWhenSomethingIsActiveOrPaused)
{
    // 10 of 10 bytes makes the entry complete, so clearing it loses nothing and no question is
    // asked.
    DownloadSessionType done = MakeEntry(link.serial, 1, 10);
    done.DownloadedBytes = 10;
    Add(done);
    dlg.OnClearAll();
    EXPECT_EQ(messages.Count(), 0);
    EXPECT_EQ(dlg.RowCount(), 0);
    EXPECT_TRUE(dlg.List().Entries.empty());

    DownloadSessionType paused = MakeEntry(link.serial, 2, 10);
    paused.Paused = 1;
    Add(paused);
    // The answer is set before the call because OnClearAll asks within it. A no leaves the row in
    // place; the yes below removes it.
    messages.Answer(IDNO);
    dlg.OnClearAll();
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_TRUE(messages.Texts()[0].startsWith(QString::fromUtf8("Borrado de la lista de descargas")));
    EXPECT_EQ(dlg.RowCount(), 1);
    messages.Answer(IDYES);
    dlg.OnClearAll();
    EXPECT_EQ(dlg.RowCount(), 0);
}

TEST_F(DownloadDlgTest, ClearAllReleasesTheInterruptedInstrument)
{
    link.autoReply = false;
    Add(MakeEntry(link.serial, 1, 100 * 256));
    dlg.OnTimer();
    // Checks that the transfer really holds the instrument first; otherwise the cleared bit below
    // would prove nothing.
    ASSERT_EQ(link.busy & 2, 2);
    messages.SetDefaultAnswer(IDYES);
    dlg.OnClearAll();
    EXPECT_EQ(link.busy & 2, 0);
    EXPECT_EQ(dlg.Transfer().TransferState(), 0);
}

TEST_F(DownloadDlgTest, CloseAndEscapeHideWhileTheTransferGoesOn)
{
    dlg.show();
    // QDialog calls reject for the Escape key, so this stands for pressing it.
    dlg.reject();
    EXPECT_FALSE(dlg.isVisible());
    dlg.show();
    // The button is looked up by its object name, which is the control id written as a decimal
    // number.
    QMetaObject::invokeMethod(dlg.findChild<QPushButton *>(QString::number(CDownloadDlg::IDC_CLOSE)), "click");
    EXPECT_FALSE(dlg.isVisible());
    Add(MakeEntry(link.serial, 1, 1000));
    for (int i = 0; i < 200 && !dlg.List().Entries[0].IsComplete(); ++i) {
        dlg.OnTimer();
        clock.Advance(50);
    }
    EXPECT_TRUE(dlg.List().Entries[0].IsComplete());
}

// Both entries point to the same link. Refreshing the finished row 0 must not release the busy bit
// that the transfer of row 1 relies on.
TEST_F(DownloadDlgTest, FinishedRowOfTheInstrumentInTransferKeepsItHeld)
{
    DownloadSessionType done = MakeEntry(link.serial, 1, 256);
    done.DownloadedBytes = 256;
    done.instrument = &link;
    Add(done);
    DownloadSessionType running = MakeEntry(link.serial, 2, 100 * 256);
    running.instrument = &link;
    Add(running);
    // Set before the first tick, so the running entry stays unanswered and is still in transfer at
    // the checks.
    link.autoReply = false;
    dlg.OnTimer();
    ASSERT_EQ(dlg.Transfer().CurrentEntry(), 1);
    dlg.UpdateListRows();
    EXPECT_EQ(link.busy & 2, 2) << "the row refresh must not hand the link back to the views";
    EXPECT_EQ(dlg.CellText(1, 5), QStringLiteral("Descargando"));
    EXPECT_FALSE(dlg.List().Entries[1].Stopped);
}

TEST_F(DownloadDlgTest, OpenUsesTheSessionFileOfAFinishedEntry)
{
    DownloadSessionType done = MakeEntry(link.serial, 42, 10);
    done.DownloadedBytes = 10;
    Add(done);
    dlg.show();
    Select(0);
    dlg.OnOpen();
    ASSERT_EQ(host.opened.size(), 1);
    // Session 42 appears in the folder name padded to five digits, Ses00042.
    EXPECT_TRUE(host.opened[0].endsWith(QStringLiteral("/Tessaro II/208511RKA/Ses00042/session.snx")));
    EXPECT_FALSE(dlg.isVisible());
    DownloadSessionType open = MakeEntry(link.serial, 43, 10);
    Add(open);
    Select(1);
    // Nothing of this entry has been marked as downloaded, so the call opens nothing and the count
    // stays at 1.
    dlg.OnOpen();
    EXPECT_EQ(host.opened.size(), 1);
    EXPECT_FALSE(dlg.OpenButton()->isEnabled());
}

TEST_F(DownloadDlgTest, RemovingAnInstrumentRemovesItsEntriesAndSaves)
{
    dlg.LoadDownloadList(); // nothing on disk yet
    Add(MakeEntry(link.serial, 1, 10));
    // Shares session number 1 with the first entry but has another serial, so it shows that
    // removal goes by instrument and not by session.
    Add(MakeEntry(QStringLiteral("OTHER1"), 1, 10));
    Add(MakeEntry(link.serial, 2, 10));
    dlg.RemoveInstrumentEntries(link.serial);
    ASSERT_EQ(dlg.RowCount(), 1);
    EXPECT_EQ(dlg.List().Entries[0].InstFolder, QStringLiteral("OTHER1"));
    const QByteArray file = ReadFileBytes(CDownloadList::ListFilePath());
    // FF FE is the little-endian UTF-16 byte order mark, which is why the searches below look for
    // characters with a zero byte after each.
    EXPECT_TRUE(file.startsWith("\xFF\xFE"));
    EXPECT_NE(file.indexOf(QByteArray("O\0T\0H\0E\0R\0", 10)), -1);
    // The literal is split because a digit right after \0 would be read as part of the octal
    // escape. The explicit length 6 keeps the embedded zero bytes.
    EXPECT_EQ(file.indexOf(QByteArray("2\0" "0\0" "8\0", 6)), -1);
}

TEST_F(DownloadDlgTest, LoadAddsRowsAndHides)
{
    CDownloadList writer;
    DownloadSessionType e = MakeEntry(link.serial, 5, 2048);
    writer.Entries.push_back(e);
    ASSERT_TRUE(writer.SaveDownloadList());
    // 512 bytes on disk against a total of 2048 give the 25.0 % expected below.
    WriteFileBytes(writer.GetSessionFilePath(0, DownloadFileKind::Trend), link.memory.left(512));
    // Shown first, so that the hiding done by the load can be seen.
    dlg.show();
    dlg.LoadDownloadList();
    EXPECT_FALSE(dlg.isVisible());
    ASSERT_EQ(dlg.RowCount(), 1);
    EXPECT_EQ(dlg.CellText(0, 0), QStringLiteral("Boiler"));
    EXPECT_EQ(dlg.CellText(0, 2), QStringLiteral("F1"));
    EXPECT_EQ(dlg.CellText(0, 4), QStringLiteral("25.0 %"));
    EXPECT_EQ(dlg.CellText(0, 5), QStringLiteral("En pausa"));
    EXPECT_TRUE(dlg.ClearAllButton()->isEnabled());
}

TEST_F(DownloadDlgTest, TimerRunsTheTransferWhileHidden)
{
    CDownloadDlg timed(nullptr, &clock);
    timed.SetDocument(&host);
    timed.Create(true);
    // No UpdateListRows follows: the row read at the end must have come from the dialog's own
    // timer.
    timed.List().Entries.push_back(MakeEntry(link.serial, 3, 3000));
    QElapsedTimer t;
    t.start();
    // The 20 s limit is real time. The manual clock stands still here, so the transfer has to
    // complete on replies alone.
    while (!timed.Entries()[0].IsComplete() && t.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    EXPECT_TRUE(timed.Entries()[0].IsComplete());
    EXPECT_FALSE(timed.isVisible());
    EXPECT_EQ(timed.CellText(0, 5), QStringLiteral("Aceptar"));
}

TEST(DownloadProgressDlgTest, CaptionFollowsThePosition)
{
    CDownloadProgressDlg progress;
    EXPECT_EQ(progress.ProgressBar()->minimum(), 0);
    EXPECT_EQ(progress.ProgressBar()->maximum(), 100);
    EXPECT_EQ(progress.ProgressBar()->value(), 0);
    EXPECT_TRUE(progress.CaptionText().endsWith(QStringLiteral(" 0%"))) << progress.CaptionText().toStdString();
    progress.SetProgress(50);
    EXPECT_EQ(progress.ProgressBar()->value(), 50);
    EXPECT_EQ(progress.CaptionText(), QStringLiteral("Transfiriendo los datos 50%"));
    EXPECT_EQ(progress.windowTitle(), progress.CaptionText());
}

// The decode runs on a worker thread: meanwhile a 1 ms timer keeps firing, a key typed into the
// program reaches it, and the bar follows every position the worker reports, in order, up to
// 100; the result reaches the caller on the UI thread.
TEST(DownloadProgressDlgTest, DecodeRunsOffTheUiThreadWhileInputAndTimersAreServed)
{
    CDownloadProgressDlg progress;
    QLineEdit typed;
    typed.show();
    std::vector<int> shown;
    // valueChanged fires only when the value differs from the last, so a position reported twice
    // is recorded once.
    QObject::connect(progress.ProgressBar(), &QProgressBar::valueChanged, [&shown](int v) { shown.push_back(v); });
    TimerTicks ticks;
    QThread *workThread = nullptr;
    std::optional<int> result;
    QThread *doneThread = nullptr;
    bool typedWhileRunning = false;
    ASSERT_TRUE(progress.RunInBackground(
        [&workThread](const std::function<void(int)> &report) {
            workThread = QThread::currentThread();
            for (int p = 1; p <= 100; ++p) {
                // 100 steps of at least 3 ms keep the worker busy for 300 ms or more, which leaves
                // room for the key press at 60 ms.
                QThread::msleep(3);
                report(p);
            }
            return 7;
        },
        [&](int r) {
            result = r;
            doneThread = QThread::currentThread();
        }));
    EXPECT_TRUE(progress.isVisible());
    // A second job is refused while one is running.
    EXPECT_FALSE(progress.RunInBackground([](const std::function<void(int)> &) { return 0; }, {}));
    QTimer::singleShot(60, &typed, [&] {
        QCoreApplication::postEvent(&typed, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
        // The key event is only posted above, so the check waits another 5 ms for it to be
        // delivered. It counts only if the job is still running then.
        QTimer::singleShot(5, &typed, [&] { typedWhileRunning = progress.IsRunning() && typed.text() == QStringLiteral("a"); });
    });
    QElapsedTimer t;
    t.start();
    // The result is delivered through the event loop, so the test must keep pumping it; a plain
    // wait would never see it.
    while (!result && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 7);
    EXPECT_NE(workThread, QThread::currentThread());
    EXPECT_EQ(doneThread, QThread::currentThread());
    EXPECT_FALSE(progress.IsRunning());
    EXPECT_TRUE(typedWhileRunning);
    EXPECT_GT(ticks.Count(), 100);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_GE(shown.size(), 10u);
    EXPECT_EQ(progress.ProgressBar()->value(), 100);
    EXPECT_EQ(progress.CaptionText(), QStringLiteral("Transfiriendo los datos 100%"));
}

// A window closed while its decode runs goes at once: the worker ends on its own, and neither its
// positions nor its result reach anything.
TEST(DownloadProgressDlgTest, WindowGoneWhileDecodingCallsNothingBack)
{
    bool called = false;
    // Both flags are shared with the worker thread, hence atomic. They are declared outside the
    // inner block because the worker outlives the window.
    std::atomic<bool> release {false};
    std::atomic<bool> ended {false};
    {
        CDownloadProgressDlg progress;
        ASSERT_TRUE(progress.RunInBackground(
            [&](const std::function<void(int)> &report) {
                // Holds the worker until the test releases it, so the window is certain to be
                // destroyed in mid-run.
                while (!release)
                    QThread::msleep(1);
                for (int p = 0; p <= 100; p += 10)
                    report(p);
                ended = true;
                return 1;
            },
            [&called](int) { called = true; }));
    }
    // The window is gone while the worker still waits: nothing held the UI thread for it.
    EXPECT_FALSE(ended);
    release = true;
    QElapsedTimer t;
    t.start();
    // Pumps events for at least 50 ms even if the worker ends sooner, so that a callback wrongly
    // queued would still arrive and be noticed. 5 s is the upper limit.
    while ((!ended || t.elapsed() < 50) && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(called);
}

} // namespace
