// Closing a cable link: the program sees the port closed at once, while the handle stays with the
// closer for the wait before a close and goes on its timer; a port opened again on the node in
// that time takes the handle back and keeps working.

#include "InstCommRig.h"

#include "bench/EventLoopProbe.h"

#include <QEventLoop>

#include <fcntl.h>

using namespace instcomm_test;

namespace {

bool HandleOpen(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

class InstCommClose : public InstCommFixture
{
protected:
    void SetUp() override
    {
        InstCommFixture::SetUp();
        Connect();
        path = comm.m_ComDevice.Path();
        handle = comm.m_ComDevice.Handle();
        ASSERT_FALSE(path.isEmpty());
        // From here on nothing may wait in place.
    }
    CPortCloser &Closer() { return comm.Services().Closer(); }

    QString path;
    int handle = -1;
};

TEST_F(InstCommClose, CloseAfterTheWaitReturnsAtOnceAndLetsTheLineGoOnTime)
{
    CManualTickClock closerClock {5000};
    Closer().SetClock(&closerClock);
    // The request just written is the last frame of the link: the wait is for it.
    comm.SendReadRegisters(RM::kDeviceAddress, RM::kDirectoryAddress, RM::kDirectoryLength);
    comm.WaitBeforeClose();
    comm.ClosePort();
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_EQ(comm.GetPortIndex(), -1);
    EXPECT_FALSE(comm.m_ComDevice.IsOpen());

    struct Case
    {
        uint32_t at;
        bool open;
    };
    for (const Case &c : {Case {0, true}, Case {CInstCommBase::kCloseWaitMs - 1, true},
                          Case {CInstCommBase::kCloseWaitMs, false}}) {
        SCOPED_TRACE(c.at);
        closerClock.Set(5000 + c.at);
        Closer().Service();
        EXPECT_EQ(HandleOpen(handle), c.open);
        EXPECT_EQ(Closer().IsPending(path), c.open);
    }
    // What went on the line before the close arrived whole, and nothing after it.
    ASSERT_TRUE(WaitRequests(1));
    EXPECT_EQ(sim.RequestCount(), 1);
    EXPECT_EQ(sim.Requests().front().frame, QByteArray(":01030000002BD1\r\n"));
    // A close without the wait lets go at once.
    ASSERT_EQ(comm.OpenPort(kCom - 1), kCom - 1);
    const int second = comm.m_ComDevice.Handle();
    comm.ClosePort();
    EXPECT_FALSE(HandleOpen(second));
    EXPECT_EQ(Closer().Pending(), 0);
}

TEST_F(InstCommClose, ReopenBeforeTheDeferredCloseTakesTheHandleBack)
{
    CManualTickClock closerClock {5000};
    Closer().SetClock(&closerClock);
    comm.WaitBeforeClose();
    comm.ClosePort();
    ASSERT_TRUE(Closer().IsPending(path));
    closerClock.Advance(50);
    Closer().Service();

    // The instrument entry reconnects at once, as after a lost link.
    ASSERT_EQ(comm.OpenPort(kCom - 1), kCom - 1);
    EXPECT_EQ(comm.m_ComDevice.Handle(), handle) << "the same handle, given back";
    EXPECT_EQ(comm.m_ComDevice.Path(), path);
    EXPECT_FALSE(Closer().IsPending(path));
    EXPECT_EQ(Closer().Pending(), 0);

    // The time of the called-off close passes: the link stays and carries the exchange.
    closerClock.Advance(10 * CInstCommBase::kCloseWaitMs);
    Closer().Service();
    EXPECT_TRUE(HandleOpen(handle));
    ASSERT_TRUE(comm.IsOpen());
    sim.ClearRequests();
    comm.m_RequestFunction = CModBusMaster::kFnReadRegisters;
    comm.m_RequestStart = RM::kDirectoryAddress;
    comm.m_RequestCount = RM::kDirectoryLength;
    comm.SendReadRegisters(RM::kDeviceAddress, RM::kDirectoryAddress, RM::kDirectoryLength);
    ASSERT_TRUE(WaitReply());
    EXPECT_EQ(comm.m_LastReply.Register(0), sim.Registers(0, 1).front());

    // Closed for good: it goes after its own wait.
    comm.WaitBeforeClose();
    comm.ClosePort();
    closerClock.Advance(CInstCommBase::kCloseWaitMs);
    Closer().Service();
    EXPECT_FALSE(HandleOpen(handle));
}

// On the machine's clock the close runs from the event loop, which keeps turning meanwhile.
TEST_F(InstCommClose, DeferredCloseRunsFromTheEventLoop)
{
    bench::EventLoopProbe probe;
    QEventLoop loop;
    QElapsedTimer sinceClose;
    QTimer::singleShot(5, &loop, [&] {
        sinceClose.start();
        comm.WaitBeforeClose();
        comm.ClosePort();
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (sinceClose.isValid() && !Closer().IsPending(path))
            loop.quit();
        if (sinceClose.isValid() && sinceClose.elapsed() > 10000)
            loop.quit();
    });
    watch.start(1);
    probe.Start();
    loop.exec();
    probe.Stop();
    EXPECT_FALSE(Closer().IsPending(path));
    EXPECT_FALSE(HandleOpen(handle));
    EXPECT_GE(sinceClose.elapsed(), qint64(CInstCommBase::kCloseWaitMs));
    // The loop never stood for anything like the wait.
    EXPECT_LT(probe.LongestStallMs(), CInstCommBase::kCloseWaitMs / 2.0);
}

} // namespace
