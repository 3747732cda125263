// The add-instrument wizard on Bluetooth, end to end: the discovery page runs an inquiry through
// the dongle simulator, Next bonds with the chosen logger (the logger simulator sits behind the
// dongle's RFCOMM link) and the finish page identifies it over that link. Everything runs in real
// time, as the radio would; the deadlines are generous.

#include "../InstCommRig.h"

#include "comm/CommPort.h"
#include "comm/InstConnected.h"
#include "comm/ui/AddInstSheet.h"
#include "comm/ui/ConnectionBtPage.h"
#include "comm/ui/ConnectionFinishPage.h"
#include "comm/ui/InstOpsBonding.h"
#include "comm/ui/InstOpsDlg.h"
#include "WizardSimDocument.h"
#include "util/ResString.h"
#include "tools/donglesim/DongleSim.h"
#include "tools/donglesim/LoggerRelay.h"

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
        ResetSharedDongleState();
        dongle.SetDevices({kChosen, kHeadset, kOther});
        dongle.SetRemote(donglesim::LoggerRemote(sim));
        donglesim::SimFaults f;
        f.discoveryIntervalMs = 60;
        dongle.SetFaults(f);
        ASSERT_TRUE(dongle.Start());
        MapComPort(kDongleCom, QString::fromStdString(dongle.SlavePath()));
        InstallBondingStep(dialogs);
        auto own = std::make_unique<CInstCommTsr>();
        own->SetOperationHost(&dialogs);
        entry.SetInstComm(std::move(own));
    }
    void TearDown() override
    {
        if (CInstCommTsr *c = entry.GetInstComm())
            c->ClosePort();
        dongle.Stop();
        ResetSharedDongleState();
        InstCommFixture::TearDown();
    }

    static void Prepare(CAddInstSheet &s)
    {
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

    // Steps the discovery page at its timer's pace until 'done'; the module boots when the page
    // lets its reset line go.
    bool RunDiscovery(CConnectionBtPage &page, const std::function<bool()> &done)
    {
        bool booted = CCP210xBT121::IsDongleBooted() != 0;
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > kDeadlineMs)
                return false;
            if (!booted && page.m_State == 2) {
                dongle.Boot();
                booted = true;
            }
            page.OnTimer();
            std::this_thread::sleep_for(std::chrono::milliseconds(page.m_TimerPeriod));
        }
        return true;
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
    // Ticks the finish page until the identification is over.
    static void Identify(CConnectionFinishPage &p)
    {
        QElapsedTimer t;
        t.start();
        while (p.RunState() == CConnectionFinishPage::RunIdentifying && t.elapsed() < kDeadlineMs) {
            p.OnTimer();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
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

    CDongleSim dongle;
    CInstOpsDlgHost dialogs;
    CInstConnected entry;
};

TEST_F(BtWizardSim, LoggerFoundByInquiryIsBondedIdentifiedAndAdded)
{
    SimDocument d(entry);
    const int r = RunAddInstrumentWizard(d, nullptr, [&](CAddInstSheet &s) {
        Prepare(s);
        s.next();
        EXPECT_EQ(s.currentId(), CAddInstSheet::PageBt);
        DiscoverAndPick(s);
        if (::testing::Test::HasFatalFailure())
            return int(QDialog::Rejected);
        // The headset is seen but not offered; the nameless logger was asked for its name.
        CConnectionBtPage &page = *s.BtPage();
        EXPECT_TRUE(std::any_of(page.m_Found.begin(), page.m_Found.end(), [](const auto &f) {
            return f.name == QString::fromStdString(kHeadset.name);
        }));
        const auto asked = dongle.Payloads(Bgapi::CmdGapGetRemoteName);
        EXPECT_TRUE(!asked.empty() && std::equal(kChosen.address, kChosen.address + 6, asked.front().begin()));

        s.next();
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
    EXPECT_EQ(d.record.Type, 3);
    EXPECT_EQ(d.record.PortNum, kDongleCom - 1);
    EXPECT_TRUE(std::equal(d.record.BTAddr.begin(), d.record.BTAddr.end(), kChosen.address));
    EXPECT_EQ(d.record.DevName, QString::fromStdString(kChosen.name));
    const QString serial = c->m_Config.GetSerialNumberText();
    EXPECT_FALSE(serial.isEmpty());
    EXPECT_EQ(d.record.Serial, serial);
    EXPECT_EQ(entry.GetInstrumentName(), QString::fromStdString(kChosen.name));
    // The link carries Modbus: the identification's requests reached the logger through it.
    EXPECT_GE(sim.RequestCount(), 4);
    EXPECT_TRUE(messages.Shown().empty()) << messages.Texts().join('|').toStdString();
}

// Back from the finish page drops the Bluetooth link and makes the discovery page active again
// (its inquiry resumes on the booted module); a second Next bonds afresh; Cancel then closes it.
TEST_F(BtWizardSim, BackDropsTheLinkAndCancelClosesIt)
{
    SimDocument d(entry);
    const int r = RunAddInstrumentWizard(d, nullptr, [&](CAddInstSheet &s) {
        Prepare(s);
        s.next();
        DiscoverAndPick(s);
        if (::testing::Test::HasFatalFailure())
            return int(QDialog::Rejected);
        s.next();
        EXPECT_EQ(s.currentId(), CAddInstSheet::PageFinish);
        EXPECT_TRUE(dongle.LinkOpen());

        s.back();
        EXPECT_EQ(s.currentId(), CAddInstSheet::PageBt);
        EXPECT_FALSE(s.LinkOpen());
        EXPECT_TRUE(WaitUntil([&] { return !dongle.LinkOpen(); }));
        EXPECT_FALSE(entry.GetInstComm()->IsOpen());
        CConnectionBtPage &page = *s.BtPage();
        EXPECT_EQ(page.m_State, 3); // booted: no reset this time
        const size_t discovers = dongle.Payloads(Bgapi::CmdGapDiscover).size();
        EXPECT_TRUE(RunDiscovery(page, [&] { return dongle.Payloads(Bgapi::CmdGapDiscover).size() > discovers; }));
        EXPECT_EQ(dongle.Payloads(Bgapi::CmdSystemReset).size(), 0u);
        EXPECT_TRUE(Select(page, QString::fromStdString(kChosen.name)));

        s.next();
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
    const int r = RunAddInstrumentWizard(d, nullptr, [&](CAddInstSheet &s) {
        Prepare(s);
        s.next();
        CConnectionBtPage &page = *s.BtPage();
        EXPECT_TRUE(RunDiscovery(page, [&] { return page.m_State == 7; }));
        return int(QDialog::Rejected);
    });
    EXPECT_EQ(r, int(QDialog::Rejected));
    EXPECT_EQ(d.discards, 1);
    EXPECT_TRUE(dongle.Payloads(Bgapi::CmdRfcommOpen).empty());
    EXPECT_FALSE(dongle.LinkOpen());
    EXPECT_FALSE(entry.GetInstComm()->IsOpen());
}

} // namespace
