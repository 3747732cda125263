// Logger commands (clock, erase, configuration, recording start and stop) end to end against
// the simulator, and the state queries answered from the register images.

#include "InstCommandsHost.h"

#include "comm/InstConnected.h"
#include "data/RegisterMap.h"
#include "util/DateTimeText.h"
#include "util/ResString.h"

namespace RM = RegisterMap;

namespace {

// Builds a 21-word status image that is zero except for the listed {index, value} pairs. If an
// index is listed twice, the later pair wins. Indexes are not checked, so they must stay within 0
// to 20.
std::vector<uint16_t> Status21(std::initializer_list<std::pair<int, uint16_t>> words)
{
    // The length matters: with 20 words the start time and remaining-time queries fall back to
    // their defaults, as ShortStatusGivesDefaults shows.
    std::vector<uint16_t> s(21, 0);
    for (auto [i, v] : words)
        s[size_t(i)] = v;
    return s;
}

// Zero point of the logger clock. Tests express times as seconds added to it, so the register
// value 1000 and Base() + 1000 name the same moment.
std::int64_t Base() { return CInstConfig::LoggerEpoch(); }

// ---------------------------------------------------------------------------------------------
// Queries.

class InstStateQueryTest : public AppTest
{
protected:
    // Assigns the image straight to StatusRegs instead of going through SetStatusWords, so values
    // that SetStatusWords stores on the side, such as the session count, stay as they were. The
    // recording start and end times are not touched either; tests that need them set them
    // separately. The image must have at least four words.
    void SetStatus(const std::vector<uint16_t> &s)
    {
        comm.m_Config.StatusRegs = s;
        // The clock the views compare with: logger time of words 2-3.
        comm.m_Config.InstrumentClock = Base() + std::int32_t(RM::Join32(s[2], s[3]));
    }
    CInstCommTsr comm;
};

// 0xFFFF in both words 12 and 13 means no programmed start. With word 6 at zero the state is 0.
// With 0x0100 there, and the clock at 500 inside the configured window of 0 to 100000, the state
// becomes 1 even though the start words are still unset.
TEST_F(InstStateQueryTest, StartTimeNotSetIs1990AndNeverProgrammed)
{
    SetStatus(Status21({{2, 0}, {3, 500}, {12, 0xFFFF}, {13, 0xFFFF}}));
    EXPECT_EQ(comm.GetRecordingStartTime().GetTime(), CTime(1990, 1, 1, 0, 0, 0).GetTime());
    EXPECT_EQ(comm.GetRecordingState(), 0);
    SetStatus(Status21({{2, 0}, {3, 500}, {6, 0x0100}, {12, 0xFFFF}, {13, 0xFFFF}}));
    comm.m_Config.RecordingStartTime = Base();
    comm.m_Config.RecordingEndTime = Base() + 100000;
    EXPECT_EQ(comm.GetRecordingState(), 1);
}

// An image one word short must not be read in part. The text starts as "x" to prove that the query
// empties its output rather than leaving it alone. The 17-word image ends at index 16, just before
// the alarm word at index 17, so the nonzero fill must not show up as an alarm.
TEST_F(InstStateQueryTest, ShortStatusGivesDefaults)
{
    comm.m_Config.StatusRegs.assign(20, 0xFFFF);
    EXPECT_EQ(comm.GetRecordingStartTime().GetTime(), Base());
    QString text = QStringLiteral("x");
    comm.GetRemainingTimeText(text);
    EXPECT_TRUE(text.isEmpty());
    comm.m_Config.StatusRegs.assign(17, 0x0102);
    EXPECT_EQ(comm.GetAlarmState(), 0);
}

// Clock 1000 against a programmed start of 1090 leaves 90 seconds to wait, which is the value
// expected under the "will start" label. The state for this wait is 2, distinct from 0 for idle
// and 1 for recording.
TEST_F(InstStateQueryTest, ClockBeforeStartWaits)
{
    SetStatus(Status21({{2, 0}, {3, 1000}, {12, 0}, {13, 1090}, {14, 0}, {15, 3600}}));
    QString remaining;
    comm.GetRemainingTimeText(remaining);
    EXPECT_EQ(remaining, LoadResString(Str::k189_EsperandoComenzar));
    QString value;
    EXPECT_EQ(comm.GetRecordingTimeText(value), LoadResString(Str::k273_Comenzara));
    EXPECT_EQ(value, FormatElapsedSeconds(90));
    EXPECT_EQ(comm.GetRecordingState(), 2);
}

// Start 1000 plus duration 3600 gives an end of 4600, exactly the clock. The boundary still counts
// as recording: the text is a zero countdown, not the stopped text, and the state stays 1.
TEST_F(InstStateQueryTest, ClockAtTheEndWhileRecordingLeavesZero)
{
    SetStatus(Status21({{2, 0}, {3, 4600}, {6, 0x0103}, {12, 0}, {13, 1000}, {14, 0}, {15, 3600}}));
    comm.m_Config.RecordingStartTime = Base() + 1000;
    comm.m_Config.RecordingEndTime = Base() + 4600;
    QString remaining;
    comm.GetRemainingTimeText(remaining);
    EXPECT_EQ(remaining, FormatElapsedSeconds(0));
    QString value;
    EXPECT_EQ(comm.GetRecordingTimeText(value), LoadResString(Str::k274_Restante));
    EXPECT_EQ(value, remaining);
    EXPECT_EQ(comm.GetRecordingState(), 1);
    EXPECT_EQ(comm.GetSessionCount(), 0); // only the status read stores the count
}

// The same window ends at 4600 and the clock reads 5000, so the stopped text wins although the
// high byte of word 6 is still set.
TEST_F(InstStateQueryTest, PastTheEndIsStopped)
{
    SetStatus(Status21({{2, 0}, {3, 5000}, {6, 0x0100}, {12, 0}, {13, 1000}, {14, 0}, {15, 3600}}));
    QString remaining;
    comm.GetRemainingTimeText(remaining);
    EXPECT_EQ(remaining, LoadResString(Str::k2337_Parado));
}

// Started at once, the logger reports no programmed start: the remaining time runs to the end
// of the window the set-up gave the recording, and a window already over is stopped.
TEST_F(InstStateQueryTest, RecordingStartedAtOnceCountsDownItsSetUpWindow)
{
    // Two things decide the result: whether the clock is inside the window and whether the high
    // byte of word 6 is set. The third case has clock 2000, well inside the window, but flags
    // 0x0001, and so reads as stopped.
    struct Case { uint16_t clock; uint16_t flags; const char *expected; };
    // The window ends at 4600 and the running case has its clock at 2000, which leaves 2600
    // seconds.
    const QString running = FormatElapsedSeconds(2600);
    for (const Case c : {Case {2000, 0x0101, "running"}, Case {5000, 0x0101, "stopped"}, Case {2000, 0x0001, "stopped"}}) {
        SCOPED_TRACE(c.clock);
        // The duration words 14 and 15 are zero, so the end can only come from RecordingEndTime,
        // set below.
        SetStatus(Status21({{2, 0}, {3, c.clock}, {6, c.flags}, {12, 0xFFFF}, {13, 0xFFFF}, {14, 0}, {15, 0}}));
        comm.m_Config.RecordingStartTime = Base() + 1000;
        comm.m_Config.RecordingEndTime = Base() + 4600;
        QString value;
        EXPECT_EQ(comm.GetRecordingTimeText(value), LoadResString(Str::k274_Restante));
        EXPECT_EQ(value, QString::fromLatin1(c.expected) == u"running" ? running : LoadResString(Str::k2337_Parado));
    }
}

// The version text of the connection is used until word 7 of the directory holds something; a
// directory full of zeros does not replace it. The word then splits into bytes, 0x0105 giving
// major 1 and a two-digit minor, "1.05".
TEST_F(InstStateQueryTest, FirmwareAlarmAndSessionCount)
{
    comm.m_Connection.Firmware = QStringLiteral("2.07");
    QString fw;
    comm.GetFirmwareVersion(fw);
    EXPECT_EQ(fw, QStringLiteral("2.07")); // no directory yet
    comm.m_Config.IdentityRegs.assign(43, 0);
    comm.GetFirmwareVersion(fw);
    EXPECT_EQ(fw, QStringLiteral("2.07"));
    comm.m_Config.IdentityRegs[7] = 0x0105;
    comm.GetFirmwareVersion(fw);
    EXPECT_EQ(fw, QStringLiteral("1.05"));

    // This goes through SetStatusWords because the session count is stored there. Both results
    // leave out the high byte: 0x0107 gives 7 sessions and 0x0102 gives alarm state 2.
    comm.m_Config.SetStatusWords(Status21({{6, 0x0107}, {17, 0x0102}}));
    EXPECT_EQ(comm.GetAlarmState(), 2);
    EXPECT_EQ(comm.GetSessionCount(), 7);
}

// Checks both edges: -1 and the row count itself, which is one past the last valid row.
TEST_F(InstStateQueryTest, ChannelLabelOutsideTheRowsIsNull)
{
    EXPECT_EQ(comm.GetChannelLabel(-1), nullptr);
    EXPECT_EQ(comm.GetChannelLabel(comm.ChannelRows()), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Commands without a link: what they ask of the operation dialog.

class InstCommandScriptTest : public AppTest
{
protected:
    // Each dialog run is answered with IDOK by the script, so the tests see only the requests the
    // commands make. The directory is filled by hand with distinct addresses, 100 for status and
    // 200 for commands, so an expected address shows which block it was computed from.
    void SetUp() override
    {
        comm.SetOperationHost(&host);
        host.SetScript([](int, const OperationRequest &) { return IDOK; });
        comm.m_Config.IdentityRegs.assign(43, 0);
        comm.m_Config.IdentityRegs[RM::Dir::StatusAddress] = 100;
        comm.m_Config.IdentityRegs[RM::Dir::CommandAddress] = 200;
        comm.m_Config.IdentityRegs[RM::Dir::MemoryPages] = 0x1234;
    }
    StepsOperationHost host;
    CInstCommTsr comm;
};

// The seconds are split high word first: 2 * 65536 + 3 becomes 2 and 3, followed by a zero word.
// The address is the command block at 200 plus 2. A single request carries both halves, so the
// logger is not sent one half without the other.
TEST_F(InstCommandScriptTest, ClockIsOneWriteOfThreeWords)
{
    comm.SetInstrumentClock(2 * 65536 + 3);
    ASSERT_EQ(host.Runs().size(), 1u);
    const OperationRequest &r = host.Runs()[0].Request;
    EXPECT_EQ(r.Operation, InstOperation::WriteRegisters);
    EXPECT_EQ(r.Address, 202);
    EXPECT_EQ(r.Values, (std::vector<uint16_t> {2, 3, 0}));
}

// The unit count 0x12 is the high byte of the page word 0x1234 set in SetUp. The last request
// start of 110 is the status block at 100 plus 10.
TEST_F(InstCommandScriptTest, EraseRunsWriteProgressAndConnect)
{
    EXPECT_EQ(comm.EraseMemory(207, RM::kEraseGuardWord), IDOK);
    ASSERT_EQ(host.Runs().size(), 3u);
    EXPECT_EQ(host.Runs()[0].Request.Operation, InstOperation::WriteRegisters);
    EXPECT_EQ(host.Runs()[0].Request.Address, 207);
    EXPECT_EQ(host.Runs()[0].Request.Values, (std::vector<uint16_t> {RM::kEraseGuardWord}));
    EXPECT_EQ(host.Runs()[1].Request.Operation, InstOperation::EraseProgress);
    EXPECT_EQ(host.Runs()[1].Request.Units, 0x12);
    EXPECT_EQ(host.Runs()[1].Request.StatusText, QStringLiteral("0% completado"));
    EXPECT_EQ(host.Runs()[2].Request.Operation, InstOperation::Connect);
    // The progress word was asked for before the progress run started.
    EXPECT_EQ(comm.m_LastRequestStart, 110);
}

// Cutting the directory to 25 words still leaves the addresses the erase needs, so all three runs
// take place. Only the unit count is lost, falling to 0 instead of 0x12.
TEST_F(InstCommandScriptTest, EraseUnitsNeedTheWholePageWord)
{
    comm.m_Config.IdentityRegs.resize(25);
    EXPECT_EQ(comm.EraseMemory(207, RM::kEraseGuardWord), IDOK);
    ASSERT_EQ(host.Runs().size(), 3u);
    EXPECT_EQ(host.Runs()[1].Request.Units, 0);
}

// The script receives the run index counted from 0, so this cancels the guard write itself.
// Neither the progress run nor the reconnection may follow.
TEST_F(InstCommandScriptTest, FailedGuardWriteErasesNothing)
{
    host.SetScript([](int n, const OperationRequest &) { return n == 0 ? IDCANCEL : IDOK; });
    EXPECT_EQ(comm.EraseMemory(207, RM::kEraseGuardWord), IDCANCEL);
    EXPECT_EQ(host.Runs().size(), 1u);
}

// Run 1 is the progress run. The reconnection still takes place after it fails, and its IDOK must
// not hide the earlier IDCANCEL in the returned value.
TEST_F(InstCommandScriptTest, FailedEraseIsReportedAfterTheReread)
{
    host.SetScript([](int n, const OperationRequest &) { return n == 1 ? IDCANCEL : IDOK; });
    EXPECT_EQ(comm.EraseMemory(207, RM::kEraseGuardWord), IDCANCEL);
    ASSERT_EQ(host.Runs().size(), 3u);
    EXPECT_EQ(host.Runs()[2].Request.Operation, InstOperation::Connect);
}

// Never identified (or cut short): the commands refuse instead of failing hard.
TEST_F(InstCommandScriptTest, ShortDirectoryRefusesClockAndErase)
{
    for (int words : {0, 5, 10, 12}) {
        SCOPED_TRACE(words);
        // The host keeps its runs between passes, so without this the emptiness check would see
        // those of an earlier length.
        host.ClearRuns();
        comm.m_Config.IdentityRegs.assign(size_t(words), 0);
        EXPECT_NO_THROW(comm.SetInstrumentClock(1000));
        // Starts at a value other than IDCANCEL, so the check below can only pass with what
        // EraseMemory returned.
        int erased = 0;
        EXPECT_NO_THROW(erased = comm.EraseMemory(207, RM::kEraseGuardWord));
        if (words <= 10) {
            EXPECT_EQ(erased, IDCANCEL);
            EXPECT_TRUE(host.Runs().empty());
        } else {
            // 11 and 12 words are enough for the erase but not for the clock.
            ASSERT_FALSE(host.Runs().empty());
            // The first run being the erase also proves that the clock command, called before it,
            // sent nothing.
            EXPECT_EQ(host.Runs()[0].Request.Address, 207);
        }
    }
}

// Rows with a negative function code are removed before sending and the others keep their order,
// so codes 1, -1, 3, -5 become 1, 3. The name rows refers to the table's own vector, so it shows
// the shortened table after the call. The last request then covers words 0 to 42, the 43 words of
// the directory.
TEST_F(InstCommandScriptTest, ConfigurationDropsMarkedRows)
{
    auto &rows = comm.m_Config.FunctionTable.Channels;
    rows.assign(4, FunctionType {});
    rows[0].FunctionCode = 1;
    rows[1].FunctionCode = -1;
    rows[2].FunctionCode = 3;
    rows[3].FunctionCode = -5;
    EXPECT_EQ(comm.SendConfiguration(nullptr), IDOK);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].FunctionCode, 1);
    EXPECT_EQ(rows[1].FunctionCode, 3);
    ASSERT_EQ(host.Runs().size(), 1u);
    EXPECT_EQ(host.Runs()[0].Request.Operation, InstOperation::SendConfiguration);
    EXPECT_EQ(comm.m_LastRequestStart, 0);
    EXPECT_EQ(comm.m_LastRequestCount, 43);
}

// ---------------------------------------------------------------------------------------------
// Against the simulator.

using InstCommandSimTest = SimCommTest;

TEST_F(InstCommandSimTest, ClockSetAndReadBack)
{
    ASSERT_TRUE(Connect(comm));
    const uint32_t s = 789000000u;
    comm.SetInstrumentClock(s);
    ASSERT_EQ(host.Runs().back().Result, IDOK);
    EXPECT_EQ(sim.ClockSeconds(), s);
    // The status words are a copy taken when connecting, so a second connection is needed to see
    // the new clock.
    ASSERT_TRUE(Connect(comm));
    const uint32_t back = RM::Join32(comm.StatusWord(RM::Status::ClockHigh), comm.StatusWord(RM::Status::ClockLow));
    // Only the waits of the code under test move the clock; they are short.
    EXPECT_GE(back, s);
    EXPECT_LE(back, s + 5);
}

// Uses the command address the simulator reports in its directory. There are four runs rather than
// three because the test's own connection is run 0, which moves the progress run to index 2.
TEST_F(InstCommandSimTest, EraseClearsTheMemory)
{
    sim.SetMemoryImage(QByteArray(4096, '\x5A'));
    ASSERT_TRUE(Connect(comm));
    const int b = comm.DirWord(RM::Dir::CommandAddress);
    EXPECT_EQ(comm.EraseMemory(b + RM::Command::EraseGuard, RM::kEraseGuardWord), IDOK);
    EXPECT_EQ(sim.EraseCount(), 1);
    EXPECT_EQ(sim.MemoryImage(), QByteArray(4096, '\xFF'));
    ASSERT_EQ(host.Runs().size(), 4u);
    EXPECT_EQ(host.Runs()[2].Request.Operation, InstOperation::EraseProgress);
    EXPECT_EQ(host.Runs()[3].Request.Operation, InstOperation::Connect);
}

// The result of the call is not checked; what counts is that the simulator neither records an
// erase nor changes a byte of its image.
TEST_F(InstCommandSimTest, WrongGuardWordErasesNothing)
{
    sim.SetMemoryImage(QByteArray(512, '\x11'));
    ASSERT_TRUE(Connect(comm));
    const int b = comm.DirWord(RM::Dir::CommandAddress);
    comm.EraseMemory(b + RM::Command::EraseGuard, 0x1234);
    EXPECT_EQ(sim.EraseCount(), 0);
    EXPECT_EQ(sim.MemoryImage(), QByteArray(512, '\x11'));
}

TEST_F(InstCommandSimTest, ConfigurationSentAndReadBackWordForWord)
{
    ASSERT_TRUE(Connect(comm));
    CInstConfig expected;
    expected.CopyFrom(comm.m_Config);
    expected.InstrumentName = QStringLiteral("Sala 4");
    expected.InstrumentLocation = QStringLiteral("Planta baja");
    // Only the two texts differ from what the logger reported, so the remaining settings are ones
    // it already holds.
    comm.m_Config.CopyFrom(expected);

    // The encoders fill a buffer of the maximum size and return the number of words used. The
    // vectors are then trimmed to that count, since comparing vectors also compares their lengths.
    // The counts are asserted positive first because a negative one would turn into a huge size.
    std::vector<uint16_t> configWords(CInstConfig::kMaxBlockWords), setupWords(CInstConfig::kMaxBlockWords);
    const int nc = expected.EncodeConfigBlock(configWords.data());
    const int ns = expected.EncodeSetupBlock(setupWords.data());
    ASSERT_GT(nc, 0);
    ASSERT_GT(ns, 0);
    configWords.resize(size_t(nc));
    setupWords.resize(size_t(ns));

    EXPECT_EQ(comm.SendConfiguration(nullptr), IDOK);
    EXPECT_EQ(sim.Registers(comm.DirWord(RM::Dir::ConfigAddress), nc), configWords);
    EXPECT_EQ(sim.Registers(comm.DirWord(RM::Dir::SetupAddress), ns), setupWords);
    EXPECT_GE(sim.CommandWrites(RM::Command::ApplyConfig), 1);

    // The logger was read back: the configuration now held encodes to the same words.
    std::vector<uint16_t> again(CInstConfig::kMaxBlockWords);
    ASSERT_EQ(comm.m_Config.EncodeSetupBlock(again.data()), ns);
    again.resize(size_t(ns));
    EXPECT_EQ(again, setupWords);
    EXPECT_EQ(comm.m_Config.InstrumentName, QStringLiteral("Sala 4"));
}

// ---------------------------------------------------------------------------------------------
// Start, stop and cancel through the instrument entry's configuration.

class FakeDocument : public IInstrumentDocument
{
public:
    // Calls are counted from 1, refused ones included, so refuseSuspendCall = 2 refuses the second
    // call and the default 0 refuses none. Only granted calls raise the suspended balance, which a
    // matching resume brings back to 0; an extra resume would leave it negative.
    bool SuspendPolling() override
    {
        ++suspendCalls;
        if (refuseSuspendCall == suspendCalls)
            return false;
        ++suspended;
        return true;
    }
    void ResumePolling() override { --suspended; }
    void NotifyViews(const void *, ViewHint hint, const ViewHintPayload &) override { hints.push_back(hint); }
    void SaveAddressBook() override { ++saves; }
    void SetInstrumentStateImage(int, int image) override { images.push_back(image); }
    void StopSaveToPc(CInstConnected &) override { ++stops; }

    int suspended = 0;
    int suspendCalls = 0;
    int refuseSuspendCall = 0;
    int saves = 0;
    int stops = 0;
    std::vector<ViewHint> hints;
    std::vector<int> images;
};

// Stands in for the configuration sheet: it applies edit to the configuration it is handed, then
// reports the preset outcome. The edit runs even when accept is false. The outcome persists
// between runs, so a test that configures twice must reset it itself.
class FakeSheet : public IConfigSheetRunner
{
public:
    bool RunConfigSheet(CInstConnected &, int mode, CInstConfig &config, ConfigSheetOutcome &outcome) override
    {
        ++runs;
        lastMode = mode;
        // edit is optional, and calling an empty std::function would throw.
        if (edit)
            edit(config);
        outcome = result;
        return accept;
    }
    bool accept = true;
    ConfigSheetOutcome result;
    std::function<void(CInstConfig &)> edit;
    int runs = 0;
    int lastMode = -1;
};

// The entry owns its communication object here, already connected to the simulator, so the tests
// drive whole configurations through ConfigureInstrument and judge them by what reached the
// simulator and the fake document.
class InstEntryConfigureTest : public SimCommTest
{
protected:
    void SetUp() override
    {
        // Has to be set before the base SetUp runs, so that the base leaves its shared object
        // closed and the port is free for the one created here.
        m_OpenSharedComm = false;
        SimCommTest::SetUp();
        auto own = std::make_unique<CInstCommTsr>();
        Attach(*own);
        own->m_Connection.PortNum = kCom - 1;
        ASSERT_EQ(own->OpenPort(kCom - 1), kCom - 1);
        ASSERT_TRUE(Connect(*own));
        own->m_Connection.Serial = own->m_Config.GetSerialNumberText();
        // Ownership passes to the entry and own is null from here on; tests reach the object
        // through Comm().
        entry.SetInstComm(std::move(own));
        entry.SetSheetRunner(&sheet);
        // Drops the connection made above, so that run indexes and counts start with the test's
        // own actions.
        host.ClearRuns();
    }
    void TearDown() override
    {
        EXPECT_EQ(doc.suspended, 0); // every suspend matched by a resume
        // A failed assertion in SetUp can leave the entry without a communication object, and
        // TearDown still runs then.
        if (entry.GetInstComm())
            entry.GetInstComm()->ClosePort();
        SimCommTest::TearDown();
    }
    CInstCommTsr &Comm() { return *entry.GetInstComm(); }

    // doc and sheet are declared before entry because entry holds pointers to them; members are
    // destroyed in reverse order, so both outlive it.
    FakeDocument doc;
    FakeSheet sheet;
    CInstConnected entry {&doc};
};

// The recording command must be written exactly once, while live restarts and address book saves
// may happen more often. The name edited in the sheet must also reach the connection's device
// name.
TEST_F(InstEntryConfigureTest, StartNowStartsTheRecording)
{
    sheet.result.StartNow = true;
    sheet.edit = [](CInstConfig &c) { c.InstrumentName = QStringLiteral("Norte"); };
    EXPECT_TRUE(entry.ConfigureInstrument(0));
    EXPECT_TRUE(sim.IsRecording());
    EXPECT_EQ(sim.CommandWrites(RM::Command::Recording), 1);
    EXPECT_GE(sim.CommandWrites(RM::Command::RestartLive), 1);
    EXPECT_EQ(doc.stops, 1);
    EXPECT_GE(doc.saves, 1);
    EXPECT_EQ(Comm().m_Connection.DevName, QStringLiteral("Norte"));
    EXPECT_EQ(Comm().m_BusyFlags & BusyFlags::Configuring, 0);
}

// The first pass gets a recording going. An accepted sheet with an empty outcome then means stop,
// not leave as it is.
TEST_F(InstEntryConfigureTest, NeitherFlagStopsTheRecording)
{
    sheet.result.StartNow = true;
    ASSERT_TRUE(entry.ConfigureInstrument(0));
    ASSERT_TRUE(sim.IsRecording());
    sheet.result = {};
    EXPECT_TRUE(entry.ConfigureInstrument(1));
    EXPECT_EQ(sheet.lastMode, 1);
    EXPECT_FALSE(sim.IsRecording());
}

// With a scheduled start the recording command is not written at all, neither to start nor to
// stop.
TEST_F(InstEntryConfigureTest, ScheduledWritesNoStartMode)
{
    sheet.result.Scheduled = true;
    EXPECT_TRUE(entry.ConfigureInstrument(1));
    EXPECT_EQ(sim.CommandWrites(RM::Command::Recording), 0);
}

TEST_F(InstEntryConfigureTest, CancelledSheetLeavesTheLoggerAlone)
{
    sheet.accept = false;
    // Counted after the connection in SetUp, so any request at all during the cancelled call would
    // show.
    const int before = sim.RequestCount();
    EXPECT_FALSE(entry.ConfigureInstrument(0));
    EXPECT_EQ(sim.RequestCount(), before);
    EXPECT_EQ(doc.suspendCalls, 0);
    EXPECT_EQ(Comm().m_BusyFlags & BusyFlags::Configuring, 0);
}

TEST_F(InstEntryConfigureTest, RefusedSuspendsUndoWhatWasSuspended)
{
    for (int refuse : {1, 2, 3}) {
        SCOPED_TRACE(refuse);
        // Assigning in place resets the counters while keeping the object's address, which the
        // entry holds.
        doc = FakeDocument {};
        doc.refuseSuspendCall = refuse;
        sheet.result.StartNow = true;
        const bool result = entry.ConfigureInstrument(0);
        EXPECT_EQ(doc.suspended, 0);
        EXPECT_EQ(Comm().m_BusyFlags & BusyFlags::Configuring, 0);
        // The third suspend comes after the configuration went out.
        EXPECT_EQ(result, refuse == 3);
    }
}

// Cancels only the configuration run. The call must fail, no recording command may follow, and the
// busy flag must be cleared on this path too.
TEST_F(InstEntryConfigureTest, FailedConfigurationIsAFailure)
{
    host.SetScript([](int, const OperationRequest &r) {
        return r.Operation == InstOperation::SendConfiguration ? IDCANCEL : 0;
    });
    sheet.result.StartNow = true;
    EXPECT_FALSE(entry.ConfigureInstrument(0));
    EXPECT_EQ(sim.CommandWrites(RM::Command::Recording), 0);
    EXPECT_FALSE(sim.IsRecording());
    EXPECT_EQ(Comm().m_BusyFlags & BusyFlags::Configuring, 0);
}

TEST_F(InstEntryConfigureTest, LostStartCommandIsAFailure)
{
    host.SetScript([](int, const OperationRequest &r) {
        // The start command is recognised as a write of exactly one word holding the start value.
        // The size test also keeps Values[0] from being read on an empty list.
        const bool start = r.Operation == InstOperation::WriteRegisters && r.Values.size() == 1 &&
                           r.Values[0] == RM::Command::RecordingStart;
        return start ? IDCANCEL : 0;
    });
    sheet.result.StartNow = true;
    EXPECT_FALSE(entry.ConfigureInstrument(0));
    EXPECT_FALSE(sim.IsRecording());
}

} // namespace
