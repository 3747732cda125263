// The configuration sheet: its pages by model, recording-only mode, the keep-alive, the
// checks on OK, Read, Save and Load, and the stop/cancel prompt.

#include "FileSizeLimit.h"
#include "SheetFakes.h"
#include "TestSupport.h"

#include "comm/ui/ConfigInstSheet.h"
#include "comm/ui/ConfigPageAlarms.h"
#include "comm/ui/ConfigPageChannel.h"
#include "comm/ui/ConfigPageGeneral.h"
#include "comm/ui/ConfigPageRecording.h"
#include "comm/ui/ConfigPageScales.h"
#include "util/ResString.h"
#include "util/TickClock.h"
#include "util/ui/SiblingProgramsUi.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

using namespace sheet_test;

namespace {

// The sum is worked out in int before it is widened: 26 * 365 * 86400 is 819936000 and the total
// 1766620800, still below 2147483647. A multiplier above 37 would overflow int and no longer
// compile unless an operand is made 64-bit.
constexpr std::int64_t kNow = 946684800 + 26 * 365 * 86400;
std::int64_t FixedNow() { return kNow; }

// Drives a CConfigInstSheet without a modal loop, on a fake link and a hand-moved clock. What a
// test sets on `link` lasts across its Open calls, so a test that opens several sheets must reset
// the flags it no longer wants.
class SheetTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // The wall clock is pinned so that windows given as kNow plus or minus some seconds stay
        // before or after "now" however long the test takes.
        CInstConfig::SetNowFunction(&FixedNow);
    }
    void TearDown() override
    {
        // The sheet goes first, while the fixed clock and the test environment are still in place.
        sheet.reset();
        // The runners that tests install capture locals of the test body by reference, and those
        // are gone by now, so the runner must not outlive the test.
        SetFileDialogRunner({});
        CInstConfig::SetNowFunction(nullptr);
        AppTest::TearDown();
    }
    // By default gives a two-channel 5208 with 100 free memory pages and a one-hour window
    // starting now; tests change just the figure they are about.
    CInstConfig Config(int model = 5208, int rows = 2, int pages = 100, int used = 0)
    {
        CInstConfig c = MakeModelConfig(model, rows, pages, used);
        c.InstrumentClock = kNow;
        c.RecordingStartTime = kNow;
        c.RecordingEndTime = kNow + 3600;
        return c;
    }
    // Puts the configuration on the link before the sheet is built on it, and returns what
    // InitSheet says: false when the recording-only prompt has already ended the sheet. The sheet
    // object exists either way, so IsEnded and EndResult can be asked afterwards. The earlier
    // sheet is destroyed only once the new one has been constructed.
    bool Open(const CInstConfig &config, int recordingOnly = 0)
    {
        link.config = config;
        sheet = std::make_unique<CConfigInstSheet>(&link, recordingOnly, &clock);
        return sheet->InitSheet();
    }
    QStringList PageIds() const
    {
        QStringList ids;
        for (int i = 0; i < sheet->PageCount(); ++i)
            ids << QString::number(sheet->PageAt(i)->DialogId());
        return ids;
    }
    // The Recording page with a scheduled window of that length starting at `start`.
    void Schedule(std::int64_t start, std::int64_t length)
    {
        CConfigPageRecording *r = sheet->m_pageRecording;
        sheet->ActivatePage(r);
        auto *box = r->Control<QCheckBox>(CConfigPageRecording::IDC_SCHEDULE);
        // A click toggles the box, so it is made only when the box is off. click() is used because
        // setChecked() does not emit the clicked signal.
        if (!box->isChecked())
            box->click();
        r->SetStartPickers(start);
        // A zero or negative length is allowed and gives an end equal to or before the start,
        // which the validation tests rely on.
        r->SetEndPickers(start + length);
    }

    // The sheet keeps plain pointers to the clock and the link, so both are declared before it and
    // outlive it.
    CManualTickClock clock {5000};
    FakeLink link;
    std::unique_ptr<CConfigInstSheet> sheet;
};

TEST_F(SheetTest, PagesFollowTheModel)
{
    struct { int model; const char *pages; } const cases[] = {
        {5208, "136,137,138,139"},
        {5256, "136,137,139,365"},
        {5742, "136,137,139"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(Open(Config(c.model, 2)));
        EXPECT_EQ(PageIds().join(QLatin1Char(',')), QLatin1String(c.pages)) << c.model;
        EXPECT_EQ(sheet->windowTitle(), LoadResString(Str::k364_ConfigurarInstrumento));
        // Only the first page is set up on opening; the others wait until they are activated.
        // Commit and validation depend on this flag, as
        // PagesNeverOpenedAreNeitherCommittedNorChecked shows.
        EXPECT_TRUE(sheet->m_pageGeneral->m_bInitialised);
        EXPECT_FALSE(sheet->m_pageRecording->m_bInitialised);
    }
}

TEST_F(SheetTest, OkIsDisabledWhileRecordingOrPending)
{
    ASSERT_TRUE(Open(Config()));
    EXPECT_TRUE(sheet->OkButton()->isEnabled());
    link.recording = true;
    ASSERT_TRUE(Open(Config()));
    EXPECT_FALSE(sheet->OkButton()->isEnabled());
    link.recording = false;
    // Not recording, but a start 600 seconds ahead is enough to keep OK off.
    link.startTime = kNow + 600;
    ASSERT_TRUE(Open(Config()));
    EXPECT_FALSE(sheet->OkButton()->isEnabled());
}

TEST_F(SheetTest, RecordingOnlyOnAnIdleLogger)
{
    ASSERT_TRUE(Open(Config(), 1));
    EXPECT_EQ(PageIds(), QStringList{QString::number(CConfigPageRecording::IDD)});
    EXPECT_EQ(sheet->windowTitle(), LoadResString(Str::k2440_ConfigurarRegistro));
    EXPECT_TRUE(sheet->m_pageRecording->m_bInitialised);
    EXPECT_TRUE(sheet->m_pageRecording->Control<QCheckBox>(CConfigPageRecording::IDC_START_NOW)->isChecked());
    EXPECT_TRUE(sheet->OkButton()->isEnabled());
    // Only the Recording page is written on OK.
    sheet->Config().SetUserGain(3.0, 0);
    // The gain is kept in an integer form, so the test compares the stored value before and after
    // the commit and not with 3.0.
    const int gain = sheet->Config().UserGain[0];
    sheet->CommitPages();
    EXPECT_EQ(sheet->Config().UserGain[0], gain);
}

TEST_F(SheetTest, RecordingOnlyOnARecordingLoggerNoCancels)
{
    RecordingPresenter presenter;
    // The answer must be queued before Open, because the question is asked inside InitSheet.
    presenter.Answer(IDNO);
    link.state = 1;
    link.recording = true;
    // In recording-only mode a No leaves nothing to configure, so the sheet ends with IDCANCEL
    // during initialisation and the logger gets no command.
    EXPECT_FALSE(Open(Config(), 1));
    EXPECT_EQ(presenter.Texts(), QStringList{LoadResString(Str::k2435_EstaSeguroDesea)});
    EXPECT_TRUE(sheet->IsEnded());
    EXPECT_EQ(sheet->EndResult(), IDCANCEL);
    EXPECT_TRUE(link.commandWrites.empty());
    EXPECT_EQ(link.sends, 0);
}

TEST_F(SheetTest, RecordingOnlyYesStopsTheLogger)
{
    RecordingPresenter presenter;
    presenter.Answer(IDYES);
    link.state = 1;
    link.recording = true;
    // Yes also returns false: the sheet's only work was to stop the logger, and it ends with
    // IDCANCEL although the stop succeeded.
    EXPECT_FALSE(Open(Config(), 1));
    EXPECT_EQ(link.sends, 1);
    ASSERT_EQ(link.commandWrites.size(), 1u);
    EXPECT_EQ(link.commandWrites[0], std::make_pair(6, 2));
    // The busy mark must be set once and released once, and each suspend matched by a resume, or
    // the link would stay held after the sheet has gone.
    EXPECT_EQ(link.busy, (std::vector<bool>{true, false}));
    EXPECT_EQ(link.suspends, link.resumes);
    // Stopping also resets the window in the link's own configuration, not just in the sheet's
    // copy: it becomes one hour starting at the logger's epoch.
    EXPECT_EQ(link.config.RecordingStartTime, CInstConfig::LoggerEpoch());
    EXPECT_EQ(link.config.RecordingEndTime, CInstConfig::LoggerEpoch() + 3600);
    EXPECT_EQ(sheet->EndResult(), IDCANCEL);
}

TEST_F(SheetTest, PendingRecordingAsksToCancel)
{
    RecordingPresenter presenter;
    presenter.Answer(IDNO);
    // The logger is idle here with a start still 3000 seconds away, so the question is a different
    // one from that for a running recording.
    link.startTime = kNow + 3000;
    EXPECT_FALSE(Open(Config(), 1));
    EXPECT_EQ(presenter.Texts(), QStringList{LoadResString(Str::k2436_EstaSeguroDesea)});
}

TEST_F(SheetTest, NoFromTheRecordingPageKeepsTheSheetAndItsEdits)
{
    RecordingPresenter presenter;
    link.state = 1;
    link.recording = true;
    // With recordingOnly at 0 the sheet opens even though the logger is recording; the question
    // comes only from the page's cancel button.
    ASSERT_TRUE(Open(Config()));
    sheet->ActivatePage(sheet->m_pageRecording);
    sheet->Config().InstrumentName = QStringLiteral("edited");
    presenter.Answer(IDNO);
    sheet->m_pageRecording->Control<QPushButton>(CConfigPageRecording::IDC_CANCEL_REC)->click();
    // Unlike the recording-only sheet, which ends on No, the full sheet has other pages with
    // unsaved edits and must stay open.
    EXPECT_FALSE(sheet->IsEnded());
    EXPECT_EQ(sheet->Config().InstrumentName, QStringLiteral("edited"));
    EXPECT_TRUE(link.commandWrites.empty());
}

TEST_F(SheetTest, RefusedSuspendLeavesEverythingAsItWas)
{
    RecordingPresenter presenter;
    presenter.Answer(IDYES);
    link.state = 1;
    link.recording = true;
    // The user says Yes but the polling cannot be suspended. No command may be sent then, and the
    // sheet stays open, so Open returns true.
    link.refuseSuspend = true;
    EXPECT_TRUE(Open(Config(), 1));
    EXPECT_FALSE(sheet->IsEnded());
    EXPECT_EQ(link.sends, 0);
    // Still recording: OK stays off.
    EXPECT_FALSE(sheet->OkButton()->isEnabled());
}

// The clock starts at 5000 and moves in steps of 2000. At 7000 only 2000 ms have gone by, so
// nothing is sent; at 9000 it is 4000 and the first keep-alive goes out. The interval counts again
// from there: 11000 is too soon and 13000 sends the second.
TEST_F(SheetTest, KeepAliveActsAtMostEveryThreeSeconds)
{
    ASSERT_TRUE(Open(Config()));
    sheet->OnTimer();
    EXPECT_EQ(link.keepAlives, 0);
    clock.Advance(2000);
    sheet->OnTimer();
    EXPECT_EQ(link.keepAlives, 0);
    clock.Advance(2000);
    sheet->OnTimer();
    EXPECT_EQ(link.keepAlives, 1);
    clock.Advance(2000);
    sheet->OnTimer();
    EXPECT_EQ(link.keepAlives, 1);
    clock.Advance(2000);
    sheet->OnTimer();
    EXPECT_EQ(link.keepAlives, 2);
    // Ten seconds is far beyond the interval, so only the flag can be holding the keep-alive back.
    sheet->m_bKeepAliveSuspended = 1;
    clock.Advance(10000);
    sheet->OnTimer();
    EXPECT_EQ(link.keepAlives, 2);
    sheet->m_bKeepAliveSuspended = 0;
    // Taken as an unsigned difference, a step from 23000 back to 1000 would look like a huge
    // interval and fire at once; it must count as not yet due.
    clock.Set(1000); // went backwards
    sheet->OnTimer();
    EXPECT_EQ(link.keepAlives, 2);
}

TEST_F(SheetTest, ValidationMessages)
{
    struct Case
    {
        const char *name;
        int pages, used, mode;
        std::int64_t startOffset, length;
        unsigned message;     // 0: passes
    };
    // Offsets are in seconds from kNow. In "end before start" the end is kNow + 540, still ahead
    // of the clock, so only the order of the two times can be refused. In "needs more than free
    // but not total" a 12-hour window meets 9 used pages out of 10 and must pass without a
    // question.
    const Case cases[] = {
        {"ok", 100, 0, 0, 600, 3600, 0},
        {"full memory", 100, 100, 0, 600, 3600, 224},
        {"end before start", 100, 0, 0, 600, -60, 2389},
        {"equal times", 100, 0, 0, 600, 0, 368},
        {"start before the clock", 100, 0, 0, -60, 3600, 2167},
        {"shorter than two periods", 100, 0, 0, 600, 15, 368},
        {"needs more than free but not total", 10, 9, 0, 600, 43200, 0},
        {"alarm mode without alarms", 100, 0, 3, 600, 3600, 230},
    };
    for (const Case &c : cases) {
        RecordingPresenter presenter;
        presenter.SetDefaultAnswer(IDYES); // a memory question on the way is answered Yes
        CInstConfig cfg = Config(5208, 2, c.pages, c.used);
        cfg.RecordingMode = c.mode;
        ASSERT_TRUE(Open(cfg));
        // The Alarms page has to be shown once, since a page never opened is not checked. Schedule
        // then moves to the Recording page, so for message 230 the sheet must itself switch back
        // to Alarms.
        sheet->ActivatePage(sheet->m_pageAlarms);
        Schedule(kNow + c.startOffset, c.length);
        sheet->OnOk();
        // No text at all also means that the memory question was not asked, which the default Yes
        // would otherwise hide.
        if (c.message == 0) {
            EXPECT_TRUE(presenter.Texts().isEmpty()) << c.name << presenter.Texts().join(QLatin1Char('|')).toStdString();
            EXPECT_TRUE(sheet->IsEnded()) << c.name;
            EXPECT_EQ(sheet->EndResult(), IDOK) << c.name;
        } else {
            ASSERT_FALSE(presenter.Texts().isEmpty()) << c.name;
            // A memory question may come before the refusal, so the last text is the one compared.
            EXPECT_EQ(presenter.Texts().last(), LoadResString(c.message)) << c.name;
            EXPECT_FALSE(sheet->IsEnded()) << c.name;
            EXPECT_EQ(sheet->ActivePage(), c.message == 230 ? static_cast<CConfigPage *>(sheet->m_pageAlarms)
                                                            : static_cast<CConfigPage *>(sheet->m_pageRecording))
                << c.name;
        }
    }
}

TEST_F(SheetTest, TooLittleMemoryAsksByMode)
{
    for (int mode : {0, 1, 2}) {
        for (int answer : {IDYES, IDNO}) {
            RecordingPresenter presenter;
            presenter.Answer(answer);
            CInstConfig cfg = Config(5208, 2, 1, 0);
            cfg.RecordingMode = mode;
            ASSERT_TRUE(Open(cfg));
            // Seven days on a logger with a single page is more than even its total memory, so the
            // question comes up in each of the three modes.
            Schedule(kNow + 600, 86400 * 7);
            sheet->OnOk();
            ASSERT_EQ(presenter.Texts().size(), 1) << mode;
            // The three questions have consecutive string ids in the order of the modes, so mode 2
            // expects the base id plus 2. Renumbering those strings breaks this lookup.
            EXPECT_EQ(presenter.Texts()[0], LoadResString(unsigned(Str::k225_TamanoMemoriaRequerido + mode)));
            EXPECT_EQ(sheet->IsEnded(), answer == IDYES) << mode;
        }
    }
}

TEST_F(SheetTest, PagesNeverOpenedAreNeitherCommittedNorChecked)
{
    RecordingPresenter presenter;
    CInstConfig cfg = Config(5208, 2);
    cfg.SetUserGain(3.0, 0);
    // Mode 3 without alarms is what the validation test sees refused with message 230 once the
    // Alarms page has been opened.
    cfg.RecordingMode = 3; // no alarms, but the Alarms page was never shown
    ASSERT_TRUE(Open(cfg));
    const int gain = sheet->Config().UserGain[0];
    sheet->OnOk();
    EXPECT_TRUE(presenter.Texts().isEmpty());
    EXPECT_EQ(sheet->EndResult(), IDOK);
    EXPECT_EQ(sheet->Config().UserGain[0], gain);
}

TEST_F(SheetTest, FailedReadLeavesTheCopy)
{
    ASSERT_TRUE(Open(Config()));
    sheet->Config().InstrumentName = QStringLiteral("edited");
    link.connectOk = false;
    sheet->ReadFromInstrument();
    // The values read must reach the sheet's configuration only after the whole read has worked;
    // here the connection fails and the user's edit survives.
    EXPECT_EQ(sheet->Config().InstrumentName, QStringLiteral("edited"));
    EXPECT_EQ(link.suspends, link.resumes);
    EXPECT_EQ(sheet->m_bReadInProgress, 0);

    link.connectOk = true;
    link.readBack = Config();
    link.readBack.InstrumentName = QStringLiteral("Sala 2");
    // With the port closed, a read has to open it first and then replace the edited name with the
    // logger's.
    link.portOpen = false;
    sheet->ReadFromInstrument();
    EXPECT_TRUE(link.portOpen);
    EXPECT_EQ(sheet->Config().InstrumentName, QStringLiteral("Sala 2"));
}

TEST_F(SheetTest, SaveAndLoadRoundTrip)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("uno.qdc"));
    // Takes the place of the file dialog: it picks the path and returns true, as if the user had
    // accepted. The same runner serves both Save and Load.
    SetFileDialogRunner([&](QFileDialog &d) {
        d.selectFile(path);
        return true;
    });
    ASSERT_TRUE(Open(Config(5208, 2)));
    sheet->ActivatePage(sheet->m_pageAlarms);
    CConfigPageAlarms *a = sheet->m_pageAlarms;
    a->Control<QAbstractButton>(CConfigPageAlarms::IDC_TYPE1)->click();
    a->Control<QLineEdit>(CConfigPageAlarms::IDC_UPPER)->setText(QStringLiteral("7.5"));
    sheet->SaveConfigFile();
    ASSERT_TRUE(QFile::exists(path));
    // Saving first brings the page's controls into the configuration; without that the file would
    // hold the values from before the edit.
    EXPECT_EQ(sheet->Config().FunctionTable.Channels[0].AlarmType, 1);

    // A second sheet starts from an unedited configuration, so the alarm type goes from 0 to 1
    // only if it comes from the file.
    ASSERT_TRUE(Open(Config(5208, 2)));
    sheet->ActivatePage(sheet->m_pageAlarms);
    EXPECT_EQ(sheet->Config().FunctionTable.Channels[0].AlarmType, 0);
    sheet->LoadConfigFile();
    EXPECT_EQ(sheet->Config().FunctionTable.Channels[0].AlarmType, 1);
    EXPECT_DOUBLE_EQ(sheet->Config().FunctionTable.Channels[0].HighLimit, 7.5);
    // The page on show must be refreshed as well, or its old controls would overwrite the loaded
    // values at the next commit.
    EXPECT_EQ(sheet->m_pageAlarms->m_types[0], 1);
}

TEST_F(SheetTest, UnwritableFileGetsItsMessage)
{
    RecordingPresenter presenter;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("taken.qdc"));
    ASSERT_TRUE(QDir().mkdir(path)); // a folder of that name cannot be written or read
    SetFileDialogRunner([&](QFileDialog &d) {
        d.selectFile(path);
        return true;
    });
    ASSERT_TRUE(Open(Config()));
    const CInstConfig before = sheet->Config();
    sheet->SaveConfigFile();
    sheet->LoadConfigFile();
    QString save = LoadResString(Str::k602_NoPuedeAbrir);
    save.replace(QLatin1String("%s"), path);
    QString load = LoadResString(Str::k601_NoPuedeAbrir);
    load.replace(QLatin1String("%s"), path);
    // Save and Load have different texts, so the order of the list shows that each failure was
    // reported once and by its own operation.
    EXPECT_EQ(presenter.Texts(), (QStringList{save, load}));
    EXPECT_EQ(sheet->Config().RecordingEndTime, before.RecordingEndTime);
}

TEST_F(SheetTest, SaveThatFailsPartWayKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.qdc"));
    // These 43 bytes fit under the 100-byte limit set below and begin just as a saved file does,
    // so the final check has to compare whole contents as well as the opening.
    const QByteArray old("[Configuration]\r\nInstrumentSeries=Tsq 1xx\r\n");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(old), old.size());
    }
    SetFileDialogRunner([&](QFileDialog &d) {
        d.selectFile(path);
        return true;
    });
    ASSERT_TRUE(Open(Config()));
    messages.Clear();
    {
        // The limit holds only inside this block, so the write breaks off part way here and the
        // later save runs freely.
        FileSizeLimit limit(100); // a saved configuration is well over 100 bytes
        ASSERT_TRUE(limit.Active());
        sheet->SaveConfigFile();
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), old);
    // Closed so that the check after the second save opens the path afresh; a handle kept open
    // could still show the replaced file.
    f.close();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("old.qdc")});
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Shown()[0].text, LoadResString(Str::k602_NoPuedeAbrir).replace(QLatin1String("%s"), path));
    EXPECT_EQ(messages.Shown()[0].type & MB_ICONMASK, MB_ICONERROR);

    // Once the disk has room the same save replaces the file.
    sheet->SaveConfigFile();
    // The count stays at the one message of the failed save, so the second save reported nothing.
    EXPECT_EQ(messages.Count(), 1);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray saved = f.readAll();
    EXPECT_GT(saved.size(), 100);
    EXPECT_TRUE(saved.startsWith("[Configuration]\r\nInstrumentSeries=Tsq 1xx"));
    EXPECT_NE(saved, old);
}

TEST_F(SheetTest, ChannelListLines)
{
    ASSERT_TRUE(Open(Config(5208, 2)));
    QListWidget list;
    sheet->Config().FunctionTable.Channels[1].Enabled = 0;
    // The block claims 12 slots; the model has two, and only those are listed.
    ASSERT_EQ(sheet->Config().ChannelCapacity, 12);
    sheet->FillChannelList(&list);
    ASSERT_EQ(list.count(), 2);
    EXPECT_TRUE(list.item(0)->text().startsWith(QStringLiteral("\t1\t")));
    EXPECT_TRUE(list.item(0)->text().endsWith(QStringLiteral("\t(REC)")));
    EXPECT_FALSE(list.item(1)->text().contains(QStringLiteral("REC")));
    // Before a model is known the block's count stands; a damaged one does not flood the list.
    sheet->Config().ModelRow = InstModelType{};
    sheet->Config().ChannelCapacity = 60000;
    sheet->FillChannelList(&list);
    // The second fill gives exactly the cap and not the cap plus the two earlier lines, so filling
    // clears the list first.
    EXPECT_EQ(list.count(), CInstConfig::kMaxBlockWords);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// End to end: the sheet opened by the instrument entry on the logger simulator.

#include "comm/InstConnected.h"
#include "comm/InstCommTsr.h"
#include "comm/ui/InstConfigSheetRunner.h"
#include "data/RegisterMap.h"
#include "tests/comm/InstCommandsHost.h"
#include "tests/comm/PtyLink.h"
#include "tools/loggersim/LoggerSimServer.h"

namespace {

namespace RM = RegisterMap;

// Grants each request to suspend polling and keeps the depth: a suspend adds one, a resume takes
// one off. TearDown expects zero, so an operation that forgets to resume fails whichever test ran
// it.
class SimDocument : public IInstrumentDocument
{
public:
    bool SuspendPolling() override { ++suspended; return true; }
    void ResumePolling() override { --suspended; }
    void NotifyViews(const void *, ViewHint, const ViewHintPayload &) override {}
    void SaveAddressBook() override {}
    void SetInstrumentStateImage(int, int) override {}
    void StopSaveToPc(CInstConnected &) override {}
    int suspended = 0;
};

// Runs the real path from CInstConnected through the TSR link and a pseudo-terminal to the
// simulator. A test puts its user actions in runner.modalDriver, calls ConfigureInstrument, which
// runs them on the open sheet, and then compares the simulator's registers.
class SheetSimTest : public AppTest
{
protected:
    static constexpr int kCom = 219;

    void SetUp() override
    {
        AppTest::SetUp();
        sim.SetClock(&clock);
        ASSERT_TRUE(server.StartPty());
        // The port must be mapped to the pseudo-terminal before OpenPort looks it up. The mapping
        // takes the COM number, 219, while the link counts from zero and is given 218.
        MapComPort(kCom, server.SlavePath());
        auto comm = std::make_unique<CInstCommTsr>();
        comm->SetClock(&clock);
        comm->SetOperationHost(&host);
        comm->m_Connection.PortNum = kCom - 1;
        ASSERT_EQ(comm->OpenPort(kCom - 1), kCom - 1);
        OperationRequest connect;
        connect.Operation = InstOperation::Connect;
        // Connecting fills m_Config from the simulator, and the tests take their starting
        // configuration from there.
        ASSERT_EQ(host.RunOperation(*comm, connect), IDOK);
        // The simulator's blocks are a logger's own: taking them in shows nothing.
        EXPECT_EQ(messages.Count(), 0) << messages.Texts().join(QLatin1Char('|')).toStdString();
        // Ownership passes to the entry and `comm` is null from here on; tests reach the link
        // through Comm().
        entry.SetInstComm(std::move(comm));
        entry.SetSheetRunner(&runner);
        // Drops the connect run, so that the first entry in host.Runs() belongs to the test's own
        // work.
        host.ClearRuns();
    }
    void TearDown() override
    {
        SetFileDialogRunner({});
        EXPECT_EQ(doc.suspended, 0);
        // TearDown runs even when an ASSERT in SetUp has failed, possibly before the link was
        // handed over.
        if (entry.GetInstComm())
            entry.GetInstComm()->ClosePort();
        server.Stop();
        AppTest::TearDown();
    }
    CInstCommTsr &Comm() { return *entry.GetInstComm(); }
    std::vector<uint16_t> SimBlock(int dirAddress, int count)
    {
        return sim.Registers(Comm().DirWord(dirAddress), count);
    }
    static std::vector<uint16_t> SetupWords(CInstConfig &c)
    {
        std::vector<uint16_t> w(CInstConfig::kMaxBlockWords);
        // The buffer is made as large as a block can be and then cut to the count returned. A
        // negative count becomes 0, so a failed encode gives an empty vector; callers check for
        // that before relying on a comparison.
        w.resize(std::size_t(std::max(0, c.EncodeSetupBlock(w.data()))));
        return w;
    }
    static std::vector<uint16_t> ConfigWords(CInstConfig &c)
    {
        std::vector<uint16_t> w(CInstConfig::kMaxBlockWords);
        w.resize(std::size_t(std::max(0, c.EncodeConfigBlock(w.data()))));
        return w;
    }
    // The edits the driver makes on the open sheet, page by page.
    static void EditEveryPage(CConfigInstSheet &s)
    {
        s.ActivatePage(s.m_pageGeneral);
        CConfigPageRecording *r = s.m_pageRecording;
        s.ActivatePage(r);
        auto *period = r->Control<QComboBox>(CConfigPageRecording::IDC_PERIOD);
        period->setCurrentIndex(period->findText(QStringLiteral("1 min")));
        // setCurrentIndex does not emit the signal for a choice made by the user, so the page's
        // handler is called by hand.
        r->OnPeriodSelChange();
        // The page set depends on the model, and not each model has this page.
        if (s.HasPage(s.m_pageChannel)) {
            s.ActivatePage(s.m_pageChannel);
            s.m_pageChannel->Control<QLineEdit>(CConfigPageChannel::IDC_UNIT)->setText(QStringLiteral("amp"));
        }
        s.ActivatePage(s.m_pageAlarms);
        s.m_pageAlarms->Control<QAbstractButton>(CConfigPageAlarms::IDC_TYPE1)->click();
        s.m_pageAlarms->Control<QLineEdit>(CConfigPageAlarms::IDC_UPPER)->setText(QStringLiteral("5"));
    }
    // The same edits made on a configuration directly.
    static void EditDirectly(CInstConfig &c)
    {
        c.SetStorageRate(60, 0);
        c.SetUserUnits(0, QStringLiteral("amp"));
        ChannelAlarmType alarm;
        // The alarm is read first so that the fields not edited here go back unchanged.
        c.FunctionTable.GetChannelAlarm(0, alarm);
        alarm.AlarmType = 1;
        alarm.HighLimit = 5.0;
        c.SetChannelAlarm(0, alarm);
        const std::int64_t length = c.RecordingEndTime - c.RecordingStartTime;
        c.RecordingStartTime = CInstConfig::LoggerEpoch();
        c.RecordingEndTime = c.RecordingStartTime + std::int32_t(length);
        // The channel page writes the filter as one of its four bits; an unset one reads "none".
        if (c.Filter != 2 && c.Filter != 4 && c.Filter != 8)
            c.Filter = 1;
        c.UpdateLinearity();
    }

    // The order of these members matters: they are destroyed from the bottom up, so the entry and
    // the link it owns go while the document, host, simulator and clock they point to still exist.
    CManualTickClock clock {10000};
    LoggerSim::CLoggerSim sim;
    LoggerSim::CLoggerSimServer server {sim};
    StepsOperationHost host {&clock};
    SimDocument doc;
    CInstConfigSheetRunner runner;
    CInstConnected entry {&doc};
};

TEST_F(SheetSimTest, EditsOnEveryPageReachTheLogger)
{
    CInstConfig expected;
    expected.CopyFrom(Comm().m_Config);
    const std::vector<uint16_t> setupBefore = SetupWords(expected);
    const std::vector<uint16_t> configBefore = ConfigWords(expected);
    // The pages write what they show; a sheet closed with no edits gives the starting blocks
    // but for the recording window, which OK moves to the logger's epoch when nothing starts.
    runner.modalDriver = ([](CConfigInstSheet &s) {
        EditEveryPage(s);
        s.OnOk();
    });
    ASSERT_TRUE(entry.ConfigureInstrument(0));
    CInstConfig sent;
    sent.CopyFrom(expected);
    EditDirectly(sent);
    const std::vector<uint16_t> setupWant = SetupWords(sent);
    const std::vector<uint16_t> configWant = ConfigWords(sent);
    ASSERT_FALSE(setupWant.empty());
    // Shows that the edits change the set-up block at all; otherwise a logger that received
    // nothing would match too.
    EXPECT_NE(setupWant, setupBefore);
    EXPECT_EQ(SimBlock(RM::Dir::SetupAddress, int(setupWant.size())), setupWant);
    EXPECT_EQ(SimBlock(RM::Dir::ConfigAddress, int(configWant.size())), configWant);
    (void)configBefore;
    EXPECT_EQ(Comm().m_BusyFlags & BusyFlags::Configuring, 0);
    EXPECT_EQ(messages.Count(), 0) << messages.Texts().join(QLatin1Char('|')).toStdString();
}

TEST_F(SheetSimTest, KeepAliveReadsOneRegisterOfTheLogger)
{
    runner.modalDriver = ([this](CConfigInstSheet &s) {
        // The entry holds the link for the sheet: the polling leaves it alone meanwhile.
        EXPECT_NE(Comm().m_BusyFlags & BusyFlags::Configuring, 0);
        sim.ClearRequests();
        // Three steps of 2000 ms make one keep-alive: it falls due at 4000, and at 6000 only 2000
        // have passed since.
        for (int i = 0; i < 3; ++i) {
            clock.Advance(2000);
            s.OnTimer();
        }
        // The request reaches the simulator through the pseudo-terminal a little later, so the
        // driver waits for it before the sheet closes.
        EXPECT_TRUE(WaitUntil([&] { return sim.RequestCount() >= 1; }));
    });
    // The driver returns without OK, so nothing is committed and the call gives false.
    EXPECT_FALSE(entry.ConfigureInstrument(0));
    int reads = 0;
    // Counts only function 3 requests for address 0 with a low count byte of 1, so other traffic
    // on the link is left out. The size test keeps bytes[5] within the request.
    for (const LoggerSim::Request &r : sim.Requests())
        if (r.function == 3 && r.bytes.size() >= 6 && r.bytes[2] == 0 && r.bytes[3] == 0 && r.bytes[5] == 1)
            ++reads;
    EXPECT_EQ(reads, 1);
}

TEST_F(SheetSimTest, ReadBringsBackWhatTheLoggerHolds)
{
    CInstConfig changed;
    changed.CopyFrom(Comm().m_Config);
    changed.SetStorageRate(300, 0);
    const std::vector<uint16_t> words = SetupWords(changed);
    // The registers change after the connect, so m_Config still has the old period and the sheet
    // opens with it. Only a real read can bring the 300 seconds, shown as "5 min".
    sim.SetRegisters(Comm().DirWord(RM::Dir::SetupAddress), words);
    int whole = 0;
    QString shown;
    runner.modalDriver = ([&](CConfigInstSheet &s) {
        s.ActivatePage(s.m_pageRecording);
        s.Config().InstrumentName = QStringLiteral("edited");
        s.ReadFromInstrument();
        whole = s.Config().FunctionTable.StorageRateWholePart;
        shown = s.m_pageRecording->Control<QComboBox>(CConfigPageRecording::IDC_PERIOD)->currentText();
    });
    EXPECT_FALSE(entry.ConfigureInstrument(0));
    EXPECT_EQ(whole, 300);
    EXPECT_EQ(shown, QStringLiteral("5 min"));
}

TEST_F(SheetSimTest, SavedFileLoadsIntoAnotherSheetAndReachesTheLogger)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sala.qdc"));
    SetFileDialogRunner([&](QFileDialog &d) {
        d.selectFile(path);
        return true;
    });
    CInstConfig start;
    start.CopyFrom(Comm().m_Config);
    std::vector<uint16_t> edited;
    runner.modalDriver = ([&](CConfigInstSheet &s) {
        EditEveryPage(s);
        s.SaveConfigFile();
        // Encoded after the save, which has brought the page edits into the configuration. The
        // sheet then closes without OK, so the logger keeps its old set-up until the second sheet.
        edited = SetupWords(s.Config());
    });
    EXPECT_FALSE(entry.ConfigureInstrument(0));
    ASSERT_TRUE(QFile::exists(path));
    std::vector<uint16_t> loaded;
    runner.modalDriver = ([&](CConfigInstSheet &s) {
        s.ActivatePage(s.m_pageAlarms);
        s.LoadConfigFile();
        // Taken before OnOk, because OK moves the recording window and the block would no longer
        // equal the saved one.
        loaded = SetupWords(s.Config());
        s.OnOk();
    });
    ASSERT_TRUE(entry.ConfigureInstrument(0));
    ASSERT_FALSE(edited.empty());
    // The file gave back the edited set-up (alarm and period included), and the logger got it
    // but for the recording window, which OK moved to the logger's epoch.
    EXPECT_EQ(loaded, edited);
    CInstConfig want;
    want.CopyFrom(start);
    EditDirectly(want);
    const std::vector<uint16_t> wantWords = SetupWords(want);
    EXPECT_EQ(SimBlock(RM::Dir::SetupAddress, int(wantWords.size())), wantWords);
}

TEST_F(SheetSimTest, RecordingOnlySheetStartsTheLogger)
{
    RecordingPresenter presenter;
    int pages = 0;
    runner.modalDriver = ([&](CConfigInstSheet &s) {
        pages = s.PageCount();
        // No edits are needed: the recording-only sheet comes up with "start now" checked, so OK
        // alone starts the logger.
        s.OnOk();
    });
    ASSERT_TRUE(entry.ConfigureInstrument(1)) << presenter.Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(pages, 1);
    EXPECT_TRUE(sim.IsRecording());
    EXPECT_TRUE(presenter.Texts().isEmpty());
}

TEST_F(SheetSimTest, LostLinkDuringCommitFailsAndFreesTheLink)
{
    runner.modalDriver = ([this](CConfigInstSheet &s) {
        EditEveryPage(s);
        // The fault is set after the edits, so that the link is lost during the commit and not
        // while the pages are being filled in.
        sim.SetFault(QStringLiteral("drop-link"));
        // The node goes with the logger: a closed pseudo-terminal's number is soon another
        // test's. Nothing answers any more: the operations' time-outs run out tick by tick.
        MapComPort(kCom, server.SlavePath() + QStringLiteral(".gone"));
        host.SetTimePerTick(CInstOpsSteps::kTimerPeriod);
        s.OnOk();
        // OK ends the sheet even though the link is dead; the failure shows in the false from
        // ConfigureInstrument, which must still clear the Configuring flag.
        EXPECT_TRUE(s.IsEnded());
    });
    EXPECT_FALSE(entry.ConfigureInstrument(0));
    EXPECT_EQ(Comm().m_BusyFlags & BusyFlags::Configuring, 0);
    // The commit's first run went out on the dropped link and ended by its time-out.
    ASSERT_FALSE(host.Runs().empty());
    EXPECT_EQ(host.Runs().front().Result, IDCANCEL);
}

} // namespace

namespace {

TEST_F(SheetTest, EnterRunsTheChecksToo)
{
    RecordingPresenter presenter;
    CInstConfig cfg = Config(5208, 2);
    ASSERT_TRUE(Open(cfg));
    Schedule(kNow + 600, 0); // equal times: refused
    // accept() is the dialog's own way out, apart from OnOk. It must go through the same checks,
    // or Enter would close the sheet with a zero-length window.
    sheet->accept();
    EXPECT_FALSE(sheet->IsEnded());
    EXPECT_EQ(presenter.Texts(), QStringList{LoadResString(Str::k368_DuracionRegistroDebe)});
}

} // namespace
