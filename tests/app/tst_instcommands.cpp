// The Instrument menu end to end against the logger simulator, with the questions answered by
// the test presenter: the clock, the erase (from the menu and from the configuration sheet's
// General page), recordings started and stopped, disconnect, reconnect, remove and add, the
// enabled states, and the live recording of the entry concerned kept safe.

#include "../comm/InstCommandsHost.h"
#include "../comm/PtyLink.h"
#include "../data/SessionFixtures.h"
#include "TimerTicks.h"

#include "app/TsxApp.h"
#include "app/TsxDoc.h"
#include "comm/CommServices.h"
#include "comm/DeviceList.h"
#include "comm/InstCommTsr.h"
#include "comm/ui/AddInstSheet.h"
#include "comm/ui/ConfigPageGeneral.h"
#include "comm/ui/ConfigPageRecording.h"
#include "comm/ui/ConnectionFinishPage.h"
#include "comm/ui/ConnectionUsbPage.h"
#include "comm/ui/DateTimeDlg.h"
#include "comm/ui/InstConfigSheetRunner.h"
#include "data/RegisterMap.h"
#include "util/AppProfile.h"
#include "util/ResString.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <optional>

#include <cstdlib>

namespace {

constexpr int kSimCom = 226;
constexpr int kAwayCom = 245; // never mapped

namespace CW = LoggerSim::CommandWord;

class SelectedTree : public IDocumentTree
{
public:
    bool IsInstrumentSelected() const override { return instrumentId != 0; }
    int GetSelectedInstrumentId() const override { return instrumentId; }
    int GetSelectedSessionKey() const override { return 9999; }
    CRecSession *GetSelectedSession() const override { return nullptr; }
    void SetInstrumentStateImage(int, int) override {}
    int instrumentId = 0;
};

// The live views: a recording is "written" into a small file, or the write fails.
class RecordingViews : public IInstrumentViews
{
public:
    QString StopRecordingAndWrite(CInstConnected &entry, bool) override
    {
        asked.push_back(&entry);
        if (failWrite || !entry.m_pRecSession)
            return QString();
        const QString path = entry.m_pRecSession->GetRecordFilePath();
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("recorded") != 8)
            return QString();
        entry.m_RecordingToPc = 0;
        entry.m_pRecSession.reset();
        return path;
    }
    void DiscardRecording(CInstConnected &entry) override { discarded.push_back(&entry); }
    void DetachInstrument(int id) override { detached.push_back(id); }
    void RebuildLiveChannels(int id) override { rebuilt.push_back(id); }
    std::vector<CInstConnected *> asked, discarded;
    std::vector<int> detached, rebuilt;
    bool failWrite = false;
};

// The document with its dialogs answered by the test.
class CommandsDoc : public CTsxDoc
{
public:
    using CTsxDoc::CTsxDoc;
    int RunDateTimeDialog(CDateTimeDlg &dialog) override
    {
        ++dateDialogs;
        if (!acceptDate)
            return IDCANCEL;
        if (chosen.isValid()) {
            dialog.m_date = dialog.m_time = chosen.toSecsSinceEpoch();
            dialog.m_bSyncWithComputer = 0;
        } else {
            dialog.m_bSyncWithComputer = 1;
        }
        return IDOK;
    }
    int RunAddInstrumentSheet(CAddInstSheet &sheet) override { return addSheet ? addSheet(sheet) : int(QDialog::Rejected); }
    void OfferFirmwareUpdate(CInstConnected *) override { ++firmwareOffers; }

    bool acceptDate = true;
    QDateTime chosen;   // invalid: the PC-time button
    int dateDialogs = 0;
    int firmwareOffers = 0;
    std::function<int(CAddInstSheet &)> addSheet;
};

class InstCommandsTest : public AppTest
{
protected:
    void SetUp() override
    {
        const QString folder = QFileInfo(CTsxDoc::AddressBookPath()).absolutePath();
        QDir(folder).removeRecursively();
        sim.SetClock(&clock);
        ASSERT_TRUE(server.StartPty());
        MapComPort(kSimCom, server.SlavePath());
        services.operationHost = &host;
        services.configSheetRunner = &sheets;
        doc = std::make_unique<CommandsDoc>(nullptr, &services);
        doc->m_CheckNewFirmware = 0;
        doc->SetTree(&tree);
        doc->SetInstrumentViews(&views);
    }
    void TearDown() override
    {
        EXPECT_EQ(doc->PollSuspendCount(), 0);
        doc.reset(); // closes the links before the simulator goes
        server.Stop();
    }

    // An entry on the simulated logger, identified and selected in the tree.
    CInstConnected *AddSimEntry(int com = kSimCom)
    {
        auto entry = doc->NewInstrumentEntry();
        auto comm = std::make_unique<CInstCommTsr>(services);
        comm->m_Connection.Type = 0;
        comm->m_Connection.PortNum = com - 1;
        comm->m_Connection.DevName = QStringLiteral("Sala %1").arg(com);
        entry->SetInstComm(std::move(comm));
        CInstConnected *e = doc->InsertInstrument(std::move(entry));
        if (e->ConnectInstrument()) {
            FinishIdentification(*e->GetInstComm(), clock);
            EXPECT_EQ(e->GetConnectionState(), csIdle);
            EXPECT_EQ(e->GetInstComm()->Reconnect(), IDOK);
        }
        tree.instrumentId = e->m_nInstrumentId;
        host.ClearRuns();
        return e;
    }
    // A live recording to the PC of this entry, as the real-time view starts one.
    QString StartLiveRecording(CInstConnected *entry)
    {
        const QString path = profile.Dir() + QStringLiteral("/vivo-%1.snx").arg(entry->m_nInstrumentId);
        entry->m_pRecSession = std::make_unique<CRecSession>(doc.get());
        entry->m_pRecSession->SetRecordFilePath(path);
        entry->m_RecordingToPc = 1;
        doc->AddRealtimeRecordingFile(path);
        return path;
    }
    // Seconds since 2000-01-01 00:00 local, counted in UTC from the test's fixed zone.
    static std::int64_t LoggerSecondsOfUtc(const QDateTime &utc)
    {
        const QDateTime epochUtc(QDate(1999, 12, 31), QTime(23, 0), Qt::UTC); // CET
        return epochUtc.secsTo(utc);
    }
    static std::int64_t LoggerNow() { return LoggerSecondsOfUtc(QDateTime::currentDateTimeUtc()); }
    int Shown(unsigned id) const
    {
        int n = 0;
        for (const MessageBoxRequest &r : messages.Shown())
            n += r.text == LoadResString(id) ? 1 : 0;
        return n;
    }
    int ClockWrites() { return sim.CommandWrites(CW::kClock); }
    // The command, and the event loop run until its write went out (or 3 s passed): false when
    // nothing was sent or the logger did not take it.
    bool SetClockAndWait()
    {
        std::optional<bool> written;
        const bool started = doc->SetInstrumentDateTime(doc->GetSelectedInstrument(), [&](bool ok) { written = ok; });
        if (!started)
            return false;
        QDeadlineTimer limit(3000);
        while (!written && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return written.value_or(false);
    }

    CManualTickClock clock {10000};
    LoggerSim::CLoggerSim sim;
    LoggerSim::CLoggerSimServer server {sim};
    StepsOperationHost host {&clock};
    CInstConfigSheetRunner sheets;
    CCommServices services {clock};
    SelectedTree tree;
    RecordingViews views;
    std::unique_ptr<CommandsDoc> doc;
};

// ---------------------------------------------------------------------------------------------
// Clock.

TEST_F(InstCommandsTest, PcTimeReachesTheLoggerWithinASecond)
{
    AddSimEntry();
    ASSERT_TRUE(SetClockAndWait());
    EXPECT_LE(std::llabs(std::int64_t(sim.ClockSeconds()) - LoggerNow()), 1);
    EXPECT_EQ(ClockWrites(), 1);
    EXPECT_EQ(messages.Count(), 0) << messages.Texts().join('|').toStdString();
}

TEST_F(InstCommandsTest, ChosenDateAndTimeAreLocalTime)
{
    struct Case { QDateTime local; QDateTime utc; };
    const Case cases[] = {
        {QDateTime(QDate(2025, 1, 15), QTime(12, 0, 0)), QDateTime(QDate(2025, 1, 15), QTime(11, 0, 0), Qt::UTC)},
        {QDateTime(QDate(2025, 7, 15), QTime(12, 0, 30)), QDateTime(QDate(2025, 7, 15), QTime(10, 0, 30), Qt::UTC)},
    };
    AddSimEntry();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.local.toString(Qt::ISODate).toStdString());
        doc->chosen = c.local;
        ASSERT_TRUE(SetClockAndWait());
        EXPECT_LE(std::llabs(std::int64_t(sim.ClockSeconds()) - LoggerSecondsOfUtc(c.utc)), 1);
    }
}

// A closed link sends nothing, and says so; a cancelled dialog sends nothing either.
TEST_F(InstCommandsTest, ClockIsNotReportedSetWhenNothingWasSent)
{
    CInstConnected *entry = AddSimEntry();
    doc->acceptDate = false;
    EXPECT_FALSE(SetClockAndWait());
    doc->acceptDate = true;
    entry->CloseInstrument();
    EXPECT_FALSE(SetClockAndWait());
    EXPECT_EQ(doc->dateDialogs, 2);
    EXPECT_EQ(ClockWrites(), 0);
}

// The write goes out when the PC clock's next second begins, with that second, and the event
// loop turns meanwhile: a 1 ms timer keeps firing and the gate stays closed until the write. The
// PC clock is the test's: one on time, one whose timer comes 50 ms early (it waits again).
TEST_F(InstCommandsTest, PcTimeGoesOutAtTheNextSecondWhileTheLoopTurns)
{
    struct Case { const char *name; qint64 lagMs; };
    const Case cases[] = {{"on time", 0}, {"timer early", 50}};
    CInstConnected *entry = AddSimEntry();
    // 2025-03-10 08:00:00.400 CET.
    const qint64 asked = QDateTime(QDate(2025, 3, 10), QTime(7, 0), Qt::UTC).toMSecsSinceEpoch() + 400;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer run;
        run.start();
        doc->SetClockSource([&] { return asked + std::max<qint64>(0, run.elapsed() - c.lagMs); });
        TimerTicks probe;
        const int before = ClockWrites();
        std::optional<bool> written;
        int probeAtWrite = 0;
        std::int64_t loggerAtWrite = 0;
        ASSERT_TRUE(doc->SetInstrumentDateTime(entry, [&](bool ok) {
            written = ok;
            probeAtWrite = probe.Count();
            loggerAtWrite = sim.ClockSeconds();
        }));
        // Nothing went out yet, and the call did not hold the loop for the second.
        EXPECT_EQ(ClockWrites(), before);
        EXPECT_TRUE(doc->IsClockWritePending());
        EXPECT_EQ(doc->PollSuspendCount(), 1);
        EXPECT_FALSE(doc->CanSetInstrumentDateTime());
        QDeadlineTimer limit(3000);
        while (!written && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(written.value_or(false));
        EXPECT_EQ(ClockWrites(), before + 1);
        EXPECT_EQ(loggerAtWrite, LoggerSecondsOfUtc(QDateTime(QDate(2025, 3, 10), QTime(7, 0, 1), Qt::UTC)));
        EXPECT_EQ(entry->GetInstComm()->m_Config.InstrumentClock, asked / 1000 + 1);
        EXPECT_GT(probeAtWrite, 100);
        EXPECT_EQ(doc->PollSuspendCount(), 0);
        EXPECT_FALSE(doc->IsClockWritePending());
    }
    doc->SetClockSource({});
}

// The gate may wait for a running transfer: the clock is taken once it opened, so that wait
// does not make the logger late. A wait the user cancelled sends nothing.
TEST_F(InstCommandsTest, ClockIsTakenAfterTheWaitForATransfer)
{
    CInstConnected *entry = AddSimEntry();
    CInstCommTsr *comm = entry->GetInstComm();
    int cancelWait = 0;
    host.SetScript([&](int, const OperationRequest &r) {
        if (r.Operation != InstOperation::WaitIdle)
            return 0;
        if (cancelWait)
            return int(IDCANCEL);
        QThread::msleep(2200); // the transfer ends late
        comm->m_PollState = PollState::Idle;
        return int(IDOK);
    });
    comm->m_PollState = PollState::Records;
    ASSERT_TRUE(SetClockAndWait());
    EXPECT_LE(std::llabs(std::int64_t(sim.ClockSeconds()) - LoggerNow()), 1);

    cancelWait = 1;
    comm->m_PollState = PollState::Records;
    EXPECT_FALSE(SetClockAndWait());
    EXPECT_EQ(ClockWrites(), 1);
}

// A recording set to start later holds the clock as it is.
TEST_F(InstCommandsTest, ClockIsRefusedWhileARecordingWaitsToStart)
{
    CInstConnected *entry = AddSimEntry();
    const std::uint32_t later = sim.ClockSeconds() + 3600;
    sim.SetRegister(uint16_t(LoggerSim::kStatus + LoggerSim::StatusWord::kStartHigh), uint16_t(later >> 16));
    sim.SetRegister(uint16_t(LoggerSim::kStatus + LoggerSim::StatusWord::kStartLow), uint16_t(later & 0xFFFF));
    ASSERT_EQ(entry->GetInstComm()->Reconnect(), IDOK);
    EXPECT_FALSE(doc->CanSetInstrumentDateTime());
    EXPECT_EQ(doc->RecordingCommandText(), LoadResString(Str::k2377_CancelarRegistro));
    EXPECT_FALSE(SetClockAndWait());
    EXPECT_EQ(Shown(Str::k2411_NoPuedeAjustar), 1);
    EXPECT_EQ(ClockWrites(), 0);
}

// ---------------------------------------------------------------------------------------------
// Erase.

TEST_F(InstCommandsTest, EraseAsksAndErasesOnlyOnYes)
{
    CInstConnected *entry = AddSimEntry();
    struct Case { int answer; int erases; std::uint8_t done; };
    for (const Case c : {Case {IDNO, 0, 0}, Case {IDYES, 1, 1}}) {
        SCOPED_TRACE(c.answer);
        messages.Clear();
        messages.Answer(c.answer);
        doc->m_EraseDone = 7;
        EXPECT_EQ(doc->EraseInstrumentMemory(), c.done);
        EXPECT_EQ(doc->m_EraseDone, c.done);
        EXPECT_EQ(sim.EraseCount(), c.erases);
        EXPECT_EQ(Shown(Str::k2178_EstaSeguroDesea), 1);
    }
    EXPECT_TRUE(entry->IsPortOpen());
}

// A link that cannot be opened erased nothing: the flag says so and the entry is closed.
TEST_F(InstCommandsTest, EraseOnALinkThatWillNotOpenIsNotDone)
{
    CInstConnected *entry = AddSimEntry(kAwayCom);
    ASSERT_FALSE(entry->IsPortOpen());
    messages.Answer(IDYES);
    doc->m_EraseDone = 1;
    EXPECT_EQ(doc->EraseInstrumentMemory(), 0);
    EXPECT_EQ(doc->m_EraseDone, 0);
    EXPECT_EQ(entry->GetConnectionState(), csClosed);
}

// The General page's buttons run the document's commands for the entry the sheet shows.
TEST_F(InstCommandsTest, GeneralPageErasesAndSetsTheClock)
{
    AddSimEntry();
    sheets.modalDriver = [](CConfigInstSheet &s) {
        s.ActivatePage(s.m_pageGeneral);
        s.m_pageGeneral->OnEraseMemory();
        s.m_pageGeneral->OnSetClock();
    };
    messages.Answer(IDYES);
    EXPECT_FALSE(doc->ConfigureSelectedInstrument()); // closed without OK
    EXPECT_EQ(sim.EraseCount(), 1);
    EXPECT_EQ(doc->m_EraseDone, 1);
    EXPECT_EQ(doc->dateDialogs, 1);
    // The write goes out when the next second begins.
    QDeadlineTimer limit(3000);
    while (doc->IsClockWritePending() && !limit.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(ClockWrites(), 1);
    EXPECT_LE(std::llabs(std::int64_t(sim.ClockSeconds()) - LoggerNow()), 1);
}

// The clock lands up to a second after the button: the sheet's copy takes it then, and the start
// check weighs a schedule against the logger's new clock (a year ahead, so a start tomorrow is
// already past for the logger).
TEST_F(InstCommandsTest, GeneralPageTakesTheClockOnceTheWriteLanded)
{
    CInstConnected *entry = AddSimEntry();
    const QDateTime ahead = QDateTime::currentDateTime().addYears(1);
    doc->chosen = QDateTime(ahead.date(), QTime(12, 0));
    std::int64_t sheetClock = 0, entryClock = 0;
    bool ended = true;
    sheets.modalDriver = [&](CConfigInstSheet &s) {
        s.ActivatePage(s.m_pageGeneral);
        s.m_pageGeneral->OnSetClock();
        QDeadlineTimer limit(3000);
        while (doc->IsClockWritePending() && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        sheetClock = s.Config().InstrumentClock;
        entryClock = entry->GetInstComm()->m_Config.InstrumentClock;
        CConfigPageRecording *r = s.m_pageRecording;
        s.ActivatePage(r);
        r->Control<QAbstractButton>(CConfigPageRecording::IDC_START_NOW)->setChecked(false);
        r->Control<QAbstractButton>(CConfigPageRecording::IDC_SCHEDULE)->setChecked(true);
        const std::int64_t tomorrow = QDateTime::currentSecsSinceEpoch() + 86400;
        r->SetStartPickers(tomorrow);
        r->SetEndPickers(tomorrow + 86400);
        s.OnOk();
        ended = s.IsEnded();
    };
    EXPECT_FALSE(doc->ConfigureSelectedInstrument());
    EXPECT_EQ(ClockWrites(), 1);
    EXPECT_EQ(entryClock, doc->chosen.toSecsSinceEpoch());
    EXPECT_EQ(sheetClock, entryClock);
    EXPECT_FALSE(ended);
    EXPECT_EQ(Shown(Str::k2167_HoraInicioRegistro), 1) << messages.Texts().join('|').toStdString();
    EXPECT_FALSE(sim.IsRecording());
}

// ---------------------------------------------------------------------------------------------
// Recording, disconnect, reconnect.

TEST_F(InstCommandsTest, RecordingStartsAndStops)
{
    AddSimEntry();
    struct Case { bool startNow; bool recording; };
    for (const Case c : {Case {true, true}, Case {false, false}}) {
        SCOPED_TRACE(c.startNow);
        sheets.modalDriver = [c](CConfigInstSheet &s) {
            CConfigPageRecording *r = s.m_pageRecording;
            s.ActivatePage(r);
            r->Control<QAbstractButton>(CConfigPageRecording::IDC_START_NOW)->setChecked(c.startNow);
            r->Control<QAbstractButton>(CConfigPageRecording::IDC_SCHEDULE)->setChecked(false);
            s.OnOk();
        };
        doc->OnInstrumentStartRecording();
        EXPECT_EQ(sim.IsRecording(), c.recording) << messages.Texts().join('|').toStdString();
    }
}

TEST_F(InstCommandsTest, DisconnectThenReconnect)
{
    CInstConnected *entry = AddSimEntry();
    EXPECT_TRUE(doc->CanDisconnectInstrument());
    doc->OnInstrumentDisconnect();
    EXPECT_FALSE(entry->IsPortOpen());
    EXPECT_EQ(entry->GetConnectionState(), csClosed);
    EXPECT_EQ(doc->m_ManualDisconnect, 1);

    EXPECT_TRUE(doc->CanReconnectInstrument());
    sim.ClearRequests();
    doc->OnInstrumentReconnect();
    // The cable link is identified first; the connect operation follows its end.
    EXPECT_TRUE(entry->IsConnecting());
    EXPECT_TRUE(host.Runs().empty());
    FinishIdentification(*entry->GetInstComm(), clock);
    EXPECT_FALSE(host.Runs().empty());
    EXPECT_TRUE(entry->IsPortOpen());
    EXPECT_EQ(doc->m_ManualDisconnect, 0);
    EXPECT_GT(sim.RequestCount(), 0);
    EXPECT_EQ(messages.Count(), 0) << messages.Texts().join('|').toStdString();
}

// The sheet's OK builds the live channels again, also when a closed link had to be identified
// before the sheet could open; a cancelled sheet builds nothing.
TEST_F(InstCommandsTest, AConfigurationTakenBuildsTheLiveChannelsAgainEvenAfterAnIdentification)
{
    struct Case { const char *name; bool closedFirst; bool ok; size_t rebuilt; };
    const Case cases[] = {{"open, OK", false, true, 1}, {"closed, OK", true, true, 1},
                          {"closed, cancel", true, false, 0}};
    CInstConnected *entry = AddSimEntry();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        views.rebuilt.clear();
        int sheetsShown = 0;
        sheets.modalDriver = [&](CConfigInstSheet &s) {
            ++sheetsShown;
            if (c.ok)
                s.OnOk();
        };
        if (c.closedFirst)
            entry->CloseInstrument();
        const bool configured = doc->ConfigureSelectedInstrument();
        if (c.closedFirst) {
            EXPECT_FALSE(configured);
            EXPECT_TRUE(entry->IsConnecting());
            EXPECT_TRUE(views.rebuilt.empty());
            FinishIdentification(*entry->GetInstComm(), clock);
        } else {
            EXPECT_EQ(configured, c.ok);
        }
        EXPECT_EQ(sheetsShown, 1);
        EXPECT_EQ(views.rebuilt.size(), c.rebuilt);
        if (c.rebuilt) {
            EXPECT_EQ(views.rebuilt.front(), entry->m_nInstrumentId);
        }
        EXPECT_EQ(messages.Count(), 0) << messages.Texts().join('|').toStdString();
    }
}

// Answer No to 468: the recording of that instrument is dropped and its file is free again.
TEST_F(InstCommandsTest, DisconnectDropsTheRecordingOnNoAndKeepsTheLinkWhenItCannotBeWritten)
{
    CInstConnected *entry = AddSimEntry();
    const QString path = StartLiveRecording(entry);
    views.failWrite = true;
    messages.Answer(IDYES);
    doc->OnInstrumentDisconnect();
    EXPECT_TRUE(entry->IsPortOpen());
    EXPECT_TRUE(doc->IsSessionFileInUse(path));

    messages.Answer(IDNO);
    doc->OnInstrumentDisconnect();
    EXPECT_EQ(Shown(Str::k468_RegistrandoTiempoReal), 2);
    EXPECT_FALSE(entry->IsPortOpen());
    EXPECT_EQ(entry->m_RecordingToPc, 0);
    EXPECT_EQ(entry->m_pRecSession, nullptr);
    EXPECT_FALSE(doc->IsSessionFileInUse(path));
    ASSERT_EQ(views.discarded.size(), 1u);
    EXPECT_EQ(views.discarded.front(), entry);
}

TEST_F(InstCommandsTest, ReconnectOnAPortThatWillNotOpenNamesIt)
{
    AddSimEntry(kAwayCom);
    doc->OnInstrumentReconnect();
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_TRUE(messages.Shown().front().text.startsWith(QStringLiteral("No se puede abrir el puerto COM%1.").arg(kAwayCom)));
    EXPECT_EQ(messages.Shown().front().caption, LoadResString(Str::k877_ErrorComunicacion));
}

// The user gave up waiting for the transfer: reconnect leaves the link to it.
TEST_F(InstCommandsTest, ReconnectStopsWhenTheWaitIsCancelled)
{
    CInstConnected *entry = AddSimEntry();
    host.SetScript([](int, const OperationRequest &r) { return r.Operation == InstOperation::WaitIdle ? int(IDCANCEL) : 0; });
    entry->GetInstComm()->m_PollState = PollState::Records;
    doc->m_ManualDisconnect = 1;
    doc->OnInstrumentReconnect();
    ASSERT_EQ(host.Runs().size(), 1u);
    EXPECT_EQ(host.Runs().front().Request.Operation, InstOperation::WaitIdle);
    EXPECT_EQ(doc->m_ManualDisconnect, 1);
}

// ---------------------------------------------------------------------------------------------
// Remove and add.

TEST_F(InstCommandsTest, RemoveAsksAndTheListForgetsTheInstrument)
{
    CInstConnected *entry = AddSimEntry();
    const int id = entry->m_nInstrumentId;
    doc->SaveAddressBook();
    messages.Answer(IDNO);
    doc->OnInstrumentRemove();
    EXPECT_EQ(doc->FindInstrument(id), entry);

    messages.Answer(IDYES);
    doc->OnInstrumentRemove();
    EXPECT_EQ(doc->FindInstrument(id), nullptr);
    EXPECT_EQ(views.detached, std::vector<int> {id});
    QFile list(CTsxDoc::AddressBookPath());
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_EQ(list.readAll(), QByteArray("\xFF\xFE", 2));
    EXPECT_EQ(Shown(Str::k2371_EstaSeguroDesea), 2);

    tree.instrumentId = 0;
    messages.Clear();
    doc->OnInstrumentRemove();
    EXPECT_EQ(Shown(Str::k296_NoHaSeleccionado), 1);
}

// Removing an instrument that records writes that instrument's recording, whichever view is
// shown; a recording that cannot be written keeps the instrument.
TEST_F(InstCommandsTest, RemovingARecordingInstrumentKeepsItsRecording)
{
    CInstConnected *other = AddSimEntry(kAwayCom);
    StartLiveRecording(other);
    CInstConnected *entry = AddSimEntry();
    const QString path = StartLiveRecording(entry);
    const int id = entry->m_nInstrumentId;

    views.failWrite = true;
    messages.Answer(IDYES); // 408: save
    doc->OnInstrumentRemove();
    EXPECT_EQ(doc->FindInstrument(id), entry);
    EXPECT_EQ(entry->m_RecordingToPc, 1);
    EXPECT_TRUE(doc->IsSessionFileInUse(path));

    views.failWrite = false;
    views.asked.clear();
    messages.Answer(IDYES); // 408: save
    messages.Answer(IDYES); // 2371: remove
    doc->OnInstrumentRemove();
    ASSERT_EQ(views.asked.size(), 1u);
    EXPECT_EQ(views.asked.front(), entry);
    EXPECT_EQ(doc->FindInstrument(id), nullptr);
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(doc->IsSessionFileInUse(path));
    EXPECT_EQ(other->m_RecordingToPc, 1);
    EXPECT_EQ(Shown(Str::k408_ThisOperationWill), 2);
}

// Before a new configuration is sent the entry's own recording is written (not opened).
TEST_F(InstCommandsTest, ReconfiguringWritesThatEntrysRecording)
{
    CInstConnected *other = AddSimEntry(kAwayCom);
    const QString otherPath = StartLiveRecording(other);
    CInstConnected *entry = AddSimEntry();
    const QString path = StartLiveRecording(entry);
    doc->StopSaveToPc(*entry);
    EXPECT_EQ(views.asked, std::vector<CInstConnected *> {entry});
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(doc->IsSessionFileInUse(path));
    EXPECT_TRUE(doc->IsSessionFileInUse(otherPath));
    EXPECT_EQ(doc->Sessions().size(), 0u);
}

// The wizard identifies the simulated logger; adding it again updates the known entry.
TEST_F(InstCommandsTest, AddThroughTheWizardAndAgainKeepsOneEntry)
{
    DevType device;
    device.ProdString = QStringLiteral("Q305 Registrador");
    device.ComPort = QStringLiteral("COM%1").arg(kSimCom);
    device.DevType = device.DevKind = 1;
    doc->addSheet = [&](CAddInstSheet &sheet) {
        sheet.UsbPage()->SetDeviceSource([device](QList<DevType> &out, int) { out = {device}; });
        sheet.restart();
        sheet.next();
        sheet.next();
        if (sheet.currentId() != CAddInstSheet::PageFinish) {
            ADD_FAILURE() << "the link did not open: " << messages.Texts().join('|').toStdString();
            return int(QDialog::Rejected);
        }
        CConnectionFinishPage &finish = *sheet.FinishPage();
        QElapsedTimer wall;
        wall.start();
        // A logger the document knows already ends the sheet by itself.
        sheet.setResult(QDialog::Rejected);
        while (!finish.isComplete() && sheet.result() != QDialog::Accepted && wall.elapsed() < 30000) {
            finish.OnTimer();
            QThread::msleep(1);
            clock.Advance(1);
        }
        if (sheet.result() == QDialog::Accepted)
            return int(QDialog::Accepted);
        if (!finish.isComplete()) {
            ADD_FAILURE() << "not identified: " << finish.StatusText().toStdString();
            return int(QDialog::Rejected);
        }
        sheet.accept();
        return sheet.result();
    };
    doc->m_CheckNewFirmware = 1;
    doc->OnInstrumentAdd();
    ASSERT_EQ(doc->Instruments().size(), 1u);
    CInstConnected *added = doc->Instruments().begin()->second.get();
    EXPECT_EQ(added->m_nInstrumentId, CTsxDoc::kFirstInstrumentId);
    EXPECT_TRUE(added->IsPortOpen());
    EXPECT_FALSE(added->GetSerialNumberText().isEmpty());
    EXPECT_EQ(doc->firmwareOffers, 1);
    EXPECT_TRUE(QFileInfo::exists(CTsxDoc::AddressBookPath()));

    added->CloseInstrument();
    tree.instrumentId = 0;
    doc->OnInstrumentAdd();
    ASSERT_EQ(doc->Instruments().size(), 1u);
    EXPECT_EQ(doc->Instruments().begin()->second.get(), added);
    EXPECT_TRUE(added->IsPortOpen());
    EXPECT_EQ(doc->firmwareOffers, 1);
    // No id was used up by the second run.
    auto next = doc->NewInstrumentEntry();
    EXPECT_EQ(doc->InsertInstrument(std::move(next))->m_nInstrumentId, CTsxDoc::kFirstInstrumentId + 1);
    EXPECT_EQ(messages.Count(), 0) << messages.Texts().join('|').toStdString();
}

// ---------------------------------------------------------------------------------------------
// Enabled states and the gate.

TEST_F(InstCommandsTest, EnabledStatesFollowTheSelectedInstrument)
{
    using C = CTsxDoc;
    const int all[] = {C::kCmdSetDateTime, C::kCmdRemoveInstrument, C::kCmdReconnect, C::kCmdAddInstrument, C::kCmdDisconnect,
                       C::kCmdConfigure, C::kCmdDownload, C::kCmdStartRecording, C::kCmdStatus, C::kCmdEraseMemory};
    const auto enabled = [&] {
        std::vector<int> on;
        for (int id : all)
            if (doc->CanRunInstrumentCommand(id))
                on.push_back(id);
        return on;
    };
    EXPECT_EQ(enabled(), std::vector<int> {C::kCmdAddInstrument});
    CInstConnected *entry = AddSimEntry();
    const std::vector<int> open {C::kCmdSetDateTime, C::kCmdRemoveInstrument, C::kCmdAddInstrument, C::kCmdDisconnect,
                                 C::kCmdConfigure, C::kCmdStartRecording, C::kCmdStatus};
    // The simulator's memory is empty: nothing to erase.
    EXPECT_EQ(enabled(), open);
    EXPECT_EQ(doc->RecordingCommandText(), LoadResString(Str::k2390_IniciarRegistro));
    entry->CloseInstrument();
    EXPECT_EQ(enabled(), (std::vector<int> {C::kCmdRemoveInstrument, C::kCmdReconnect, C::kCmdAddInstrument, C::kCmdStatus}));
}

TEST_F(InstCommandsTest, StatusShowsTheInstrument)
{
    CInstConnected *entry = AddSimEntry();
    struct Spy : IDocumentView
    {
        void OnUpdate(const void *, ViewHint hint, const ViewHintPayload &p) override
        {
            if (hint == ViewHint::ShowInstrumentStatus)
                shown.push_back(p.instrument);
        }
        std::vector<CInstConnected *> shown;
    } spy;
    doc->AddView(&spy);
    doc->OnInstrumentStatus();
    doc->RemoveView(&spy);
    EXPECT_EQ(spy.shown, std::vector<CInstConnected *> {entry});
}

// Without a selected instrument the download manager comes forward; with one, the command is
// the recorded-sessions view's, and no download is queued here.
TEST_F(InstCommandsTest, DownloadShowsTheManagerOrLeavesItToTheStoredSessionsView)
{
    struct StoredSessions : RecordingViews
    {
        bool DownloadSelectedStoredSession() override { return ++downloads > 0; }
        int downloads = 0;
    } stored;
    doc->SetInstrumentViews(&stored);
    doc->OnInstrumentDownload();
    ASSERT_NE(doc->GetDownloadManager(), nullptr);
    EXPECT_TRUE(doc->GetDownloadManager()->isVisible());
    EXPECT_EQ(stored.downloads, 0);
    doc->GetDownloadManager()->hide();
    AddSimEntry();
    doc->OnInstrumentDownload();
    EXPECT_EQ(stored.downloads, 1);
    EXPECT_FALSE(doc->GetDownloadManager()->isVisible());
    EXPECT_EQ(doc->GetDownloadManager()->RowCount(), 0);
    doc->SetInstrumentViews(&views);
}

// ---------------------------------------------------------------------------------------------
// Versions, the recent-file list and the title.

TEST(DocumentVersions, ParseVersion)
{
    struct Case { const char *text; int major, minor, build; };
    for (const Case c : {Case {"1.05.0009", 1, 5, 9}, Case {"version 2", 2, 0, 0}, Case {"1.2.3.4", 1, 2, 3},
                         Case {"v..7--8", 7, 8, 0}, Case {"", 0, 0, 0}}) {
        int a = -1, b = -1, d = -1;
        CTsxDoc::ParseVersion(QString::fromLatin1(c.text), a, b, d);
        EXPECT_EQ(std::vector<int>({a, b, d}), std::vector<int>({c.major, c.minor, c.build})) << c.text;
    }
}

TEST_F(InstCommandsTest, NewerFileVersionIsReported)
{
    CTsxDoc::CheckFileVersion(1, 5, 9, QStringLiteral("a.snx"));
    CTsxDoc::CheckFileVersion(1, 4, 99, QStringLiteral("a.snx"));
    EXPECT_EQ(messages.Count(), 0);
    CTsxDoc::CheckFileVersion(1, 5, 10, QStringLiteral("b.snx"));
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_TRUE(messages.Shown().front().text.contains(QStringLiteral("'b.snx'")));
}

// A downloaded session matches an open one of the same logger, start and span; with update, an
// open copy with fewer points takes the downloaded data and is shown again.
TEST_F(InstCommandsTest, DownloadedSessionMatchesTheOpenOne)
{
    const auto decoded = [](std::uint16_t serialLow, int extraValues) {
        ConfigStat stat = sessionfx::MakeConfigStat(sessionfx::kModel, {1});
        stat.Config->IdentityRegs.assign(43, 0);
        stat.Config->IdentityRegs[3] = 0x0012;
        stat.Config->IdentityRegs[4] = serialLow;
        for (int i = 0; i < extraValues; ++i)
            stat.Channels.front().Series.AddValue(40 + i, 39 + i, 41 + i);
        return stat;
    };
    CRecSession *open = doc->CreateSession();
    open->SetSessionData(decoded(0x3456, 0));
    std::vector<ViewHint> heard;
    struct Spy : IDocumentView
    {
        explicit Spy(std::vector<ViewHint> &h) : heard(h) {}
        void OnUpdate(const void *, ViewHint hint, const ViewHintPayload &) override { heard.push_back(hint); }
        std::vector<ViewHint> &heard;
    } spy(heard);
    doc->AddView(&spy);
    const ConfigStat same = decoded(0x3456, 0);
    const ConfigStat other = decoded(0x3457, 0);
    const ConfigStat longer = decoded(0x3456, 2);
    EXPECT_TRUE(doc->MatchOpenSession(&same, true));
    EXPECT_FALSE(doc->MatchOpenSession(&other, false));
    EXPECT_FALSE(doc->MatchOpenSession(&longer, false)); // the span differs
    EXPECT_TRUE(heard.empty());
    // Same logger, start and end, fewer points in the open copy: it takes the downloaded data.
    ConfigStat full = decoded(0x3456, 0);
    full.Channels.front().Series.AddNewRecord(CTime(1600000100), 0.25);
    for (int v : {50, 60, 70})
        full.Channels.front().Series.AddValue(v, v - 1, v + 1);
    CChannelInfo &openSeries = open->GetSessionData()->Channels.front().Series;
    openSeries.AddNewRecord(CTime(1600000102), 0.25);
    openSeries.AddValue(70, 69, 71);
    const int before = openSeries.GetNumDatapoints();
    EXPECT_TRUE(doc->MatchOpenSession(&full, false));
    EXPECT_TRUE(heard.empty());
    EXPECT_TRUE(doc->MatchOpenSession(&full, true));
    EXPECT_GT(open->GetSessionData()->Channels.front().Series.GetNumDatapoints(), before);
    EXPECT_EQ(heard, (std::vector<ViewHint> {ViewHint::SessionListChanged, ViewHint::ShowSession}));
    doc->RemoveView(&spy);
}

TEST_F(InstCommandsTest, RecentFilesKeepFourNewestFirstAndTheTitleFollows)
{
    CTsxApp *app = CTsxApp::Instance();
    ASSERT_NE(app, nullptr);
    app->LoadStdProfileSettings(); // this test's empty profile
    QStringList titles;
    QObject::connect(doc.get(), &CTsxDoc::TitleChanged, [&](const QString &t) { titles << t; });
    for (int i = 1; i <= 5; ++i)
        doc->SetPathName(QStringLiteral("/datos/s%1.snx").arg(i));
    doc->SetPathName(QStringLiteral("/datos/s3.snx"));
    const QStringList want {QStringLiteral("/datos/s3.snx"), QStringLiteral("/datos/s5.snx"),
                            QStringLiteral("/datos/s4.snx"), QStringLiteral("/datos/s2.snx")};
    EXPECT_EQ(app->RecentFiles(), want);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(TsrProfile().GetProfileString(QStringLiteral("Recent File List"), QStringLiteral("File%1").arg(i + 1)), want[i]);
    app->LoadStdProfileSettings();
    EXPECT_EQ(app->RecentFiles(), want);
    EXPECT_EQ(doc->GetTitle(), QStringLiteral("s3.snx"));
    EXPECT_EQ(titles.last(), QStringLiteral("s3.snx - ") + GetAppCaption());

    // A recent file that no longer opens leaves the list.
    app->SetDocument(doc.get());
    EXPECT_TRUE(app->OpenRecentFile(0));
    EXPECT_TRUE(WaitUntil([&] { return !doc->IsOpeningSessionFiles(); }));
    app->SetDocument(nullptr);
    EXPECT_EQ(app->RecentFiles().size(), 3);
    EXPECT_EQ(app->RecentFiles().front(), QStringLiteral("/datos/s5.snx"));

    doc->SetPathAndTitle(QString());
    EXPECT_EQ(doc->FrameTitle(), GetAppCaption());
}

} // namespace
