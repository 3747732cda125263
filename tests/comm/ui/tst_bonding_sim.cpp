// The Bluetooth set-up of the operation dialog end to end: the driver opens a dongle port, the
// dialog's step brings up the link against the dongle simulator (with the logger simulator behind
// its RFCOMM link), and Modbus then runs over the endpoint. The test sits between the port and the
// simulator and hands the module's packets over one per timer tick, as a radio would pace them.

#include "../InstCommRig.h"

#include "comm/CommPort.h"
#include "comm/ui/InstOpsBonding.h"
#include "comm/ui/InstOpsDlg.h"
#include "tools/donglesim/DongleSim.h"
#include "tools/donglesim/LoggerRelay.h"
#include "util/AppProfile.h"
#include "util/TickClock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace instcomm_test;
using donglesim::CDongleSim;
using donglesim::SimFaults;
using Bytes = std::vector<uint8_t>;

constexpr int kDongleCom = 233;
constexpr int kDeadlineMs = 10000;

donglesim::SimDevice Logger(bool frameLikeAddress = false)
{
    donglesim::SimDevice d;
    const uint8_t a[6] = {0x21, 0x43, 0x65, 0x00, 0x07, 0x00};
    // ":01\r\n" inside the module's events: a Modbus frame scan of the ring would take it.
    const uint8_t frameLike[6] = {0x3A, 0x30, 0x31, 0x0D, 0x0A, 0x07};
    std::memcpy(d.address, frameLikeAddress ? frameLike : a, 6);
    d.name = "TSR II 2001";
    return d;
}

bool WriteAll(int fd, const uint8_t *data, size_t size)
{
    size_t done = 0;
    QElapsedTimer t;
    t.start();
    while (done < size && t.elapsed() < kDeadlineMs) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0)
            done += size_t(n);
        else
            ::poll(nullptr, 0, 1);
    }
    return done == size;
}

// The man in the middle: commands go through at once, the module's output is kept back in whole
// packets until the test lets them go.
class ModuleRelay
{
public:
    bool Open(const std::string &simPath)
    {
        m_sim = ::open(simPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_sim < 0 || !m_link.IsOpen())
            return false;
        termios t {};
        ::tcgetattr(m_sim, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_sim, TCSANOW, &t);
        return true;
    }
    ~ModuleRelay()
    {
        if (m_sim >= 0)
            ::close(m_sim);
    }
    QString PortPath() const { return m_link.SlavePath(); }

    // Moves what the port wrote to the module and collects the module's output.
    void Pump()
    {
        uint8_t buf[4096];
        for (;;) {
            const ssize_t n = ::read(m_link.MasterFd(), buf, sizeof buf);
            if (n <= 0)
                break;
            WriteAll(m_sim, buf, size_t(n));
        }
        for (;;) {
            const ssize_t n = ::read(m_sim, buf, sizeof buf);
            if (n <= 0)
                break;
            if (m_flowing)
                WriteAll(m_link.MasterFd(), buf, size_t(n));
            else
                m_held.insert(m_held.end(), buf, buf + n);
        }
    }
    // Size of the first whole packet held back, 0 when none is complete yet.
    size_t WholePacket() const
    {
        if (m_held.size() < 4)
            return 0;
        const size_t size = 4 + (size_t(m_held[0] & 0x07) << 8 | m_held[1]);
        return m_held.size() >= size ? size : 0;
    }
    // Waits for a whole packet of the module; false when none came in time.
    bool WaitPacket()
    {
        return Until([&] { return WholePacket() > 0; });
    }
    // Hands one packet to the port and waits until the port's side can read it.
    bool ReleaseOne(CCommPort &port)
    {
        const size_t size = WholePacket();
        if (size == 0)
            return false;
        const int before = port.m_ComDevice.BytesWaiting();
        if (!WriteAll(m_link.MasterFd(), m_held.data(), size))
            return false;
        m_held.erase(m_held.begin(), m_held.begin() + long(size));
        return Until([&] { return port.m_ComDevice.BytesWaiting() >= before + int(size); });
    }
    // Everything goes straight through from now on (the link is up).
    void Flow()
    {
        Pump();
        if (!m_held.empty())
            WriteAll(m_link.MasterFd(), m_held.data(), m_held.size());
        m_held.clear();
        m_flowing = true;
    }

    bool Until(const std::function<bool()> &condition, int deadlineMs = kDeadlineMs)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            Pump();
            if (condition())
                return true;
            if (t.elapsed() > deadlineMs)
                return false;
            ::poll(nullptr, 0, 1);
        }
    }

private:
    PtyLink m_link;
    int m_sim = -1;
    Bytes m_held;
    bool m_flowing = false;
};

// Steps while the dialog expects something from the module.
bool AwaitsModule(const CCP210xBT121 &codec, int step)
{
    switch (step) {
    case CInstOpsBonding::kStepInitialized:
    case CInstOpsBonding::kStepGapModeWait:
    case CInstOpsBonding::kStepBondableWait:
    case CInstOpsBonding::kStepSmConfigureWait:
    case CInstOpsBonding::kStepRfcommOpenWait:
        return true;
    case CInstOpsBonding::kStepRfcommOpened:
        return codec.FindPacket(Bgapi::EvtRfcommOpened) < 0;
    default:
        return false;
    }
}

class BondingThroughDongleSim : public InstCommFixture
{
protected:
    void SetUp() override
    {
        InstCommFixture::SetUp();
        // The logger is reached through the dongle only: its serial server would take its replies.
        server->Stop();
        dialogs.SetClock(&opsClock);
        dongle.SetDevices({device});
        dongle.SetRemote(donglesim::LoggerRemote(sim));
    }
    void StartDongle(const SimFaults &faults = SimFaults())
    {
        dongle.SetFaults(faults);
        ASSERT_TRUE(dongle.Start());
        ASSERT_TRUE(relay.Open(dongle.SlavePath()));
        MapComPort(kDongleCom, relay.PortPath());
        comm.SetLinkType(ltBluetooth);
        comm.SetOperationHost(&dialogs);
    }
    void TearDown() override
    {
        relay.Flow();
        comm.ClosePort();
        dongle.Stop();
        InstCommFixture::TearDown();
    }

    // One timer tick after another, the module's packets one per tick, until the dialog ends.
    void Drive(CInstOpsDlg &dlg)
    {
        for (int tick = 0; tick < 2000 && !dlg.Ended(); ++tick) {
            relay.Pump();
            const int step = dlg.Steps().m_Step;
            steps.push_back(step);
            // The module takes longer than the 110 ms of the reset wait to boot.
            if (step != CInstOpsBonding::kStepResetWait && AwaitsModule(comm, step)) {
                if (!relay.WaitPacket()) {
                    ADD_FAILURE() << "the module said nothing at step " << step;
                    dlg.Finish(IDCANCEL);
                    return;
                }
                ASSERT_TRUE(relay.ReleaseOne(comm));
            }
            opsClock.Advance(CInstOpsSteps::kTimerPeriod);
            dlg.OnTimer();
            relay.Pump();
        }
    }

    // Ticks with the module's output going straight through and the event loop turning between
    // the ticks (the port closer runs on it), until the dialog ends.
    void DriveFlowing(CInstOpsDlg &dlg)
    {
        for (int tick = 0; tick < 20000 && !dlg.Ended(); ++tick) {
            relay.Pump();
            steps.push_back(dlg.Steps().m_Step);
            QCoreApplication::processEvents();
            ::poll(nullptr, 0, 1);
            relay.Pump();
            opsClock.Advance(1);
            dlg.OnTimer();
        }
    }

    // Opens the dongle port to the logger's address; the host's dialog runs the set-up.
    int Open()
    {
        ConnectionParamsType r = Record();
        r.Type = ltBluetooth;
        r.PortNum = kDongleCom - 1;
        const donglesim::SimDevice &d = device;
        std::copy(d.address, d.address + 6, r.BTAddr.begin());
        r.FoundName = QString::fromStdString(d.name);
        QTimer driver;
        driver.setSingleShot(true);
        QObject::connect(&driver, &QTimer::timeout, [this] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *dlg = qobject_cast<CInstOpsDlg *>(w);
                if (dlg && dlg->isVisible() && !dlg->Ended()) {
                    ++dialogsDriven;
                    if (flowing)
                        DriveFlowing(*dlg);
                    else
                        Drive(*dlg);
                    if (!dlg->Ended())
                        dlg->Finish(IDCANCEL);
                    return;
                }
            }
            ADD_FAILURE() << "no operation dialog came up";
        });
        driver.start(0);
        const int result = comm.OpenConnection(r);
        driver.stop();
        relay.Flow();
        return result;
    }

    // Reads the 43-register directory over the endpoint.
    void ReadDirectory()
    {
        comm.ClearReceived();
        bool answered = false;
        comm.SendReadRegisters(1, 0, 43);
        relay.Until([&] {
            comm.CModBusMaster::Poll();
            answered = comm.CheckReply(1, CModBusMaster::kFnReadRegisters, 0, 43) == 0;
            return answered;
        });
        ASSERT_TRUE(answered) << "relayed: " << dongle.RelayedToRemote() << " requests " << sim.RequestCount();
        const std::vector<uint16_t> expected = sim.Registers(0, 43);
        std::vector<uint16_t> got;
        for (int i = 0; i < 43; ++i)
            got.push_back(comm.m_LastReply.Register(i));
        EXPECT_EQ(got, expected);
        EXPECT_GE(sim.RequestCount(), 1);
    }

    // The commands the module got that belong to the set-up, in order.
    std::vector<uint32_t> SetupCommands() const
    {
        std::vector<uint32_t> out;
        for (uint32_t k : dongle.Commands())
            if (k == Bgapi::CmdSystemReset || k == Bgapi::CmdGapSetMode || k == Bgapi::CmdSmSetBondableMode
                || k == Bgapi::CmdSmConfigure || k == Bgapi::CmdRfcommOpen || k == Bgapi::CmdSmEnterPinCode)
                out.push_back(k);
        return out;
    }

    // The module's own failure reports end the set-up at once, with the port closed: a refused
    // rfcomm_open, a failed bonding. Time is the dialog's hand clock, which moves only while the
    // module owes nothing, so "at once" is measured, not waited for.
    void ExpectSetUpEndsAtOnce(const char *fault, const char *value)
    {
        SimFaults f;
        ASSERT_TRUE(donglesim::ApplyFault(f, fault, value));
        StartDongle(f);
        comm.SetDongleBooted(1);
        const uint32_t start = opsClock.GetTickCount();
        EXPECT_EQ(Open(), -1);
        EXPECT_LT(opsClock.GetTickCount() - start, 3000u);
        EXPECT_FALSE(comm.IsOpen());
        EXPECT_FALSE(dongle.LinkOpen());
        EXPECT_EQ(dongle.Payloads(Bgapi::CmdRfcommOpen).size(), 1u);
        EXPECT_TRUE(messages.Shown().empty());
    }

    CManualTickClock opsClock {20000};
    donglesim::SimDevice device = Logger();
    CDongleSim dongle;
    ModuleRelay relay;
    CInstOpsDlgHost dialogs;
    std::vector<int> steps;
    int dialogsDriven = 0;
    bool flowing = false; // the module's packets are not held back (DriveFlowing)
};

TEST_F(BondingThroughDongleSim, FreshModuleIsResetLinkedAndCarriesModbus)
{
    StartDongle();
    ASSERT_EQ(Open(), kDongleCom - 1);
    EXPECT_EQ(dialogsDriven, 1);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), CInstOpsBonding::kStepReset);
    EXPECT_EQ(SetupCommands(), (std::vector<uint32_t> {Bgapi::CmdSystemReset, Bgapi::CmdGapSetMode,
                                                        Bgapi::CmdSmSetBondableMode, Bgapi::CmdSmConfigure,
                                                        Bgapi::CmdRfcommOpen}));
    const donglesim::SimDevice &d = device;
    const auto opens = dongle.Payloads(Bgapi::CmdRfcommOpen);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(Bytes(opens[0].begin(), opens[0].begin() + 6), Bytes(d.address, d.address + 6));
    EXPECT_EQ(dongle.Payloads(Bgapi::CmdSmConfigure).at(0), (Bytes {0x00, 0x04}));
    EXPECT_TRUE(dongle.LinkOpen());
    EXPECT_EQ(comm.IsDongleBooted(), 1);
    EXPECT_EQ(comm.GetBluetoothMode(), 1);
    EXPECT_EQ(comm.m_PortEndpoint, CDongleSim::Endpoint);
    EXPECT_EQ(comm.m_Config.DeviceName, QStringLiteral("TSR II 2001"));
    EXPECT_TRUE(messages.Shown().empty());
    ReadDirectory();
}

// The instrument entry closes the link and connects again at once. The close returns without a
// wait; the new link's set-up holds until the old link's close has ended, so the old link's close
// commands come first and its endpoint-closing and connection-closed reports stay its own.
TEST_F(BondingThroughDongleSim, LinkConnectedAgainWhileTheOldOneClosesKeepsItsOwnReports)
{
    StartDongle();
    comm.SetDongleBooted(1);
    ASSERT_EQ(Open(), kDongleCom - 1);
    ReadDirectory();
    const size_t before = dongle.Commands().size();

    comm.WaitBeforeClose();
    comm.ClosePort();
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_EQ(comm.Shared().closingLinks, 1);

    flowing = true;
    steps.clear();
    ASSERT_EQ(Open(), kDongleCom - 1);
    EXPECT_EQ(comm.Shared().closingLinks, 0);
    EXPECT_GT(std::count(steps.begin(), steps.end(), int(CInstOpsBonding::kStepBondable)), 1) << "held";
    std::vector<uint32_t> after;
    const std::vector<uint32_t> all = dongle.Commands();
    for (size_t i = before; i < all.size(); ++i)
        if (all[i] != Bgapi::CmdEndpointSend)
            after.push_back(all[i]);
    EXPECT_EQ(after, (std::vector<uint32_t> {Bgapi::CmdEndpointClose, Bgapi::CmdSmDeleteBonding,
                                             Bgapi::CmdSmSetBondableMode, Bgapi::CmdSmConfigure,
                                             Bgapi::CmdRfcommOpen}));
    EXPECT_TRUE(dongle.LinkOpen());
    EXPECT_EQ(comm.GetBluetoothMode(), 1);
    EXPECT_FALSE(comm.IsDongleLinkClosed());
    ReadDirectory();
    EXPECT_FALSE(comm.IsDongleLinkClosed());
}

TEST_F(BondingThroughDongleSim, BootedModuleGoesStraightToBondableMode)
{
    StartDongle();
    comm.SetDongleBooted(1);
    ASSERT_EQ(Open(), kDongleCom - 1);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), CInstOpsBonding::kStepBondable);
    EXPECT_EQ(SetupCommands(), (std::vector<uint32_t> {Bgapi::CmdSmSetBondableMode, Bgapi::CmdSmConfigure,
                                                        Bgapi::CmdRfcommOpen}));
    EXPECT_TRUE(dongle.LinkOpen());
    EXPECT_EQ(comm.GetBluetoothMode(), 1);
    ReadDirectory();
}

TEST_F(BondingThroughDongleSim, PinRefusedForTheFirstCodeIsAnsweredWithTheSecond)
{
    SimFaults f;
    f.requirePin = true;
    f.pin = "8073";
    StartDongle(f);
    comm.SetDongleBooted(1);
    ASSERT_EQ(Open(), kDongleCom - 1);
    EXPECT_EQ(SetupCommands(),
              (std::vector<uint32_t> {Bgapi::CmdSmSetBondableMode, Bgapi::CmdSmConfigure, Bgapi::CmdRfcommOpen,
                                      Bgapi::CmdSmEnterPinCode, Bgapi::CmdRfcommOpen, Bgapi::CmdSmEnterPinCode}));
    const donglesim::SimDevice &d = device;
    const auto pins = dongle.Payloads(Bgapi::CmdSmEnterPinCode);
    ASSERT_EQ(pins.size(), 2u);
    Bytes first(d.address, d.address + 6);
    first.insert(first.end(), {4, '9', '5', '1', '7'});
    Bytes second(d.address, d.address + 6);
    second.insert(second.end(), {4, '8', '0', '7', '3'});
    EXPECT_EQ(pins[0], first);
    EXPECT_EQ(pins[1], second);
    EXPECT_TRUE(dongle.LinkOpen());
    EXPECT_EQ(comm.GetBluetoothMode(), 1);
    ReadDirectory();
}

TEST_F(BondingThroughDongleSim, PairingCodesFromSettingsReachTheModule)
{
    TsrProfile().WriteProfileString(QStringLiteral("InstTsr"), QStringLiteral("FirstPairingCode"),
                                    QStringLiteral("2468"));
    SimFaults f;
    f.requirePin = true;
    f.pin = "2468";
    StartDongle(f);
    ASSERT_EQ(Open(), kDongleCom - 1);
    const auto pins = dongle.Payloads(Bgapi::CmdSmEnterPinCode);
    ASSERT_EQ(pins.size(), 1u);
    EXPECT_EQ(Bytes(pins[0].begin() + 6, pins[0].end()), (Bytes {4, '2', '4', '6', '8'}));
    EXPECT_EQ(dongle.Payloads(Bgapi::CmdRfcommOpen).size(), 1u);
    ReadDirectory();
}

TEST_F(BondingThroughDongleSim, RefusedRfcommOpenEndsTheSetUpAtOnce) { ExpectSetUpEndsAtOnce("rfcomm-refused", ""); }

TEST_F(BondingThroughDongleSim, WrongStateRfcommOpenEndsTheSetUpAtOnce)
{
    ExpectSetUpEndsAtOnce("rfcomm-refused", "0x0181");
}

TEST_F(BondingThroughDongleSim, FailedBondingEndsTheSetUpAtOnce) { ExpectSetUpEndsAtOnce("bonding-failed", ""); }

// The module's packets stay with the set-up step: the Modbus poll of the dialog's common part must
// not take frame-like bytes out of them.
TEST_F(BondingThroughDongleSim, FrameLikeBytesInTheModulesPacketsStayBgapi)
{
    device = Logger(true);
    dongle.SetDevices({device});
    StartDongle();
    comm.SetDongleBooted(1);
    ASSERT_EQ(Open(), kDongleCom - 1);
    EXPECT_EQ(comm.FindPacket(Bgapi::EvtRfcommOpened), -1); // cleared at the end of the set-up
    EXPECT_EQ(comm.m_PortEndpoint, CDongleSim::Endpoint);
    EXPECT_EQ(dongle.Payloads(Bgapi::CmdRfcommOpen).size(), 1u);
    ReadDirectory();
}

} // namespace
