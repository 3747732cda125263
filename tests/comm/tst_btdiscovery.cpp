// The wizard's Bluetooth inquiry, step by step on a hand-moved clock against a scripted module;
// and the module reset it shares with the bonding step.

#include "ScriptedBtDongle.h"

#include "comm/BtDiscovery.h"
#include "comm/BtModule.h"
#include "util/TickClock.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace btscript;
using EState = CBtDiscovery::EState;

const Bytes kNameless {0x21, 0x22, 0x23, 0x24, 0x25, 0x26};

class BtDiscoveryTest : public ::testing::Test
{
protected:
    void SetUp() override { Make(); }
    void Make()
    {
        discovery.reset();
        auto port = std::make_unique<CScriptedBtDongle>();
        dongle = port.get();
        discovery = std::make_unique<CBtDiscovery>(std::move(port), clock);
        reported.clear();
        discovery->SetFoundHandler([this](int index) { reported.push_back(index); });
    }
    void Tick(uint32_t ms = 10)
    {
        clock.Advance(ms);
        discovery->Step();
    }
    // Ticks at the page's pace until the state comes; false when it never does.
    bool TickUntil(EState state, int limit = 3000)
    {
        for (int i = 0; i < limit && discovery->State() != state; ++i)
            Tick();
        return discovery->State() == state;
    }
    // A module that answers, whose inquiry finds one device without a name and, when told, ends.
    void Script(bool inquiryEnds)
    {
        dongle->AnswerLikeTheModule();
        dongle->replies[Bgapi::CmdGapDiscover].push_back(Discovery(kNameless, ""));
        if (inquiryEnds)
            dongle->replies[Bgapi::CmdGapDiscover].push_back(Packet(Bgapi::EvtGapDiscoveryComplete, {0, 0}));
    }
    // From here on the module says nothing, not even what it was about to.
    void Silence()
    {
        dongle->answering = false;
        dongle->bootsOnRelease = false;
        dongle->ring.clear();
    }

    CManualTickClock clock;
    CScriptedBtDongle *dongle = nullptr;
    std::unique_ptr<CBtDiscovery> discovery;
    std::vector<int> reported;
};

TEST_F(BtDiscoveryTest, FreshModuleIsResetThroughItsLineThenTheInquiryStarts)
{
    dongle->AnswerLikeTheModule();
    discovery->Start(8);
    EXPECT_EQ(dongle->opened, 8);
    ASSERT_TRUE(TickUntil(EState::WaitDiscoverAnswer));
    EXPECT_EQ(dongle->lines, (std::vector<std::string> {"RTS", "DTR", "~DTR", "RTS"}));
    ASSERT_EQ(dongle->Keys(), (std::vector<uint32_t> {Bgapi::CmdGapSetMode, Bgapi::CmdGapSetDiscoveryMode,
                                                      Bgapi::CmdGapDiscover}));
    EXPECT_EQ(dongle->written[0], (Bytes {0x20, 0x03, 0x02, 0x03, 1, 1, 0}));
    EXPECT_EQ(dongle->written[1], (Bytes {0x20, 0x01, 0x02, 0x0A, 2}));
    EXPECT_EQ(dongle->written[2], (Bytes {0x20, 0x05, 0x02, 0x00, 5, 0, 0, 0, 0}));
    EXPECT_TRUE(TickUntil(EState::Inquiry, 1));
}

TEST_F(BtDiscoveryTest, BootedModuleSkipsTheReset)
{
    dongle->codec.SetDongleBooted(1);
    dongle->AnswerLikeTheModule();
    discovery->Start(3);
    EXPECT_EQ(discovery->State(), EState::WaitConnectable);
    // No gap_set_mode went out, so its answer never comes: the full second is waited out.
    Tick(999);
    EXPECT_EQ(discovery->State(), EState::WaitConnectable);
    Tick(1);
    EXPECT_EQ(discovery->State(), EState::Discover);
    EXPECT_EQ(dongle->Keys(), std::vector<uint32_t> {Bgapi::CmdGapSetDiscoveryMode});
    EXPECT_EQ(dongle->lines, std::vector<std::string> {"RTS"});
}

// Each wait, reached the way the module leads to it, holds up to its limit and moves on just past it.
TEST_F(BtDiscoveryTest, EveryWaitTimesOutAtItsEdge)
{
    struct Case { EState state; bool inquiryEnds; bool cancel; uint32_t lastKept; EState next; };
    for (const Case c : {Case {EState::ResetHold, false, false, 109, EState::WaitBoot},
                         Case {EState::WaitBoot, false, false, 2000, EState::ResetStart},
                         // Counted from the start of the boot wait.
                         Case {EState::WaitConnectable, false, false, 999, EState::Discover},
                         Case {EState::WaitDiscoverAnswer, false, false, 500, EState::Discover},
                         // (5 + 1) x 1.28 s; the device without a name is asked for next.
                         Case {EState::Inquiry, false, false, 7680, EState::AskName},
                         Case {EState::WaitNameAnswer, true, false, 500, EState::AskName},
                         Case {EState::WaitName, true, false, 5000, EState::AskName},
                         Case {EState::Inquiry, false, true, 999, EState::Stopped}}) {
        SCOPED_TRACE(int(c.state));
        Make();
        Script(c.inquiryEnds);
        discovery->Start(8);
        ASSERT_TRUE(TickUntil(c.state));
        Silence();
        if (c.cancel) {
            discovery->Cancel();
            ASSERT_EQ(discovery->State(), EState::Cancelling);
        }
        const EState waiting = discovery->State();
        Tick(c.lastKept - discovery->Elapsed());
        EXPECT_EQ(discovery->State(), waiting);
        Tick(1);
        EXPECT_EQ(discovery->State(), c.next);
    }
}

TEST_F(BtDiscoveryTest, ConnectableWaitCountsFromTheStartOfTheBootWait)
{
    discovery->Start(8);
    ASSERT_TRUE(TickUntil(EState::WaitBoot));
    dongle->Arrive(Packet(Bgapi::EvtSystemInitalize, kBootAddress));
    Tick(600);
    ASSERT_EQ(discovery->State(), EState::WaitConnectable);
    EXPECT_EQ(dongle->Keys(), std::vector<uint32_t> {Bgapi::CmdGapSetMode});
    // A refusal does not end the wait; only the time does.
    dongle->Arrive(Result(Bgapi::CmdGapSetMode, Bgapi::ResultWrongState));
    Tick(399);
    EXPECT_EQ(discovery->State(), EState::WaitConnectable);
    Tick(1);
    EXPECT_EQ(discovery->State(), EState::Discover);
}

// Held in reset until the line goes, the module cannot have said anything of this restart.
TEST_F(BtDiscoveryTest, BootReportBeforeTheLineIsLetGoIsStale)
{
    discovery->Start(8);
    ASSERT_TRUE(TickUntil(EState::ResetHold));
    dongle->Arrive(Packet(Bgapi::EvtSystemInitalize, kBootAddress));
    ASSERT_TRUE(TickUntil(EState::WaitBoot));
    Tick(2000);
    EXPECT_TRUE(dongle->written.empty());
    Tick(1);
    EXPECT_EQ(discovery->State(), EState::ResetStart);
}

TEST_F(BtDiscoveryTest, NamelessDeviceIsAskedForItsNameThenInquiriesGrowLonger)
{
    Script(true);
    dongle->replies[Bgapi::CmdGapGetRemoteName].push_back(RemoteName(kNameless, "QX470 L\xE1"));
    discovery->Start(8);
    ASSERT_TRUE(TickUntil(EState::WaitName));
    ASSERT_EQ(discovery->Found().size(), 1u);
    EXPECT_TRUE(discovery->Found()[0].name.isEmpty());
    EXPECT_EQ(discovery->AskIndex(), 0);
    EXPECT_EQ(*dongle->LastOf(Bgapi::CmdGapGetRemoteName), (Bytes {0x20, 0x06, 0x02, 0x02, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26}));
    Tick();
    ASSERT_EQ(discovery->Found().size(), 1u);
    EXPECT_EQ(discovery->Found()[0].name, QStringLiteral("QX470 Lá"));
    EXPECT_EQ(reported, (std::vector<int> {0, 0}));
    // Every name known: discovery mode again, and the next inquiry is 8 units long.
    EXPECT_EQ(discovery->State(), EState::Discover);
    EXPECT_EQ(discovery->AskIndex(), -1);
    EXPECT_EQ(discovery->DiscoveryLength(), CBtDiscovery::kLaterDiscoveryLength);
    EXPECT_EQ(dongle->Keys().back(), Bgapi::CmdGapSetDiscoveryMode);
    dongle->replies[Bgapi::CmdGapDiscover] = {Result(Bgapi::CmdGapDiscover, 0)};
    ASSERT_TRUE(TickUntil(EState::Inquiry));
    EXPECT_EQ((*dongle->LastOf(Bgapi::CmdGapDiscover))[4], 8);
    Tick(11520 - discovery->Elapsed());
    EXPECT_EQ(discovery->State(), EState::Inquiry);
    Tick(1);
    // Nobody left to ask: straight to a new inquiry, without discovery mode this time.
    EXPECT_EQ(discovery->State(), EState::Discover);
    EXPECT_EQ(dongle->Keys().back(), Bgapi::CmdGapDiscover);
}

// Results that arrive together, with the inquiry's end, are each looked at; a nameless result
// gets its name from a later one of the same inquiry; known addresses are not taken twice.
TEST_F(BtDiscoveryTest, EveryResultOfABurstIsExamined)
{
    dongle->AnswerLikeTheModule();
    discovery->Start(8);
    ASSERT_TRUE(TickUntil(EState::Inquiry));
    const Bytes a1 {1, 1, 1, 1, 1, 1}, a2 {2, 2, 2, 2, 2, 2}, a3 {3, 3, 3, 3, 3, 3};
    dongle->Arrive(Discovery(a1, "Q305 Uno"));
    dongle->Arrive(Discovery(a2, "Q305 Dos"));
    dongle->Arrive(Discovery(a3, ""));
    Tick();
    ASSERT_EQ(discovery->Found().size(), 3u);
    EXPECT_EQ(discovery->Found()[0].name, QStringLiteral("Q305 Uno"));
    EXPECT_EQ(discovery->Found()[1].name, QStringLiteral("Q305 Dos"));
    EXPECT_TRUE(discovery->Found()[2].name.isEmpty());
    dongle->Arrive(Discovery(a3, "Q305 Tres"));
    dongle->Arrive(Discovery(a2, "Q305 Dos"));
    dongle->Arrive(Packet(Bgapi::EvtGapDiscoveryComplete, {0, 0}));
    Tick();
    ASSERT_EQ(discovery->Found().size(), 3u);
    EXPECT_EQ(discovery->Found()[2].name, QStringLiteral("Q305 Tres"));
    EXPECT_EQ(reported, (std::vector<int> {0, 1, 2, 2}));
    // Every name known: nobody to ask, a new inquiry.
    EXPECT_EQ(discovery->State(), EState::Discover);
    EXPECT_EQ(discovery->AskIndex(), -1);
}

TEST_F(BtDiscoveryTest, CancelWaitsForTheInquirysEndThenResumesWhereItStood)
{
    dongle->AnswerLikeTheModule();
    discovery->Start(8);
    ASSERT_TRUE(TickUntil(EState::Inquiry));
    Tick(3000);
    const uint32_t spent = discovery->Elapsed();
    int stops = 0;
    discovery->SetStoppedHandler([&] {
        EXPECT_EQ(dongle->closed, 1) << "the port is free when the stop is told";
        ++stops;
    });
    discovery->Cancel();
    EXPECT_EQ(dongle->written.back(), (Bytes {0x20, 0x00, 0x02, 0x01}));
    EXPECT_EQ(discovery->State(), EState::Cancelling) << "the cancel itself never waits";
    for (int i = 0; i < 20; ++i)
        Tick();
    EXPECT_EQ(discovery->State(), EState::Cancelling);
    EXPECT_EQ(dongle->closed, 0);
    EXPECT_EQ(stops, 0);
    dongle->Arrive(Packet(Bgapi::EvtGapDiscoveryComplete, {0, 0}));
    Tick();
    EXPECT_EQ(discovery->State(), EState::Stopped);
    EXPECT_EQ(dongle->closed, 1);
    EXPECT_EQ(stops, 1);
    // A stopped machine takes nothing from the port, and tells its stop once.
    dongle->Arrive(Discovery({7, 7, 7, 7, 7, 7}, "Q305 Tarde"));
    Tick();
    EXPECT_EQ(dongle->ring.size(), Discovery({7, 7, 7, 7, 7, 7}, "Q305 Tarde").size());
    EXPECT_EQ(stops, 1);

    // Back on the page a minute later: the inquiry goes on with the time it had spent.
    clock.Advance(60000);
    discovery->Start(8);
    EXPECT_EQ(discovery->State(), EState::Inquiry);
    EXPECT_EQ(discovery->Elapsed(), spent);
    // A module that has booted meanwhile skips to discovery mode, the time still kept.
    discovery->Pause();
    dongle->codec.SetDongleBooted(1);
    clock.Advance(60000);
    discovery->Start(8);
    EXPECT_EQ(discovery->State(), EState::WaitConnectable);
    EXPECT_EQ(discovery->Elapsed(), spent);
}

// A step that comes while another runs (a handler spinning the event loop) returns at once.
TEST_F(BtDiscoveryTest, StepDuringAStepReturnsAtOnce)
{
    dongle->AnswerLikeTheModule();
    discovery->Start(8);
    ASSERT_TRUE(TickUntil(EState::Inquiry));
    size_t writtenInside = 0;
    discovery->SetFoundHandler([&](int) {
        dongle->Arrive(Packet(Bgapi::EvtGapDiscoveryComplete, {0, 0}));
        const size_t before = dongle->written.size();
        Tick(10000);
        writtenInside = dongle->written.size() - before;
    });
    dongle->Arrive(Discovery({1, 2, 3, 4, 5, 6}, "Q305 Sala"));
    Tick();
    EXPECT_EQ(writtenInside, 0u);
    EXPECT_EQ(discovery->Found().size(), 1u);
}

TEST(BtDiscoveryNames, Utf8ElseLatin1AndCut)
{
    struct Case { std::string bytes; QString text; };
    for (const Case &c : {Case {"Q305 Sala \xC3\xA9", QStringLiteral("Q305 Sala é")},
                          Case {"QX470 L\xE1", QStringLiteral("QX470 Lá")},
                          Case {std::string("Q305\0junk", 9), QStringLiteral("Q305")},
                          Case {"Q305 " + std::string(70, 'x'), QStringLiteral("Q305 ") + QString(58, u'x')},
                          Case {"", QString()}}) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(CBtDiscovery::DecodeName(c.bytes.data(), int(c.bytes.size())), c.text);
    }
}

// The reset both Bluetooth steps begin with, by either way of asking for it.
TEST(BtModuleReset, BootReportDuringTheHoldCountsOnlyForACommandedRestart)
{
    struct Case { CBtModuleReset::EMethod method; std::vector<std::string> begin; std::vector<uint32_t> sent;
                  std::vector<std::string> released; bool bootCounts; };
    using M = CBtModuleReset::EMethod;
    for (const Case &c : {Case {M::ResetLine, {"RTS", "DTR"}, {}, {"RTS", "DTR", "~DTR"}, false},
                          Case {M::ResetCommand, {"RTS"}, {Bgapi::CmdSystemReset}, {"RTS"}, true}}) {
        SCOPED_TRACE(int(c.method));
        CScriptedBtDongle dongle;
        // An older report in the list never counts.
        dongle.Arrive(Packet(Bgapi::EvtSystemInitalize, kBootAddress));
        BtModule::TakeReceived(dongle);
        dongle.codec.ParseReceived();
        CBtModuleReset reset(c.method);
        reset.Begin(dongle);
        EXPECT_EQ(dongle.lines, c.begin);
        EXPECT_EQ(dongle.Keys(), c.sent);
        if (c.method == M::ResetCommand) {
            EXPECT_EQ(dongle.written[0], (Bytes {0x20, 0x01, 0x01, 0x01, 0}));
        }

        dongle.Arrive(Packet(Bgapi::EvtSystemInitalize, kBootAddress));
        BtModule::TakeReceived(dongle);
        dongle.codec.ParseReceived();
        EXPECT_FALSE(CBtModuleReset::HoldOver(CBtModuleReset::kHoldMs - 1));
        EXPECT_TRUE(CBtModuleReset::HoldOver(CBtModuleReset::kHoldMs));
        reset.Release(dongle);
        EXPECT_EQ(dongle.lines, c.released);
        EXPECT_TRUE(dongle.codec.ReceivedPackets().empty());
        EXPECT_EQ(reset.Booted(dongle), c.bootCounts);
        // A report after the release counts either way.
        dongle.Arrive(Packet(Bgapi::EvtSystemInitalize, kBootAddress));
        BtModule::TakeReceived(dongle);
        dongle.codec.ParseReceived();
        EXPECT_TRUE(reset.Booted(dongle));
        EXPECT_FALSE(CBtModuleReset::BootTimedOut(CBtModuleReset::kBootTimeoutMs));
        EXPECT_TRUE(CBtModuleReset::BootTimedOut(CBtModuleReset::kBootTimeoutMs + 1));
    }
}

} // namespace
