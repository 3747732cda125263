// The add-instrument wizard on Bluetooth, end to end: the discovery page runs an inquiry through
// the dongle simulator, Next bonds with the chosen logger (the logger simulator sits behind the
// dongle's RFCOMM link) and the finish page identifies it over that link. The inquiry, the bonding
// and the identification all run on the test's hand clock, which stands still while the module
// or the logger owes an answer: no time-out fires on a loaded machine, so no request goes out
// twice. Real time only bounds a wait that would never end.

#include "../InstCommRig.h"

#include "comm/CommPort.h"
#include "comm/InstConnected.h"
#include "comm/InstrumentPoller.h"
#include "comm/ui/AddInstSheet.h"
#include "comm/ui/ConnectionBtPage.h"
#include "comm/ui/ConnectionFinishPage.h"
#include "comm/ui/InstOpsBonding.h"
#include "comm/ui/InstOpsDlg.h"
#include "WizardSimDocument.h"
#include "util/ResString.h"
#include "tools/donglesim/DongleSim.h"
#include "tools/donglesim/LoggerRelay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QListWidget>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using namespace instcomm_test;
using donglesim::CDongleSim;
using donglesim::SimDevice;

constexpr int kDongleCom = 236;
constexpr int kDeadlineMs = 20000;

SimDevice Device(uint8_t last, const std::string &name, bool nameInResult)
{
    SimDevice d;
    const uint8_t a[6] = {last, 0x10, 0x32, 0x54, 0x07, 0x00};
    std::memcpy(d.address, a, 6);
    d.name = name;
    d.nameInResult = nameInResult;
    return d;
}

// The logger the user picks reports no name in the inquiry: the page has to ask for it.
const SimDevice kChosen = Device(0x61, "Q207 Sala 3", false);
const SimDevice kHeadset = Device(0x62, "Auriculares", true);
const SimDevice kOther = Device(0x63, "Q207 Nave", true);


class BtWizardSim : public InstCommFixture
{
protected:
    void SetUp() override
    {
        InstCommFixture::SetUp();
        // The logger is reached through the dongle only: its serial server would take its replies.
        server->Stop();
        dongle.SetDevices({kChosen, kHeadset, kOther});
        dongle.SetRemote(donglesim::LoggerRemote(sim));
        donglesim::SimFaults f;
        f.discoveryIntervalMs = 60;
        dongle.SetFaults(f);
        ASSERT_TRUE(dongle.Start());
        MapComPort(kDongleCom, QString::fromStdString(dongle.SlavePath()));
        auto own = std::make_unique<CInstCommTsr>(services);
        own->SetClock(&clock);
        own->SetOperationHost(&dialogs);
        dialogs.fixture = this;
        entry.SetInstComm(std::move(own));
    }
    void TearDown() override
    {
        if (CInstCommTsr *c = entry.GetInstComm())
            c->ClosePort();
        dongle.Stop();
        InstCommFixture::TearDown();
    }

    void Prepare(CAddInstSheet &s)
    {
        s.BtPage()->SetDiscovery(std::make_unique<CBtDiscovery>(MakeDongleDiscoveryPort(services), clock));
        s.BtPage()->SetDeviceSource([](QList<DevType> &out, int mask) {
            if (mask != 7)
                return;
            DevType d;
            d.ProdString = QStringLiteral("MV USB to Bluetooth");
            d.ComPort = QStringLiteral("COM%1").arg(kDongleCom);
            out = {d};
        });
        s.BtPage()->SetUseTimer(false);
        s.FinishPage()->SetUseTimer(false);
        s.restart();
        s.TypePage()->SetRadio(0);
    }

    // Steps the discovery page until 'done', each tick a timer period on the clock unless the
    // module owes an answer; the module boots when the page lets its reset line go.
    bool RunDiscovery(CConnectionBtPage &page, const std::function<bool()> &done)
    {
        using S = CBtDiscovery::EState;
        bool booted = services.Dongle().booted != 0;
        // gap_set_mode goes out when the boot is seen; a page that resumes on a booted module
        // sends none and waits the connectable time out.
        bool modeOwed = false;
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > kDeadlineMs)
                return false;
            const S before = page.Discovery().State();
            if (!booted && before == S::WaitBoot) {
                dongle.Boot();
                booted = true;
            }
            page.OnTimer();
            const S state = page.Discovery().State();
            modeOwed = state == S::WaitConnectable && (modeOwed || before == S::WaitBoot);
            const bool owed = state == S::WaitConnectable ? modeOwed : InquiryAwaitsModule(state);
            if (owed)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else
                clock.Advance(CConnectionBtPage::kTimerPeriodMs);
        }
        return true;
    }
    // States in which the module owes the inquiry an answer (WaitBoot once it was reset).
    static bool InquiryAwaitsModule(CBtDiscovery::EState state)
    {
        using S = CBtDiscovery::EState;
        return state == S::WaitBoot || state == S::WaitDiscoverAnswer || state == S::Inquiry
               || state == S::WaitNameAnswer || state == S::WaitName;
    }
    static bool BondingAwaitsModule(int step)
    {
        switch (step) {
        case CInstOpsBonding::kStepInitialized:
        case CInstOpsBonding::kStepGapModeWait:
        case CInstOpsBonding::kStepBondableWait:
        case CInstOpsBonding::kStepSmConfigureWait:
        case CInstOpsBonding::kStepRfcommOpenWait:
        case CInstOpsBonding::kStepRfcommOpened:
            return true;
        default:
            return false;
        }
    }
    // The operation dialog's modal loop: its ticks, on the hand clock.
    void DriveDialog(CInstOpsDlg &dlg)
    {
        QElapsedTimer t;
        t.start();
        while (!dlg.Ended()) {
            if (t.elapsed() > kDeadlineMs) {
                ADD_FAILURE() << "the operation dialog is still at step " << dlg.Steps().m_Step;
                dlg.Finish(IDCANCEL);
                return;
            }
            // The modal loop turns the event loop: a link of the dongle still closing ends on it,
            // in real time, while the hand clock stands.
            const bool closing = services.Dongle().closingLinks > 0;
            if (closing)
                QCoreApplication::processEvents();
            dlg.OnTimer();
            if (closing || BondingAwaitsModule(dlg.Steps().m_Step))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else
                clock.Advance(CInstOpsSteps::kTimerPeriod);
        }
    }
    static QStringList Listed(const CConnectionBtPage &page)
    {
        QStringList names;
        for (int i = 0; i < page.List()->count(); ++i)
            names << page.List()->item(i)->text();
        names.sort();
        return names;
    }
    static bool Select(CConnectionBtPage &page, const QString &name)
    {
        for (int i = 0; i < page.List()->count(); ++i) {
            if (page.List()->item(i)->text() == name) {
                page.List()->setCurrentRow(i);
                return true;
            }
        }
        return false;
    }
    // Ticks the finish page until the identification is over; it only waits for replies, so
    // the clock stands still but for the lines of step 0, which are held on it.
    void Identify(CConnectionFinishPage &p)
    {
        QElapsedTimer t;
        t.start();
        while (p.RunState() == CConnectionFinishPage::RunIdentifying && t.elapsed() < kDeadlineMs) {
            p.OnTimer();
            if (p.Step() == CConnectionFinishPage::StepLines)
                clock.Advance(CConnectionFinishPage::kTimerPeriod);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_NE(p.RunState(), CConnectionFinishPage::RunIdentifying) << "no end in sight";
    }
    // Next on the discovery page: the sheet stays until the cancelled inquiry has ended on the
    // page's ticks, then moves on by itself.
    void LeaveBtPage(CAddInstSheet &s)
    {
        s.next();
        ASSERT_EQ(s.currentId(), CAddInstSheet::PageBt);
        ASSERT_TRUE(s.BtPage()->Stopping());
        EXPECT_TRUE(RunDiscovery(*s.BtPage(), [&] { return s.currentId() != CAddInstSheet::PageBt; }));
        EXPECT_EQ(s.BtPage()->Discovery().State(), CBtDiscovery::EState::Stopped);
    }
    // Discovery until both loggers are listed under their names, then the chosen one picked.
    void DiscoverAndPick(CAddInstSheet &s)
    {
        CConnectionBtPage &page = *s.BtPage();
        const QStringList loggers {QString::fromStdString(kOther.name), QString::fromStdString(kChosen.name)};
        ASSERT_TRUE(RunDiscovery(page, [&] { return Listed(page) == loggers; })) << Listed(page).join(',').toStdString();
        ASSERT_TRUE(Select(page, QString::fromStdString(kChosen.name)));
        EXPECT_TRUE(std::equal(s.m_Record.BTAddr.begin(), s.m_Record.BTAddr.end(), kChosen.address));
        EXPECT_EQ(page.m_ChosenPort, kDongleCom - 1);
        EXPECT_TRUE(page.isComplete());
    }
    std::vector<std::vector<uint8_t>> OpensOf(const SimDevice &d) const
    {
        std::vector<std::vector<uint8_t>> out;
        for (const auto &p : dongle.Payloads(Bgapi::CmdRfcommOpen))
            if (p.size() >= 6 && std::equal(d.address, d.address + 6, p.begin()))
                out.push_back(p);
        return out;
    }

    // The program's host, but each dialog is stepped by the test instead of its own timer.
    class DialogHost : public IOperationHost
    {
    public:
        int RunOperation(CInstCommBase &comm, const OperationRequest &request) override
        {
            CInstOpsDlg dlg;
            dlg.SetClock(&fixture->clock);
            dlg.SetBondingStep([&dlg] { InstOpsBondingStep(dlg); });
            dlg.SetStepDriver([this](CInstOpsDlg &d) { fixture->DriveDialog(d); });
            ++runs;
            return dlg.RunOperation(comm, request);
        }
        BtWizardSim *fixture = nullptr;
        int runs = 0;
    };

    CDongleSim dongle;
    DialogHost dialogs;
    // The wizard's discovery port and the entry's link share these, and so the dongle.
    CCommServices services {clock};
    CInstConnected entry {services};
};

TEST_F(BtWizardSim, LoggerFoundByInquiryIsBondedIdentifiedAndAdded)
{
    SimDocument d(entry);
    const int r = RunAddInstrumentWizard(services, d, nullptr, [&](CAddInstSheet &s) {
        Prepare(s);
        s.next();
        EXPECT_EQ(s.currentId(), CAddInstSheet::PageBt);
        DiscoverAndPick(s);
        if (::testing::Test::HasFatalFailure())
            return int(QDialog::Rejected);
        // The headset is seen but not offered; the nameless logger was asked for its name.
        CConnectionBtPage &page = *s.BtPage();
        const auto &found = page.Discovery().Found();
        EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const auto &f) {
            return f.name == QString::fromStdString(kHeadset.name);
        }));
        const auto asked = dongle.Payloads(Bgapi::CmdGapGetRemoteName);
        EXPECT_EQ(asked.size(), 1u);
        EXPECT_TRUE(!asked.empty() && std::equal(kChosen.address, kChosen.address + 6, asked.front().begin()));

        LeaveBtPage(s);
        EXPECT_EQ(s.currentId(), CAddInstSheet::PageFinish);
        EXPECT_TRUE(s.LinkOpen());
        Identify(*s.FinishPage());
        EXPECT_TRUE(s.FinishPage()->isComplete()) << s.FinishPage()->StatusText().toStdString();
        EXPECT_EQ(s.FinishPage()->StatusText().right(LoadResString(CConnectionFinishPage::kMsgIdentified).size()),
                  LoadResString(CConnectionFinishPage::kMsgIdentified));
        s.accept();
        return s.result();
    });
    ASSERT_EQ(r, int(QDialog::Accepted));
    EXPECT_EQ(d.accepts, 1);
    EXPECT_EQ(d.discards, 0);
    CInstCommTsr *c = entry.GetInstComm();
    ASSERT_TRUE(c && c->IsOpen());
    EXPECT_EQ(c->GetBluetoothMode(), 1);
    EXPECT_TRUE(dongle.LinkOpen());
    EXPECT_EQ(OpensOf(kChosen).size(), 1u);
    EXPECT_TRUE(OpensOf(kOther).empty());
    EXPECT_EQ(dialogs.runs, 1);
    EXPECT_EQ(d.record.Type, 3);
    EXPECT_EQ(d.record.PortNum, kDongleCom - 1);
    EXPECT_TRUE(std::equal(d.record.BTAddr.begin(), d.record.BTAddr.end(), kChosen.address));
    EXPECT_EQ(d.record.DevName, QString::fromStdString(kChosen.name));
    const QString serial = c->m_Config.GetSerialNumberText();
    EXPECT_FALSE(serial.isEmpty());
    EXPECT_EQ(d.record.Serial, serial);
    EXPECT_EQ(entry.GetInstrumentName(), QString::fromStdString(kChosen.name));
    // The link carries Modbus: the identification's four reads reached the logger through it,
    // each once.
    EXPECT_EQ(sim.RequestCount(), 4);
    EXPECT_TRUE(messages.Shown().empty()) << messages.Texts().join('|').toStdString();
}

// Back from the finish page drops the Bluetooth link and makes the discovery page active again
// (its inquiry resumes on the booted module); a second Next bonds afresh; Cancel then closes it.
TEST_F(BtWizardSim, BackDropsTheLinkAndCancelClosesIt)
{
    SimDocument d(entry);
    const int r = RunAddInstrumentWizard(services, d, nullptr, [&](CAddInstSheet &s) {
        Prepare(s);
        s.next();
        DiscoverAndPick(s);
        if (::testing::Test::HasFatalFailure())
            return int(QDialog::Rejected);
        LeaveBtPage(s);
        EXPECT_EQ(s.currentId(), CAddInstSheet::PageFinish);
        EXPECT_TRUE(dongle.LinkOpen());

        s.back();
        EXPECT_EQ(s.currentId(), CAddInstSheet::PageBt);
        EXPECT_FALSE(s.LinkOpen());
        EXPECT_TRUE(WaitUntil([&] { return !dongle.LinkOpen(); }));
        EXPECT_FALSE(entry.GetInstComm()->IsOpen());
        CConnectionBtPage &page = *s.BtPage();
        // Booted: no reset this time.
        EXPECT_EQ(page.Discovery().State(), CBtDiscovery::EState::WaitConnectable);
        const size_t discovers = dongle.Payloads(Bgapi::CmdGapDiscover).size();
        EXPECT_TRUE(RunDiscovery(page, [&] { return dongle.Payloads(Bgapi::CmdGapDiscover).size() > discovers; }));
        EXPECT_EQ(dongle.Payloads(Bgapi::CmdSystemReset).size(), 0u);
        EXPECT_TRUE(Select(page, QString::fromStdString(kChosen.name)));

        LeaveBtPage(s);
        EXPECT_EQ(s.currentId(), CAddInstSheet::PageFinish);
        EXPECT_TRUE(dongle.LinkOpen());
        EXPECT_EQ(OpensOf(kChosen).size(), 2u);
        return int(QDialog::Rejected);
    });
    EXPECT_EQ(r, int(QDialog::Rejected));
    EXPECT_EQ(d.discards, 1);
    EXPECT_EQ(d.accepts, 0);
    EXPECT_FALSE(entry.GetInstComm()->IsOpen());
    EXPECT_TRUE(WaitUntil([&] { return !dongle.LinkOpen(); }));
}

// Cancel while the inquiry runs: nothing is bonded and the entry goes back to the document once.
TEST_F(BtWizardSim, CancelDuringTheInquiry)
{
    SimDocument d(entry);
    const int r = RunAddInstrumentWizard(services, d, nullptr, [&](CAddInstSheet &s) {
        Prepare(s);
        s.next();
        CConnectionBtPage &page = *s.BtPage();
        EXPECT_TRUE(RunDiscovery(page, [&] { return page.Discovery().State() == CBtDiscovery::EState::Inquiry; }));
        return int(QDialog::Rejected);
    });
    EXPECT_EQ(r, int(QDialog::Rejected));
    EXPECT_EQ(d.discards, 1);
    EXPECT_TRUE(dongle.Payloads(Bgapi::CmdRfcommOpen).empty());
    EXPECT_FALSE(dongle.LinkOpen());
    EXPECT_FALSE(entry.GetInstComm()->IsOpen());
}

// The dongle's failure reports are acted on at once; "at once" is read on the hand clock, which
// moves only while neither the module nor the logger owes an answer.

// A refused RFCOMM link: message 2360 within 3 s of Next, and the wizard stays on the page.
TEST_F(BtWizardSim, RefusedLinkIsReportedWithinThreeSecondsOfNext)
{
    for (const char *fault : {"rfcomm-refused", "bonding-failed"}) {
        SCOPED_TRACE(fault);
        donglesim::SimFaults f;
        f.discoveryIntervalMs = 60;
        ASSERT_TRUE(donglesim::ApplyFault(f, fault, ""));
        dongle.SetFaults(f);
        messages.Clear();
        SimDocument d(entry);
        RunAddInstrumentWizard(services, d, nullptr, [&](CAddInstSheet &s) {
            Prepare(s);
            s.next();
            DiscoverAndPick(s);
            if (::testing::Test::HasFatalFailure())
                return int(QDialog::Rejected);
            const uint32_t next = clock.GetTickCount();
            s.next();
            CConnectionBtPage &page = *s.BtPage();
            EXPECT_TRUE(RunDiscovery(page, [&] { return !page.Stopping(); }));
            EXPECT_LT(clock.GetTickCount() - next, 3000u);
            EXPECT_EQ(s.currentId(), CAddInstSheet::PageBt);
            EXPECT_FALSE(s.LinkOpen());
            return int(QDialog::Rejected);
        });
        EXPECT_EQ(messages.Texts(), QStringList {LoadResString(CConnectionFinishPage::kMsgCannotOpen)});
        EXPECT_FALSE(entry.GetInstComm()->IsOpen());
        EXPECT_FALSE(dongle.LinkOpen());
    }
}

// The link dropped during the identification: the page says it cannot communicate within 3 s.
TEST_F(BtWizardSim, LinkClosedDuringIdentificationIsReportedAtOnce)
{
    donglesim::SimFaults f;
    f.discoveryIntervalMs = 60;
    f.closeAfterSends = 2; // the status block's request
    dongle.SetFaults(f);
    SimDocument d(entry);
    RunAddInstrumentWizard(services, d, nullptr, [&](CAddInstSheet &s) {
        Prepare(s);
        s.next();
        DiscoverAndPick(s);
        if (::testing::Test::HasFatalFailure())
            return int(QDialog::Rejected);
        const uint32_t next = clock.GetTickCount();
        LeaveBtPage(s);
        EXPECT_EQ(s.currentId(), CAddInstSheet::PageFinish);
        Identify(*s.FinishPage());
        EXPECT_EQ(s.FinishPage()->StatusText(), LoadResString(CConnectionFinishPage::kMsgNoAnswer));
        EXPECT_LT(clock.GetTickCount() - next, 3000u);
        EXPECT_FALSE(s.FinishPage()->isComplete());
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(dongle.LinkOpen());
    EXPECT_EQ(sim.RequestCount(), 1);
}

// An inquiry's results that arrive in one burst are all looked at: both loggers are listed.
TEST_F(BtWizardSim, ResultsArrivingInOneBurstAreAllListed)
{
    donglesim::SimFaults f;
    ASSERT_TRUE(donglesim::ApplyFault(f, "discovery-burst", ""));
    dongle.SetFaults(f);
    SimDocument d(entry);
    RunAddInstrumentWizard(services, d, nullptr, [&](CAddInstSheet &s) {
        Prepare(s);
        s.next();
        DiscoverAndPick(s);
        return int(QDialog::Rejected);
    });
    EXPECT_EQ(dongle.Payloads(Bgapi::CmdGapGetRemoteName).size(), 1u);
}

// A link the dongle reports closed while it is polled is lost at once: the next tick closes it
// and reconnects (the same one attempt as after silence), and polling goes on; when that attempt
// fails the instrument shows state 6.
TEST_F(BtWizardSim, LinkClosedWhilePollingIsReconnectedAtOnce)
{
    SimDocument d(entry);
    const int r = RunAddInstrumentWizard(services, d, nullptr, [&](CAddInstSheet &s) {
        Prepare(s);
        s.next();
        DiscoverAndPick(s);
        if (::testing::Test::HasFatalFailure())
            return int(QDialog::Rejected);
        LeaveBtPage(s);
        Identify(*s.FinishPage());
        s.accept();
        return s.result();
    });
    ASSERT_EQ(r, int(QDialog::Accepted));
    CInstCommTsr &comm = *entry.GetInstComm();
    ASSERT_TRUE(comm.IsOpen());
    CPolledInstConnected polled(entry);
    CInstrumentPoller poller(&clock);
    const auto points = [&] { return comm.m_Channels.empty() ? 0 : comm.m_Channels.front().GetNumDatapoints(); };
    // Main-frame ticks; the clock stands still while a cycle waits for the logger.
    const auto tickUntil = [&](const std::function<bool()> &done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < kDeadlineMs) {
            if (polled.IsCycleRunning())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else
                clock.Advance(10);
            poller.Tick(polled);
        }
        return done();
    };
    simClock.Advance(3000); // the logger has measured since
    ASSERT_TRUE(tickUntil([&] { return points() >= 1; }))
        << "state " << comm.m_PollState << " running " << polled.IsCycleRunning() << " closed " << comm.IsDongleLinkClosed()
        << " runs " << dialogs.runs << " lost " << comm.m_LinkLost << " requests " << sim.RequestCount() << " conn "
        << entry.GetConnectionState() << " open " << comm.IsOpen() << " bt " << comm.GetBluetoothMode();
    EXPECT_EQ(entry.GetConnectionState(), csCommunicating);

    struct Case
    {
        bool refuseAgain;
        int state;
    };
    for (const Case c : {Case {false, csCommunicating}, Case {true, csClosed}}) {
        SCOPED_TRACE(c.refuseAgain);
        const int runs = dialogs.runs;
        donglesim::SimFaults f;
        f.closeAfterSends = 1; // the next request is the link's last
        dongle.SetFaults(f);
        ASSERT_TRUE(tickUntil([&] { return !dongle.LinkOpen(); }));
        const uint32_t dropped = clock.GetTickCount();
        donglesim::SimFaults after;
        if (c.refuseAgain) {
            ASSERT_TRUE(donglesim::ApplyFault(after, "rfcomm-refused", ""));
        }
        dongle.SetFaults(after);
        ASSERT_TRUE(tickUntil([&] { return dialogs.runs > runs && comm.IsOpen() == !c.refuseAgain; }));
        EXPECT_LT(clock.GetTickCount() - dropped, 3000u);
        EXPECT_EQ(dialogs.runs, runs + 1);
        if (c.refuseAgain) {
            EXPECT_FALSE(comm.IsOpen());
        } else {
            const int before = points();
            simClock.Advance(3000);
            ASSERT_TRUE(tickUntil([&] { return points() > before; }));
            EXPECT_TRUE(dongle.LinkOpen());
        }
        EXPECT_EQ(entry.GetConnectionState(), c.state);
    }
}

} // namespace
