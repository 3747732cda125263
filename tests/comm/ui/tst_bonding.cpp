// The Bluetooth set-up of the operation dialog, tick by tick against a scripted dongle.

#include "TestSupport.h"

#include "comm/InstOpsBonding.h"
#include "util/AppProfile.h"
#include "util/MessageBox.h"
#include "util/TickClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A packet as the module sends it: type, length, class, message, payload.
Bytes Packet(uint32_t key, Bytes payload)
{
    // Sized first: gcc 12 takes an insert after a braced list for a write past its end.
    Bytes b(4 + payload.size());
    b[0] = uint8_t(key >> 16);
    b[1] = uint8_t(payload.size());
    b[2] = uint8_t(key >> 8);
    b[3] = uint8_t(key);
    std::copy(payload.begin(), payload.end(), b.begin() + 4);
    return b;
}

Bytes Result(uint32_t key, uint16_t result, Bytes extra = {})
{
    Bytes p {uint8_t(result), uint8_t(result >> 8)};
    p.insert(p.end(), extra.begin(), extra.end());
    return Packet(key, p);
}

const Bytes kAddress {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

class FakeDongle : public IBondingPort
{
public:
    CCP210xBT121 &Codec() override { return codec; }
    int PollPort() override { return 0; }
    int RingCount() override { return int(ring.size()); }
    int Read(uint8_t *buffer, int count) override
    {
        int n = 0;
        while (n < count && !ring.empty()) {
            buffer[n++] = ring.front();
            ring.pop_front();
        }
        return n;
    }
    void Write(const uint8_t *data, int count) override { written.emplace_back(data, data + count); }
    void SetRTS() override { ++rts; }
    void SetDTR() override {}
    void ClrDTR() override {}
    void ClearRxBuffer() override { ++rxCleared; }
    void EmptyRing() override { ring.clear(); }
    void StartBluetoothMode() override { endpoint = codec.m_RfcommEndpoint; btMode = 1; }

    void Arrive(const Bytes &b) { ring.insert(ring.end(), b.begin(), b.end()); }
    // Keys of the commands written, from their headers.
    std::vector<uint32_t> Keys() const
    {
        std::vector<uint32_t> k;
        for (const Bytes &w : written)
            if (w.size() >= 4)
                k.push_back(uint32_t(w[0]) << 16 | uint32_t(w[2]) << 8 | w[3]);
        return k;
    }
    int CountOf(uint32_t key) const
    {
        const std::vector<uint32_t> k = Keys();
        return int(std::count(k.begin(), k.end(), key));
    }
    const Bytes *LastOf(uint32_t key) const
    {
        for (auto it = written.rbegin(); it != written.rend(); ++it)
            if (it->size() >= 4 && (uint32_t((*it)[0]) << 16 | uint32_t((*it)[2]) << 8 | (*it)[3]) == key)
                return &*it;
        return nullptr;
    }

    CCP210xBT121 codec;
    std::deque<uint8_t> ring;
    std::vector<Bytes> written;
    int rts = 0;
    int rxCleared = 0;
    int btMode = 0;
    uint8_t endpoint = CCP210xBT121::NoEndpoint;
};

class RecordingWindow : public IOpsWindow
{
public:
    void ShowStatusText(const QString &) override {}
    void StopTimer() override { ++stopped; }
    void EndRun(int r) override { result = r; }
    int stopped = 0;
    int result = 0;
};

class BondingTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        steps.SetClock(&clock);
        steps.SetWindow(&window);
    }
    void Start()
    {
        steps.m_Operation = opBluetoothLink;
        std::copy(kAddress.begin(), kAddress.end(), steps.m_BtAddress);
        steps.m_SecondCode = 0;
        steps.m_Retries = 0;
        steps.m_Step = CInstOpsBonding::FirstStep(dongle);
        steps.RestartClock();
    }
    void Tick(uint32_t ms = 55)
    {
        clock.Advance(ms);
        bonding.BondingStep();
    }
    bool Ended() const { return window.result != 0; }
    // Ticks until the step is reached (or the run ends); false when it never comes.
    bool TickUntilStep(int step, int limit = 200)
    {
        for (int i = 0; i < limit && !Ended(); ++i) {
            if (steps.m_Step == step)
                return true;
            Tick();
        }
        return steps.m_Step == step;
    }
    // The module's side of the set-up from bondable mode to the open RFCOMM link.
    // Up to the wait for the rfcomm_open response.
    void AnswerUpToRfcommOpen()
    {
        ASSERT_TRUE(TickUntilStep(CInstOpsBonding::kStepBondableWait));
        dongle.Arrive(Result(Bgapi::CmdSmSetBondableMode, 0));
        ASSERT_TRUE(TickUntilStep(CInstOpsBonding::kStepSmConfigureWait));
        dongle.Arrive(Result(Bgapi::CmdSmConfigure, 0));
        ASSERT_TRUE(TickUntilStep(CInstOpsBonding::kStepRfcommOpenWait));
    }
    void AnswerUpToRfcomm()
    {
        AnswerUpToRfcommOpen();
        dongle.Arrive(Result(Bgapi::CmdRfcommOpen, 0, {0}));
        ASSERT_TRUE(TickUntilStep(CInstOpsBonding::kStepRfcommOpened));
    }
    void OpenRfcomm(uint8_t endpoint)
    {
        Bytes p {endpoint};
        p.insert(p.end(), kAddress.begin(), kAddress.end());
        dongle.Arrive(Packet(Bgapi::EvtRfcommOpened, p));
        for (int i = 0; i < 10 && !Ended(); ++i)
            Tick();
    }

    CManualTickClock clock;
    RecordingWindow window;
    CInstOpsSteps steps;
    FakeDongle dongle;
    CInstOpsBonding bonding {steps, dongle};
};

TEST_F(BondingTest, FreshModuleIsResetThenLinked)
{
    Start();
    EXPECT_EQ(steps.m_Step, CInstOpsBonding::kStepReset);
    Tick();
    ASSERT_EQ(dongle.Keys(), std::vector<uint32_t>{Bgapi::CmdSystemReset});
    EXPECT_EQ(dongle.written[0], (Bytes {0x20, 0x01, 0x01, 0x01, 0x00}));
    EXPECT_GE(dongle.rts, 1);
    ASSERT_TRUE(TickUntilStep(CInstOpsBonding::kStepInitialized));
    dongle.Arrive(Packet(Bgapi::EvtSystemInitalize, kAddress));
    ASSERT_TRUE(TickUntilStep(CInstOpsBonding::kStepGapModeWait));
    EXPECT_EQ(*dongle.LastOf(Bgapi::CmdGapSetMode), (Bytes {0x20, 0x03, 0x02, 0x03, 1, 1, 0}));
    dongle.Arrive(Result(Bgapi::CmdGapSetMode, 0));
    AnswerUpToRfcomm();
    EXPECT_EQ(*dongle.LastOf(Bgapi::CmdSmConfigure), (Bytes {0x20, 0x02, 0x0F, 0x01, 0x00, 0x04}));
    Bytes open {0x20, 0x0A, 0x04, 0x00};
    open.insert(open.end(), kAddress.begin(), kAddress.end());
    open.insert(open.end(), {0, 2, 0x01, 0x11});
    EXPECT_EQ(*dongle.LastOf(Bgapi::CmdRfcommOpen), open);
    OpenRfcomm(7);
    EXPECT_EQ(window.result, IDOK);
    EXPECT_EQ(dongle.btMode, 1);
    EXPECT_EQ(dongle.endpoint, 7);
    EXPECT_GE(dongle.rxCleared, 1);
    EXPECT_EQ(steps.m_Operation, opNone);
}

// The module may report its boot before the reset wait is over; that report still counts, while
// one from before the reset does not.
TEST_F(BondingTest, BootReportDuringTheResetWaitCountsAndAnOlderOneDoesNot)
{
    dongle.Arrive(Packet(Bgapi::EvtSystemInitalize, kAddress));
    bonding.BondingStep();
    ASSERT_EQ(dongle.codec.ReceivedPackets().size(), 1u);
    Start();
    Tick();
    ASSERT_EQ(steps.m_Step, CInstOpsBonding::kStepResetWait);
    EXPECT_TRUE(dongle.codec.ReceivedPackets().empty());
    Tick(20);
    dongle.Arrive(Packet(Bgapi::EvtSystemBoot, {1, 0, 1, 0, 0, 0, 154, 0, 0, 0, 2, 0}));
    dongle.Arrive(Packet(Bgapi::EvtSystemInitalize, kAddress));
    Tick(20);
    ASSERT_TRUE(TickUntilStep(CInstOpsBonding::kStepGapModeWait, 10));
    EXPECT_EQ(dongle.CountOf(Bgapi::CmdSystemReset), 1);
    EXPECT_EQ(steps.m_Retries, 0);

    // Again, without a report after the reset: the old one is not taken for it.
    dongle.written.clear();
    Start();
    dongle.Arrive(Packet(Bgapi::EvtSystemInitalize, kAddress));
    bonding.BondingStep();
    steps.m_Step = CInstOpsBonding::kStepReset;
    ASSERT_TRUE(TickUntilStep(CInstOpsBonding::kStepInitialized));
    Tick(2100);
    EXPECT_EQ(steps.m_Step, CInstOpsBonding::kStepReset);
    EXPECT_EQ(steps.m_Retries, 1);
}

TEST_F(BondingTest, BootedModuleStartsAtBondableMode)
{
    dongle.codec.SetDongleBooted(1);
    Start();
    EXPECT_EQ(steps.m_Step, CInstOpsBonding::kStepBondable);
    EXPECT_EQ(dongle.rts, 1);
    AnswerUpToRfcomm();
    OpenRfcomm(3);
    EXPECT_EQ(window.result, IDOK);
    EXPECT_EQ(dongle.CountOf(Bgapi::CmdSystemReset), 0);
}

TEST_F(BondingTest, PinRequestGetsFirstCodeThenSecondAfterRefusal)
{
    dongle.codec.SetDongleBooted(1);
    Start();
    AnswerUpToRfcomm();
    const int opens = dongle.CountOf(Bgapi::CmdRfcommOpen);
    dongle.Arrive(Packet(Bgapi::EvtSmPinCodeRequest, kAddress));
    Tick();
    Bytes first {0x20, 0x0B, 0x0F, 0x0D};
    first.insert(first.end(), kAddress.begin(), kAddress.end());
    first.insert(first.end(), {4, '9', '5', '1', '7'});
    ASSERT_NE(dongle.LastOf(Bgapi::CmdSmEnterPinCode), nullptr);
    EXPECT_EQ(*dongle.LastOf(Bgapi::CmdSmEnterPinCode), first);

    // Refused: the second code from now on, and rfcomm_open goes out in the same tick.
    dongle.Arrive(Result(Bgapi::CmdSmEnterPinCode, 0x0205));
    Tick();
    EXPECT_EQ(steps.m_SecondCode, 1);
    EXPECT_EQ(steps.m_Retries, 1);
    EXPECT_EQ(dongle.CountOf(Bgapi::CmdRfcommOpen), opens + 1);
    EXPECT_EQ(steps.m_Step, CInstOpsBonding::kStepRfcommOpenWait);

    dongle.Arrive(Packet(Bgapi::EvtSmPinCodeRequest, kAddress));
    Tick();
    Bytes second = first;
    std::copy_n("8073", 4, second.end() - 4);
    EXPECT_EQ(*dongle.LastOf(Bgapi::CmdSmEnterPinCode), second);
    dongle.Arrive(Result(Bgapi::CmdSmEnterPinCode, 0));
    Tick();
    EXPECT_EQ(steps.m_Retries, 0);
    dongle.Arrive(Result(Bgapi::CmdRfcommOpen, 0, {0}));
    ASSERT_TRUE(TickUntilStep(CInstOpsBonding::kStepRfcommOpened));
    OpenRfcomm(4);
    EXPECT_EQ(window.result, IDOK);
}

// The PIN request clears the received list; a response that came with it in the same tick
// still moves the run on.
TEST_F(BondingTest, RfcommResponseArrivingWithThePinRequestIsNotLost)
{
    dongle.codec.SetDongleBooted(1);
    Start();
    AnswerUpToRfcommOpen();
    Bytes both = Result(Bgapi::CmdRfcommOpen, 0, {4});
    const Bytes request = Packet(Bgapi::EvtSmPinCodeRequest, kAddress);
    both.insert(both.end(), request.begin(), request.end());
    dongle.Arrive(both);
    Tick();
    EXPECT_EQ(dongle.CountOf(Bgapi::CmdSmEnterPinCode), 1);
    EXPECT_EQ(steps.m_Step, CInstOpsBonding::kStepRfcommOpened);
    dongle.Arrive(Result(Bgapi::CmdSmEnterPinCode, 0));
    Tick(1500);
    Tick(1500);
    OpenRfcomm(4);
    EXPECT_EQ(window.result, IDOK);
    EXPECT_EQ(dongle.CountOf(Bgapi::CmdRfcommOpen), 1);
}

TEST_F(BondingTest, PairingCodesComeFromSettings)
{
    EXPECT_EQ(CInstOpsBonding::FirstPairingCode(), QByteArray("9517"));
    EXPECT_EQ(CInstOpsBonding::SecondPairingCode(), QByteArray("8073"));
    TsrProfile().WriteProfileString(QStringLiteral("InstTsr"), QStringLiteral("FirstPairingCode"), QStringLiteral("1234"));
    TsrProfile().WriteProfileString(QStringLiteral("InstTsr"), QStringLiteral("SecondPairingCode"), QStringLiteral("12"));
    EXPECT_EQ(CInstOpsBonding::FirstPairingCode(), QByteArray("1234"));
    // Not four characters: the module would refuse it, so the built-in code stays.
    EXPECT_EQ(CInstOpsBonding::SecondPairingCode(), QByteArray("8073"));
}

TEST_F(BondingTest, PasskeyIsConfirmed)
{
    dongle.codec.SetDongleBooted(1);
    Start();
    AnswerUpToRfcomm();
    dongle.Arrive(Packet(Bgapi::EvtSmConfirmPasskey, {9, 0x40, 0xE2, 0x01, 0x00}));
    Tick();
    ASSERT_NE(dongle.LastOf(Bgapi::CmdSmPasskeyConfirm), nullptr);
    EXPECT_EQ(*dongle.LastOf(Bgapi::CmdSmPasskeyConfirm), (Bytes {0x20, 0x02, 0x0F, 0x09, 9, 1}));
    OpenRfcomm(2);
    EXPECT_EQ(window.result, IDOK);
}

// A refusal stays in the received list; the next try must look only at its own response.
TEST_F(BondingTest, TransientRefusalRecovers)
{
    struct Case { uint32_t key; int wait; };
    for (const Case c : {Case {Bgapi::CmdSmSetBondableMode, CInstOpsBonding::kStepBondableWait},
                         Case {Bgapi::CmdSmConfigure, CInstOpsBonding::kStepSmConfigureWait}}) {
        SCOPED_TRACE(c.key);
        dongle.codec.ResetAll();
        window.result = 0;
        dongle.written.clear();
        dongle.codec.SetDongleBooted(1);
        Start();
        if (c.key == Bgapi::CmdSmConfigure) {
            ASSERT_TRUE(TickUntilStep(CInstOpsBonding::kStepBondableWait));
            dongle.Arrive(Result(Bgapi::CmdSmSetBondableMode, 0));
        }
        ASSERT_TRUE(TickUntilStep(c.wait));
        const int sent = dongle.CountOf(c.key);
        dongle.Arrive(Result(c.key, Bgapi::ResultWrongState));
        Tick();
        Tick();
        EXPECT_EQ(steps.m_Retries, 1);
        EXPECT_EQ(steps.m_Step, c.wait);
        EXPECT_EQ(dongle.CountOf(c.key), sent + 1);
        // Without an answer to the retry, the old refusal does not count again.
        Tick();
        Tick();
        EXPECT_EQ(steps.m_Retries, 1);
        dongle.Arrive(Result(c.key, 0));
        Tick();
        EXPECT_EQ(steps.m_Retries, 0);
        EXPECT_GT(steps.m_Step, c.wait);
    }
}

TEST_F(BondingTest, FiveRefusalsCancelWithoutMessage)
{
    dongle.codec.SetDongleBooted(1);
    Start();
    for (int i = 0; i < 10 && !Ended(); ++i) {
        ASSERT_TRUE(TickUntilStep(CInstOpsBonding::kStepBondableWait, 5) || Ended());
        if (Ended())
            break;
        dongle.Arrive(Result(Bgapi::CmdSmSetBondableMode, Bgapi::ResultWrongState));
        Tick();
    }
    Tick();
    EXPECT_EQ(window.result, IDCANCEL);
    EXPECT_TRUE(messages.Shown().empty());
}

TEST_F(BondingTest, EndpointClosingDuringRfcommWaitGoesBackToOpen)
{
    dongle.codec.SetDongleBooted(1);
    Start();
    AnswerUpToRfcomm();
    const int opens = dongle.CountOf(Bgapi::CmdRfcommOpen);
    dongle.Arrive(Packet(Bgapi::EvtEndpointClosing, {0x13, 0x02, 5}));
    Tick();
    EXPECT_EQ(*dongle.LastOf(Bgapi::CmdEndpointClose), (Bytes {0x20, 0x01, 0x0B, 0x02, 5}));
    EXPECT_EQ(steps.m_Retries, 1);
    EXPECT_EQ(steps.m_Step, CInstOpsBonding::kStepRfcommOpen);
    EXPECT_TRUE(dongle.codec.ReceivedPackets().empty());
    Tick();
    EXPECT_EQ(dongle.CountOf(Bgapi::CmdRfcommOpen), opens + 1);
}

// Bonding and the connection each give a fresh wait, but not for ever.
TEST_F(BondingTest, RfcommWaitIsNotHeldForEver)
{
    dongle.codec.SetDongleBooted(1);
    Start();
    AnswerUpToRfcomm();
    dongle.Arrive(Packet(Bgapi::EvtSmBonded, {0, 1}));
    Tick(4000);
    Tick(4000);
    EXPECT_EQ(steps.m_Step, CInstOpsBonding::kStepRfcommOpened);
    Tick(2500);
    EXPECT_EQ(steps.m_Step, CInstOpsBonding::kStepRfcommOpen);
    EXPECT_EQ(steps.m_Retries, 1);
}

// A refused rfcomm_open is the module's last word on the link: the run ends in that tick, with no
// wait for an RfcommOpened that will not come.
TEST_F(BondingTest, RefusedRfcommOpenEndsTheRunAtOnce)
{
    for (const uint16_t result : {uint16_t(0x0181), uint16_t(0x0204), uint16_t(0x0001)}) {
        SCOPED_TRACE(result);
        window.result = 0;
        dongle.written.clear();
        dongle.codec.ClearReceived();
        dongle.codec.SetDongleBooted(1);
        Start();
        AnswerUpToRfcommOpen();
        dongle.Arrive(Result(Bgapi::CmdRfcommOpen, result, {0}));
        Tick();
        EXPECT_EQ(window.result, IDCANCEL);
        EXPECT_EQ(dongle.CountOf(Bgapi::CmdRfcommOpen), 1);
        EXPECT_TRUE(messages.Shown().empty());
    }
}

// A failed bonding ends the run, unless it answers the first pairing code: then the second one
// gets its try, once, whether or not the PIN answer's refusal came first.
TEST_F(BondingTest, FailedBondingEndsTheRunUnlessTheSecondCodeIsLeft)
{
    struct Case
    {
        int pinsBefore;     // PIN requests answered before the failure
        bool refusalFirst;  // the first PIN answer was refused before the failure arrived
        int result;         // 0: the run goes on with the second code
    };
    for (const Case c : {Case {0, false, IDCANCEL}, Case {1, false, 0}, Case {1, true, 0}, Case {2, true, IDCANCEL}}) {
        SCOPED_TRACE(c.pinsBefore * 10 + c.refusalFirst);
        window.result = 0;
        dongle.written.clear();
        dongle.codec.ClearReceived();
        dongle.codec.SetDongleBooted(1);
        Start();
        AnswerUpToRfcomm();
        for (int i = 0; i < c.pinsBefore; ++i) {
            dongle.Arrive(Packet(Bgapi::EvtSmPinCodeRequest, kAddress));
            Tick();
            if (i == 0 && c.refusalFirst) {
                dongle.Arrive(Result(Bgapi::CmdSmEnterPinCode, 0x0205));
                Tick();
                ASSERT_EQ(steps.m_SecondCode, 1);
            }
        }
        const int opens = dongle.CountOf(Bgapi::CmdRfcommOpen);
        dongle.Arrive(Packet(Bgapi::EvtSmBondingFailed, {0, 0x05, 0x02}));
        Tick();
        EXPECT_EQ(window.result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(steps.m_SecondCode, 1);
            EXPECT_EQ(dongle.CountOf(Bgapi::CmdRfcommOpen), c.refusalFirst ? opens : opens + 1);
        }
    }
}

// Each wait without an answer goes back to the step that sends its command, one failure counted.
TEST_F(BondingTest, EveryWaitTimesOutBackToItsCommand)
{
    struct Case { int wait; uint32_t limit; int back; };
    for (const Case c : {Case {CInstOpsBonding::kStepInitialized, 2000, CInstOpsBonding::kStepReset},
                         Case {CInstOpsBonding::kStepGapModeWait, 1000, CInstOpsBonding::kStepGapMode},
                         Case {CInstOpsBonding::kStepBondableWait, 2000, CInstOpsBonding::kStepBondable},
                         Case {CInstOpsBonding::kStepSmConfigureWait, 2000, CInstOpsBonding::kStepSmConfigure},
                         Case {CInstOpsBonding::kStepRfcommOpenWait, 2000, CInstOpsBonding::kStepRfcommOpen},
                         Case {CInstOpsBonding::kStepRfcommOpened, 6000, CInstOpsBonding::kStepRfcommOpen}}) {
        SCOPED_TRACE(c.wait);
        Start();
        steps.m_Step = c.wait;
        steps.RestartClock();
        Tick(c.limit);
        EXPECT_EQ(steps.m_Step, c.wait);
        Tick(1);
        EXPECT_EQ(steps.m_Step, c.back);
        EXPECT_EQ(steps.m_Retries, 1);
    }
}

TEST_F(BondingTest, GapModeAnswers)
{
    Start();
    steps.m_Step = CInstOpsBonding::kStepGapMode;
    Tick();
    // Refused: sent again.
    dongle.Arrive(Result(Bgapi::CmdGapSetMode, Bgapi::ResultWrongState));
    Tick();
    EXPECT_EQ(steps.m_Step, CInstOpsBonding::kStepGapMode);
    EXPECT_EQ(steps.m_Retries, 1);
    Tick();
    EXPECT_EQ(dongle.CountOf(Bgapi::CmdGapSetMode), 2);
    // Accepted just after the time-out: taken in the same tick, and bondable mode goes out at once.
    dongle.Arrive(Result(Bgapi::CmdGapSetMode, 0));
    Tick(1001);
    EXPECT_EQ(steps.m_Step, CInstOpsBonding::kStepBondableWait);
    EXPECT_EQ(steps.m_Retries, 0);
    EXPECT_EQ(dongle.CountOf(Bgapi::CmdSmSetBondableMode), 1);
    EXPECT_EQ(dongle.CountOf(Bgapi::CmdGapSetMode), 2);
}

// An sm_configure answer of the wrong size counts as a refusal, after a 10 ms pause.
TEST_F(BondingTest, ShortSmConfigureAnswerIsARefusal)
{
    dongle.codec.SetDongleBooted(1);
    Start();
    ASSERT_TRUE(TickUntilStep(CInstOpsBonding::kStepBondableWait));
    dongle.Arrive(Result(Bgapi::CmdSmSetBondableMode, 0));
    ASSERT_TRUE(TickUntilStep(CInstOpsBonding::kStepSmConfigureWait));
    dongle.Arrive(Result(Bgapi::CmdSmConfigure, 0, {0}));
    const uint32_t before = clock.GetTickCount();
    bonding.BondingStep();
    // No wait inside the step: the request goes again on the next tick.
    EXPECT_EQ(clock.GetTickCount() - before, 0u);
    EXPECT_EQ(steps.m_Step, CInstOpsBonding::kStepSmConfigure);
    EXPECT_EQ(steps.m_Retries, 1);
}

// Outside the RFCOMM wait an endpoint that closes is closed and counted, and the step stays.
TEST_F(BondingTest, EndpointClosingInAnotherStepStaysThere)
{
    dongle.codec.SetDongleBooted(1);
    Start();
    ASSERT_TRUE(TickUntilStep(CInstOpsBonding::kStepBondableWait));
    Bytes closing = Packet(Bgapi::EvtEndpointClosing, {0x13, 0x02, 6});
    const Bytes stray {0x20, 0x05};
    closing.insert(closing.end(), stray.begin(), stray.end());
    dongle.Arrive(closing);
    Tick();
    EXPECT_EQ(*dongle.LastOf(Bgapi::CmdEndpointClose), (Bytes {0x20, 0x01, 0x0B, 0x02, 6}));
    EXPECT_EQ(steps.m_Step, CInstOpsBonding::kStepBondableWait);
    EXPECT_EQ(steps.m_Retries, 1);
    EXPECT_TRUE(dongle.codec.ReceivedPackets().empty());
    EXPECT_EQ(dongle.codec.GetReceivedCount(), 0);
}

TEST_F(BondingTest, CancelEndsTheRun)
{
    Start();
    Tick();
    EXPECT_TRUE(steps.Cancel());
    EXPECT_EQ(window.result, IDCANCEL);
    EXPECT_EQ(steps.m_Operation, opNone);
}

} // namespace
