// The wizard's finish page: opening the link, the identification step by step on a hand-moved
// clock, the naming of the logger, and Back/Cancel. A scripted logger answers straight into the
// port's receive ring; the last test runs against the logger simulator on a pseudo-terminal.

#include "TestSupport.h"

#include "tests/comm/InstCommRig.h"
#include "comm/CommPort.h"
#include "comm/InstCommTsr.h"
#include "comm/InstConnected.h"
#include "comm/ui/AddInstSheet.h"
#include "comm/ui/ConnectionBtPage.h"
#include "comm/ui/ConnectionFinishPage.h"
#include "comm/ui/ConnectionUsbPage.h"
#include "WizardSimDocument.h"
#include "data/InstConfig.h"
#include "util/ResString.h"
#include "util/ui/HelpLayer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QUrl>
#include <QLabel>

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace {

constexpr int kFakePort = 4;
constexpr uint16_t kModel = 5207;       // Q207, "1 Channel Aac"
constexpr uint16_t kStatusAt = 100, kStatusLen = 21;
constexpr uint16_t kCommandAt = 200, kCommandLen = 10;
constexpr uint16_t kInfoAt = 300;

// A link whose port counts as open without a device behind it: the test writes the logger's
// replies into the receive ring itself.
class ScriptedInstrument : public IAddInstConnection
{
public:
    int StartConnection(ConnectionParamsType &record) override
    {
        starts.push_back(record);
        if (openClock)
            openClock->Advance(openTakesMs);
        if (!openOk)
            return 0;
        comm.m_PortIndex = kFakePort;
        comm.ForgetOutstanding(); // as a real open does
        return 1;
    }
    void CloseConnection() override
    {
        ++closes;
        comm.ClosePort();
    }
    CInstCommBase *Comm() override { return &comm; }
    void SetNames(const QString &name, const QString &location) override
    {
        names.push_back(name);
        locations.push_back(location);
    }

    CInstCommTsr comm;
    bool openOk = true;
    CManualTickClock *openClock = nullptr; // the open takes this long (the Bluetooth set-up)
    uint32_t openTakesMs = 0;
    int closes = 0;
    std::vector<ConnectionParamsType> starts;
    QStringList names, locations;
};

class ScriptedDocument : public IAddInstDocument
{
public:
    IAddInstConnection *NewInstrument() override { return &instrument; }
    void DiscardInstrument(IAddInstConnection *i) override { discarded.push_back(i); }
    void AcceptInstrument(IAddInstConnection *i, const ConnectionParamsType &r) override
    {
        accepted.push_back(i);
        record = r;
    }
    int CountInstrumentsWithSerial(const QString &serial) override
    {
        asked.push_back(serial);
        return knownSerial == serial ? 1 : 0;
    }
    ScriptedInstrument instrument;
    QString knownSerial;
    QStringList asked;
    std::vector<IAddInstConnection *> discarded, accepted;
    ConnectionParamsType record;
};

class FinishPageTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        comm().SetClock(&clock);
        comm().SetLinkType(ltComPort);
        sheet.AddWizardPages();
        sheet.SetInstrument(&doc.instrument);
        sheet.SetDocument(&doc);
        page().SetUseTimer(false);
        sheet.m_Record.DevName = QStringLiteral("Q207 Registrador");
        sheet.m_Record.Type = ltUsbD2xx;
        sheet.m_Record.PortNum = kFakePort;

        regs[0] = 1;                 // table format
        regs[2] = kModel;
        regs[3] = 0x0001;
        regs[4] = 0x2345;
        regs[7] = 0x010B;            // firmware 1.11
        regs[10] = kStatusAt;
        regs[11] = kStatusLen;
        regs[12] = kCommandAt;
        regs[13] = kCommandLen;
        regs[33] = kInfoAt;
        for (int i = 0; i < kStatusLen; ++i)
            regs[kStatusAt + i] = uint16_t(0x1000 + i);
        for (int i = 0; i < kCommandLen; ++i)
            regs[kCommandAt + i] = uint16_t(0x2000 + i);
        const char text[] = "V1.11 x7Qa";
        for (int i = 0; i < 5; ++i)
            regs[kInfoAt + 6 + i] = uint16_t(uint8_t(text[2 * i]) << 8 | uint8_t(text[2 * i + 1]));
    }

    CInstCommTsr &comm() { return doc.instrument.comm; }
    CConnectionFinishPage &page() { return *sheet.FinishPage(); }

    // The serial text the logger with these directory words has.
    QString ExpectedSerial() const
    {
        CInstConfig c;
        std::vector<uint16_t> id(43, 0);
        for (int i = 0; i < 43; ++i)
            id[size_t(i)] = Reg(i);
        c.SetIdentityWords(id);
        return c.GetSerialNumberText();
    }
    uint16_t Reg(int a) const
    {
        auto it = regs.find(a);
        return it == regs.end() ? 0 : it->second;
    }

    // A reply frame as the logger writes it: address 1, function 3, byte count, registers.
    void PutReply(uint16_t start, uint16_t count, uint8_t address = 1)
    {
        std::vector<uint8_t> b {address, 3, uint8_t(2 * count)};
        for (int i = 0; i < count; ++i) {
            const uint16_t v = Reg(start + i);
            b.push_back(uint8_t(v >> 8));
            b.push_back(uint8_t(v & 0xFF));
        }
        PutBytes(CModBusMaster::EncodeFrame(b.data(), int(b.size())));
    }
    void PutBytes(const QByteArray &bytes)
    {
        for (char c : bytes) {
            comm().RingData()[comm().RingWrite()] = uint8_t(c);
            comm().RingWrite() = (comm().RingWrite() + 1) % comm().RingSize();
        }
    }
    // The (start, count) of the request last written.
    std::pair<int, int> LastRead()
    {
        const uint8_t *r = comm().m_Request;
        return {r[2] << 8 | r[3], r[4] << 8 | r[5]};
    }

    // One timer tick: the logger answers every new request at once when it talks.
    void Tick()
    {
        if (talking && page().RequestsSent() > answered) {
            answered = page().RequestsSent();
            const auto [start, count] = LastRead();
            PutReply(uint16_t(start), uint16_t(count));
        }
        page().OnTimer();
        clock.Advance(CConnectionFinishPage::kTimerPeriod);
    }
    void Open()
    {
        ASSERT_EQ(page().StartConnection(), 1);
        page().OnInitDialog();
    }
    // Ticks through step 0, the lines held over ticks, until the directory is asked for.
    void PassLines()
    {
        for (int t = 0; t < 100 && page().Step() == CConnectionFinishPage::StepLines; ++t)
            Tick();
        ASSERT_EQ(page().Step(), CConnectionFinishPage::StepDirectory);
    }
    // Ticks until the identification stops (at most 25 s of clock).
    int RunToEnd()
    {
        int ticks = 0;
        while (page().RunState() == 1 && ticks < 2500) {
            Tick();
            ++ticks;
        }
        return ticks;
    }

    CManualTickClock clock {50000};
    ScriptedDocument doc;
    CAddInstSheet sheet;
    std::map<int, uint16_t> regs;
    bool talking = true;
    int answered = 0;
};

TEST_F(FinishPageTest, LoggerAnsweringAtOnceIsIdentifiedFiveTicksAfterTheLines)
{
    Open();
    const QString opening = LoadResString(CConnectionFinishPage::kMsgOpening);
    EXPECT_EQ(page().StatusText(), opening);
    EXPECT_EQ(page().RunState(), 1);
    EXPECT_FALSE(page().isComplete());
    QString expected = opening;
    for (int t = 1; t <= 5; ++t) {
        if (t == 1)
            PassLines();
        else
            Tick();
        expected += QStringLiteral(" .");
        EXPECT_EQ(page().StatusText(), expected) << t;
        EXPECT_EQ(page().RunState(), 1);
    }
    Tick();
    EXPECT_EQ(page().RunState(), 0);
    EXPECT_EQ(page().StatusText(), LoadResString(CConnectionFinishPage::kMsgIdentified));
    EXPECT_EQ(page().Status()->text(), page().StatusText());
    EXPECT_TRUE(page().isComplete());
    EXPECT_EQ(page().WizardButtons(), CConnectionFinishPage::kButtonsBackFinish);
    EXPECT_EQ(page().RequestsSent(), 4);
    EXPECT_TRUE(messages.Shown().isEmpty());

    const CInstConfig &cfg = comm().m_Config;
    EXPECT_EQ(cfg.InstrumentModel, kModel);
    ASSERT_EQ(cfg.StatusRegs.size(), size_t(kStatusLen));
    EXPECT_EQ(cfg.StatusRegs[20], 0x1014);
    ASSERT_EQ(cfg.AuxRegs.size(), size_t(kCommandLen));
    EXPECT_EQ(cfg.AuxRegs[0], 0x2000);
    EXPECT_EQ(cfg.AuxRegs[9], 0x2009);
    EXPECT_EQ(cfg.FirmwareText, QByteArray("V1.11 x7Qa"));
    EXPECT_EQ(QString::fromUtf16(cfg.ModelRow.modelCode), QStringLiteral("Q207"));

    const QString serial = ExpectedSerial();
    ASSERT_FALSE(serial.isEmpty());
    EXPECT_EQ(sheet.m_Record.Serial, serial);
    EXPECT_EQ(sheet.m_Record.Firmware, QStringLiteral("1.11"));
    EXPECT_EQ(sheet.m_Record.DevName, QStringLiteral("Q207 Registrador"));
    EXPECT_EQ(cfg.InstrumentName, QStringLiteral("Q207 Registrador"));
    EXPECT_EQ(doc.asked, QStringList {serial});
    EXPECT_EQ(doc.instrument.names, QStringList {QStringLiteral("Q207 Registrador")});
}

TEST_F(FinishPageTest, RequestsInTheOrderOfTheDirectory)
{
    Open();
    std::vector<std::pair<int, int>> reads;
    for (int t = 0; t < 100 && page().RunState() == 1; ++t) {
        const int before = page().RequestsSent();
        Tick();
        if (page().RequestsSent() != before)
            reads.push_back(LastRead());
    }
    const std::vector<std::pair<int, int>> want {
        {0, 43}, {kStatusAt, kStatusLen}, {kCommandAt, kCommandLen}, {kInfoAt + 6, 5}};
    EXPECT_EQ(reads, want);
}

TEST_F(FinishPageTest, SilentLoggerIsAskedEvery200msThenGivenUp)
{
    talking = false;
    Open();
    const uint32_t start = clock.GetTickCount();
    std::vector<uint32_t> sendTimes;
    int seen = 0;
    while (page().RunState() == 1 && TickDelta(start, clock.GetTickCount()) < 25000) {
        Tick();
        if (page().RequestsSent() != seen) {
            seen = page().RequestsSent();
            sendTimes.push_back(clock.GetTickCount());
            EXPECT_EQ(LastRead(), std::make_pair(0, 43));
        }
        if (TickDelta(start, clock.GetTickCount()) < 19990) {
            EXPECT_EQ(page().RunState(), 1);
        }
    }
    EXPECT_EQ(page().RunState(), 0);
    EXPECT_EQ(page().StatusText(), LoadResString(CConnectionFinishPage::kMsgNoAnswer));
    EXPECT_FALSE(page().isComplete());
    const uint32_t took = TickDelta(start, clock.GetTickCount());
    EXPECT_GE(took, 20000u);
    EXPECT_LE(took, 20030u);
    ASSERT_GE(sendTimes.size(), 90u);
    for (size_t i = 1; i < sendTimes.size(); ++i) {
        const uint32_t gap = sendTimes[i] - sendTimes[i - 1];
        EXPECT_GE(gap, 200u);
        EXPECT_LE(gap, 220u);
    }
    EXPECT_EQ(page().Step(), 1);
    // The page gave up: more ticks ask nothing.
    const int sent = page().RequestsSent();
    for (int t = 0; t < 50; ++t)
        Tick();
    EXPECT_EQ(page().RequestsSent(), sent);
}

TEST_F(FinishPageTest, LoggerThatFallsSilentMidwayIsResentTheSameRequest)
{
    Open();
    PassLines();
    Tick(); // directory in hand, the status block asked
    talking = false;
    const int sent = page().RequestsSent();
    for (int t = 0; t < 21; ++t)
        Tick();
    EXPECT_EQ(page().RequestsSent(), sent + 1);
    EXPECT_EQ(LastRead(), std::make_pair(int(kStatusAt), int(kStatusLen)));
    talking = true;
    RunToEnd();
    EXPECT_EQ(page().StatusText(), LoadResString(CConnectionFinishPage::kMsgIdentified));
}

// Frames that are not the answer to the pending request are dropped, not taken.
TEST_F(FinishPageTest, ForeignFramesAreNotTakenForTheReply)
{
    talking = false;
    Open();
    PassLines(); // directory asked
    PutReply(0, 42);                 // wrong byte count
    Tick();
    PutReply(0, 43, 2);              // another device
    Tick();
    PutBytes(QByteArray(":01030201\r\n")); // bad check sum
    Tick();
    EXPECT_EQ(page().Step(), 1);
    EXPECT_NE(comm().m_Config.InstrumentModel, kModel);
    talking = true;
    answered = 0;
    RunToEnd();
    EXPECT_EQ(page().StatusText(), LoadResString(CConnectionFinishPage::kMsgIdentified));
}

struct InvalidCase
{
    const char *name;
    int word;
    uint16_t value;
};

class FinishPageInvalid : public FinishPageTest, public ::testing::WithParamInterface<InvalidCase>
{
};

TEST_P(FinishPageInvalid, EndsWithNotValid)
{
    regs[GetParam().word] = GetParam().value;
    Open();
    RunToEnd();
    const QString text = LoadResString(CConnectionFinishPage::kMsgNotValid);
    EXPECT_EQ(page().RunState(), 0);
    EXPECT_EQ(page().StatusText(), text);
    EXPECT_EQ(messages.Texts(), QStringList {text});
    EXPECT_FALSE(page().isComplete());
    EXPECT_TRUE(doc.instrument.names.isEmpty());
    EXPECT_TRUE(doc.asked.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Directory, FinishPageInvalid,
    ::testing::Values(InvalidCase {"TableFormat3", 0, 3}, InvalidCase {"TableFormat0", 0, 0},
                      InvalidCase {"UnknownModel", 2, 4242}, InvalidCase {"NoStatusBlock", 11, 0},
                      InvalidCase {"CommandBlockTooLong", 13, 300}),
    [](const ::testing::TestParamInfo<InvalidCase> &info) { return std::string(info.param.name); });

TEST_F(FinishPageTest, TableFormat2IsAccepted)
{
    regs[0] = 2;
    Open();
    RunToEnd();
    EXPECT_EQ(page().StatusText(), LoadResString(CConnectionFinishPage::kMsgIdentified));
}

TEST_F(FinishPageTest, ShowAllPortIsNamedAfterModelAndSerial)
{
    sheet.m_Record.DevName = QStringLiteral("COM5");
    Open();
    RunToEnd();
    const QString want = QStringLiteral("Q207, 1 Channel Aac Logger (SN %1)").arg(ExpectedSerial());
    EXPECT_EQ(sheet.m_Record.DevName, want);
    EXPECT_EQ(comm().m_Config.InstrumentName, want);
    EXPECT_EQ(doc.instrument.names, QStringList {want});
    EXPECT_EQ(CConnectionFinishPage::ComposeShowAllName(QStringLiteral("QX470"), QStringLiteral("Vm"),
                                                        QStringLiteral("AB-1")),
              QStringLiteral("QX470, Vm Logger (SN AB-1)"));
}

TEST_F(FinishPageTest, ShortDirectoryGivesFirmwareZero)
{
    Open();
    PassLines();
    Tick();
    // A directory of 7 words has no firmware word.
    comm().m_Config.IdentityRegs.resize(7);
    RunToEnd();
    EXPECT_EQ(sheet.m_Record.Firmware, QStringLiteral("0.0"));
}

TEST_F(FinishPageTest, KnownSerialEndsTheWizardAtOnce)
{
    doc.knownSerial = ExpectedSerial();
    Open();
    RunToEnd();
    EXPECT_EQ(sheet.result(), int(QDialog::Accepted));
    EXPECT_TRUE(doc.instrument.names.isEmpty());
    EXPECT_EQ(sheet.m_Record.Serial, doc.knownSerial);
    EXPECT_FALSE(page().isComplete());
    // The entry's own record says which logger it is, for the document's merge.
    EXPECT_EQ(comm().m_Connection.Serial, doc.knownSerial);
    EXPECT_EQ(comm().m_Connection.DevName, QStringLiteral("Q207 Registrador"));
    EXPECT_EQ(comm().m_Connection.Firmware, QStringLiteral("1.11"));
}

// A slow open (the Bluetooth set-up dialog) does not eat into the identification's 20 s.
TEST_F(FinishPageTest, OverallWaitCountsFromTheOpenLink)
{
    talking = false;
    doc.instrument.openClock = &clock;
    doc.instrument.openTakesMs = 15000;
    ASSERT_EQ(page().StartConnection(), 1);
    const uint32_t opened = clock.GetTickCount();
    while (page().RunState() == 1 && TickDelta(opened, clock.GetTickCount()) < 25000)
        Tick();
    EXPECT_EQ(page().StatusText(), LoadResString(CConnectionFinishPage::kMsgNoAnswer));
    EXPECT_GE(TickDelta(opened, clock.GetTickCount()), 20000u);
}

TEST_F(FinishPageTest, TimerRunsFromTheFirstActivationUntilDestroyed)
{
    CConnectionFinishPage p;
    EXPECT_FALSE(p.TimerRunning());
    p.OnInitDialog();
    EXPECT_TRUE(p.TimerRunning());
    EXPECT_EQ(p.m_TimerPeriod, 10);
    EXPECT_EQ(p.StatusText(), LoadResString(CConnectionFinishPage::kMsgOpening));
    EXPECT_EQ(p.m_Created, 1);
    p.OnInitDialog();
    EXPECT_TRUE(p.TimerRunning());
    p.OnDestroy();
    EXPECT_FALSE(p.TimerRunning());
    // Ticks while idle do nothing.
    p.OnTimer();
    EXPECT_EQ(p.RequestsSent(), 0);
}

// Step 0 holds the lines over ticks, never inside one: RTS on and DTR off at once, then, off the
// dongle's port, RTS off and DTR on from the first tick 250 ms on; the directory is asked for 250 ms
// (dongle) or 100 ms more (plain port) on. On the dongle's port RTS stays on and DTR off.
TEST_F(FinishPageTest, LinesAreHeldOverTicksWithoutWaitingInOne)
{
    struct Case
    {
        bool dongle;
        std::vector<std::pair<uint32_t, QString>> lines; // clock ms from the first tick, line
        uint32_t asksAt;
    } cases[] = {{true, {{0, "SETRTS"}, {0, "CLRDTR"}}, 250},
                 {false, {{0, "SETRTS"}, {0, "CLRDTR"}, {250, "CLRRTS"}, {250, "SETDTR"}}, 350}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dongle);
        comm().Shared().SharedDonglePort = c.dongle ? kFakePort : -1;
        Open();
        const int before = int(comm().LineLog().size());
        const uint32_t t0 = clock.GetTickCount();
        std::vector<std::pair<uint32_t, QString>> seen;
        uint32_t askedAt = 0;
        for (int t = 0; t < 100 && page().RequestsSent() == 0; ++t) {
            const int lines = int(comm().LineLog().size());
            const uint32_t now = clock.GetTickCount();
            page().OnTimer();
            EXPECT_EQ(clock.GetTickCount(), now); // the tick returned at once
            for (const QString &l : comm().LineLog().mid(lines))
                seen.emplace_back(now - t0, l.mid(12, 6));
            askedAt = now - t0;
            clock.Advance(CConnectionFinishPage::kTimerPeriod);
        }
        EXPECT_EQ(seen, c.lines);
        EXPECT_EQ(askedAt, c.asksAt);
        EXPECT_EQ(LastRead(), std::make_pair(0, 43));
        EXPECT_EQ(int(comm().LineLog().size()) - before, int(c.lines.size()));
        page().CloseConnection();
        answered = 0;
    }
}

TEST_F(FinishPageTest, LinkThatDoesNotOpenShowsTheMessage)
{
    doc.instrument.openOk = false;
    EXPECT_EQ(page().StartConnection(), 0);
    EXPECT_EQ(page().RunState(), 0);
    EXPECT_EQ(messages.Texts(), QStringList {LoadResString(CConnectionFinishPage::kMsgCannotOpen)});
    page().OnTimer();
    EXPECT_EQ(page().RequestsSent(), 0);
}

TEST_F(FinishPageTest, CloseConnectionStopsTheIdentification)
{
    Open();
    Tick();
    Tick();
    page().CloseConnection();
    EXPECT_EQ(page().RunState(), 0);
    EXPECT_FALSE(comm().IsOpen());
    EXPECT_EQ(doc.instrument.closes, 1);
    const int sent = page().RequestsSent();
    for (int t = 0; t < 30; ++t)
        Tick();
    EXPECT_EQ(page().RequestsSent(), sent);
    // Next again starts over with the directory.
    Open();
    EXPECT_EQ(page().StatusText(), LoadResString(CConnectionFinishPage::kMsgOpening));
    RunToEnd();
    EXPECT_EQ(page().StatusText(), LoadResString(CConnectionFinishPage::kMsgIdentified));
}

DevType UsbLogger()
{
    DevType d;
    d.ProdString = QStringLiteral("Q207");
    d.ComPort = QStringLiteral("COM5");
    d.DevType = 1;
    d.DevKind = 1;
    return d;
}

// The whole wizard: USB page, Next opens the link, Back closes it, Next again identifies it,
// Finish hands the entry to the document.
TEST_F(FinishPageTest, WizardBackClosesTheHalfOpenedLinkAndFinishKeepsIt)
{
    ScriptedDocument d;
    ScriptedInstrument &inst = d.instrument;
    inst.comm.SetClock(&clock);
    const int r = RunAddInstrumentWizard(d, nullptr, [&](CAddInstSheet &s) {
        s.UsbPage()->SetDeviceSource([](QList<DevType> &out, int) { out = {UsbLogger()}; });
        s.FinishPage()->SetUseTimer(false);
        s.restart();
        s.next();
        s.next();
        EXPECT_EQ(s.currentId(), CAddInstSheet::PageFinish);
        EXPECT_TRUE(inst.comm.IsOpen());
        for (int t = 0; t < 100 && s.FinishPage()->Step() == 0; ++t) {
            s.FinishPage()->OnTimer();
            clock.Advance(10);
        }
        EXPECT_EQ(s.FinishPage()->Step(), 1);
        s.back();
        EXPECT_EQ(s.currentId(), CAddInstSheet::PageUsb);
        EXPECT_FALSE(inst.comm.IsOpen());
        EXPECT_EQ(s.FinishPage()->RunState(), 0);
        EXPECT_EQ(inst.closes, 1);
        s.next();
        EXPECT_TRUE(inst.comm.IsOpen());
        int answered2 = 0;
        for (int t = 0; t < 100 && s.FinishPage()->RunState() == 1; ++t) {
            if (s.FinishPage()->RequestsSent() > answered2) {
                answered2 = s.FinishPage()->RequestsSent();
                const uint8_t *q = inst.comm.m_Request;
                const uint16_t start = uint16_t(q[2] << 8 | q[3]), count = uint16_t(q[4] << 8 | q[5]);
                std::vector<uint8_t> b {1, 3, uint8_t(2 * count)};
                for (int i = 0; i < count; ++i) {
                    b.push_back(uint8_t(Reg(start + i) >> 8));
                    b.push_back(uint8_t(Reg(start + i) & 0xFF));
                }
                for (char c : CModBusMaster::EncodeFrame(b.data(), int(b.size()))) {
                    inst.comm.RingData()[inst.comm.RingWrite()] = uint8_t(c);
                    inst.comm.RingWrite() = (inst.comm.RingWrite() + 1) % inst.comm.RingSize();
                }
            }
            s.FinishPage()->OnTimer();
            clock.Advance(10);
        }
        EXPECT_TRUE(s.FinishPage()->isComplete());
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(r, int(QDialog::Accepted));
    EXPECT_EQ(inst.closes, 1);
    EXPECT_TRUE(inst.comm.IsOpen());
    ASSERT_EQ(d.accepted.size(), 1u);
    EXPECT_TRUE(d.discarded.empty());
    EXPECT_EQ(d.record.DevName, QStringLiteral("Q207"));
    EXPECT_EQ(d.record.Serial, ExpectedSerial());
    EXPECT_EQ(inst.names, QStringList {QStringLiteral("Q207")});
}

TEST_F(FinishPageTest, WizardCancelOnTheFinishPageClosesTheLinkOnce)
{
    ScriptedDocument d;
    ScriptedInstrument &inst = d.instrument;
    inst.comm.SetClock(&clock);
    const int r = RunAddInstrumentWizard(d, nullptr, [&](CAddInstSheet &s) {
        s.UsbPage()->SetDeviceSource([](QList<DevType> &out, int) { out = {UsbLogger()}; });
        s.FinishPage()->SetUseTimer(false);
        s.restart();
        s.next();
        s.next();
        s.FinishPage()->OnTimer();
        return int(QDialog::Rejected);
    });
    EXPECT_EQ(r, int(QDialog::Rejected));
    EXPECT_EQ(inst.closes, 1);
    EXPECT_FALSE(inst.comm.IsOpen());
    EXPECT_EQ(d.discarded.size(), 1u);
    EXPECT_TRUE(d.accepted.empty());
}

} // namespace

// End to end: an instrument entry of the document, its link opened on the pseudo-terminal of the
// logger simulator, identified and named by the page.
namespace {

class FinishPageSimTest : public instcomm_test::InstCommFixture
{
protected:
    void SetUp() override
    {
        InstCommFixture::SetUp();
        auto own = std::make_unique<CInstCommTsr>();
        own->SetClock(&clock);
        own->SetOperationHost(&host);
        entry.SetInstComm(std::move(own));
    }
    void TearDown() override
    {
        entry.GetInstComm()->ClosePort();
        InstCommFixture::TearDown();
    }
    // One tick of the page's timer. The clock stands still while requests are out, so replies,
    // which come in real time, are never resent; the lines of step 0 are held on the clock.
    void TickPage(CConnectionFinishPage &p)
    {
        p.OnTimer();
        if (p.Step() == CConnectionFinishPage::StepLines && !entry.GetInstComm()->IsIdentifying())
            clock.Advance(CConnectionFinishPage::kTimerPeriod);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The wizard on its USB page, which lists the simulator's port as its one logger.
    static void ShowSimUsbPage(CAddInstSheet &s)
    {
        s.UsbPage()->SetDeviceSource([](QList<DevType> &out, int) {
            DevType dev;
            dev.ProdString = QStringLiteral("Q207 Registrador");
            dev.ComPort = QStringLiteral("COM%1").arg(instcomm_test::kCom);
            dev.DevType = dev.DevKind = 1;
            out = {dev};
        });
        s.FinishPage()->SetUseTimer(false);
        s.restart();
        s.next();
    }
    // A sheet on the document's entry, its record pointing at the simulator's port.
    void PrepareSheet(CAddInstSheet &s, const QString &devName)
    {
        s.AddWizardPages();
        s.SetInstrument(&wizardEntry);
        s.SetDocument(&d);
        s.FinishPage()->SetUseTimer(false);
        s.m_Record.DevName = devName;
        s.m_Record.Type = ltComPort;
        s.m_Record.PortNum = instcomm_test::kCom - 1;
    }

    CInstConnected entry;
    CWizardInstrument wizardEntry {entry};
    ScriptedDocument d;
};

TEST_F(FinishPageSimTest, IdentifiesTheSimulatorsLogger)
{
    CAddInstSheet s;
    PrepareSheet(s, QStringLiteral("COM%1").arg(instcomm_test::kCom));

    CConnectionFinishPage &p = *s.FinishPage();
    ASSERT_EQ(p.StartConnection(), 1);
    p.OnInitDialog();
    CInstCommTsr *c = entry.GetInstComm();
    ASSERT_TRUE(c && c->IsOpen());
    // The clock stands still between ticks: replies come in real time and no request is resent.
    QElapsedTimer t;
    t.start();
    while (p.RunState() == 1 && t.elapsed() < 20000)
        TickPage(p);
    ASSERT_EQ(p.RunState(), 0);
    EXPECT_EQ(p.StatusText(), LoadResString(CConnectionFinishPage::kMsgIdentified));
    EXPECT_TRUE(p.isComplete());
    const QString serial = c->m_Config.GetSerialNumberText();
    ASSERT_FALSE(serial.isEmpty());
    EXPECT_EQ(s.m_Record.Serial, serial);
    const QString name = QStringLiteral("Q207, 1 Channel Aac Logger (SN %1)").arg(serial);
    EXPECT_EQ(s.m_Record.DevName, name);
    EXPECT_EQ(entry.GetInstrumentName(), name);
    EXPECT_EQ(c->m_Config.StatusRegs.size(), size_t(LoggerSim::kStatusLength));
    EXPECT_EQ(c->m_Config.AuxRegs.size(), size_t(LoggerSim::kCommandLength));
    EXPECT_EQ(c->m_Config.FirmwareText.size(), 10);

    // Back closes the link of the entry; the protocol object stays for the next try.
    p.CloseConnection();
    EXPECT_FALSE(c->IsOpen());
    EXPECT_EQ(entry.GetInstComm(), c);
}

// The whole wizard on USB: the identification tool's list shows the simulator's port, Next opens
// and identifies it, Finish hands the named entry to the document with its link open.
TEST_F(FinishPageSimTest, UsbLoggerAddedThroughTheWholeWizard)
{
    SimDocument doc(entry);
    const int r = RunAddInstrumentWizard(doc, nullptr, [&](CAddInstSheet &s) {
        ShowSimUsbPage(s);
        s.next();
        EXPECT_EQ(s.currentId(), CAddInstSheet::PageFinish);
        QElapsedTimer t;
        t.start();
        while (s.FinishPage()->RunState() == 1 && t.elapsed() < 20000)
            TickPage(*s.FinishPage());
        EXPECT_TRUE(s.FinishPage()->isComplete());
        s.accept();
        return s.result();
    });
    EXPECT_EQ(r, int(QDialog::Accepted));
    EXPECT_EQ(doc.accepts, 1);
    EXPECT_EQ(doc.discards, 0);
    CInstCommTsr *c = entry.GetInstComm();
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->IsOpen());
    const QString serial = c->m_Config.GetSerialNumberText();
    EXPECT_FALSE(serial.isEmpty());
    EXPECT_EQ(doc.record.Serial, serial);
    EXPECT_EQ(doc.record.DevName, QStringLiteral("Q207 Registrador"));
    EXPECT_EQ(doc.record.PortNum, instcomm_test::kCom - 1);
    EXPECT_EQ(entry.GetInstrumentName(), QStringLiteral("Q207 Registrador"));
}

// F1 right after each page change of the shown wizard, as the user presses it on whatever then has
// the focus (on the finish page, with Next gone and Finish not yet enabled, nothing may have it):
// each page's own help, on the way there and back.
TEST_F(FinishPageSimTest, F1OpensThePageShownRightAfterEveryPageChange)
{
    std::vector<QUrl> opened;
    SetHelpOpener([&opened](const QUrl &url) {
        opened.push_back(url);
        return true;
    });
    SimDocument doc(entry);
    RunAddInstrumentWizard(doc, nullptr, [&](CAddInstSheet &s) {
        s.BtPage()->SetDeviceSource([](QList<DevType> &, int) {});
        ShowSimUsbPage(s);
        s.back();
        s.show();
        s.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&s));
        const auto pressF1 = [&](int page) {
            QCoreApplication::processEvents();
            EXPECT_EQ(s.currentId(), page);
            opened.clear();
            QWidget *focus = QApplication::focusWidget();
            QTest::keyClick(focus && s.isAncestorOf(focus) ? focus : &s, Qt::Key_F1);
            EXPECT_EQ(opened.size(), 1u) << page;
            return opened.empty() ? QUrl() : opened.back();
        };
        EXPECT_EQ(pressF1(CAddInstSheet::PageType), HelpContextUrl(0x20000 + 142));
        s.TypePage()->SetRadio(0);
        s.next();
        EXPECT_EQ(pressF1(CAddInstSheet::PageBt), HelpContextUrl(0x20000 + 144));
        s.back();
        EXPECT_EQ(pressF1(CAddInstSheet::PageType), HelpContextUrl(0x20000 + 142));
        s.TypePage()->SetRadio(1);
        s.next();
        EXPECT_EQ(pressF1(CAddInstSheet::PageUsb), HelpContextUrl(0x20000 + 143));
        s.next();
        EXPECT_EQ(pressF1(CAddInstSheet::PageFinish), HelpContextUrl(0x20000 + 352));
        QElapsedTimer t;
        t.start();
        while (s.FinishPage()->RunState() == 1 && t.elapsed() < 20000)
            TickPage(*s.FinishPage());
        EXPECT_TRUE(s.FinishPage()->isComplete());
        EXPECT_EQ(pressF1(CAddInstSheet::PageFinish), HelpContextUrl(0x20000 + 352));
        // Once Finish is there, Enter finishes: the focus is on it, not on Back.
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget *>(s.button(QWizard::FinishButton)));
        s.back();
        EXPECT_EQ(pressF1(CAddInstSheet::PageUsb), HelpContextUrl(0x20000 + 143));
        return int(QDialog::Rejected);
    });
    SetHelpOpener({});
}

// A logger that does not answer at all: the link is not taken as open. Next returns at once with
// the finish page shown while the link's identification runs; its end closes the port, shows
// message 2360 and takes the wizard back to the link page. The page itself asked nothing.
TEST_F(FinishPageSimTest, SilentLoggerDoesNotOpen)
{
    silent = true;
    sim.SetFault(QStringLiteral("no-reply"), -1);
    SimDocument doc(entry);
    const int r = RunAddInstrumentWizard(doc, nullptr, [&](CAddInstSheet &s) {
        ShowSimUsbPage(s);
        const uint32_t before = clock.GetTickCount();
        s.next();
        EXPECT_EQ(clock.GetTickCount(), before); // Next waited for nothing
        EXPECT_EQ(s.currentId(), CAddInstSheet::PageFinish);
        EXPECT_TRUE(entry.GetInstComm()->IsIdentifying());
        EXPECT_TRUE(messages.Texts().isEmpty());
        for (int t = 0; t < 1000 && s.currentId() == CAddInstSheet::PageFinish; ++t) {
            s.FinishPage()->OnTimer();
            clock.Advance(CConnectionFinishPage::kTimerPeriod);
        }
        EXPECT_EQ(s.currentId(), CAddInstSheet::PageUsb);
        EXPECT_EQ(s.FinishPage()->RunState(), 0);
        EXPECT_EQ(s.FinishPage()->RequestsSent(), 0);
        return int(QDialog::Rejected);
    });
    EXPECT_EQ(r, int(QDialog::Rejected));
    EXPECT_EQ(messages.Texts(), QStringList {LoadResString(CConnectionFinishPage::kMsgCannotOpen)});
    EXPECT_FALSE(entry.GetInstComm()->IsOpen());
    EXPECT_EQ(entry.GetInstComm()->IdentifyTries(), CInstCommBase::kIdentifyTries);
    // The simulator may still be reading the last ones on a loaded machine.
    ASSERT_TRUE(WaitRequests(CInstCommBase::kIdentifyTries));
    EXPECT_EQ(sim.RequestCount(), CInstCommBase::kIdentifyTries);
}

// A logger that stops answering once the link is open: the page asks until its 20 s are over.
TEST_F(FinishPageSimTest, LoggerFallingSilentAfterTheOpenEndsWithNoAnswer)
{
    CAddInstSheet s;
    PrepareSheet(s, QStringLiteral("Q207"));
    CConnectionFinishPage &p = *s.FinishPage();
    ASSERT_EQ(p.StartConnection(), 1);
    FinishIdentification(*entry.GetInstComm()); // the link's own identification answered
    ASSERT_TRUE(entry.GetInstComm()->IsOpen());
    sim.SetFault(QStringLiteral("no-reply"), -1);
    silent = true;
    for (int t = 0; t < 3000 && p.RunState() == 1; ++t) {
        p.OnTimer();
        clock.Advance(CConnectionFinishPage::kTimerPeriod);
    }
    EXPECT_EQ(p.RunState(), 0);
    EXPECT_EQ(p.StatusText(), LoadResString(CConnectionFinishPage::kMsgNoAnswer));
    EXPECT_FALSE(p.isComplete());
    EXPECT_TRUE(d.asked.isEmpty());
    EXPECT_GE(p.RequestsSent(), 90);
}

} // namespace
