#pragma once
// Loggers of the logger simulator on pseudo-terminals, known to a document as its instruments,
// for the live views. The instruments' protocol objects and the views run on one hand-moved
// clock; each simulator has its own, so no live record appears unless a test moves it.

#include "IdentifyDrive.h"
#include "TestSupport.h"

#include "tests/comm/InstCommRig.h"

#include "app/TsxDoc.h"
#include "comm/CommServices.h"
#include "comm/InstCommTsr.h"
#include "comm/InstConnected.h"

#include <QElapsedTimer>
#include <QThread>

#include <cmath>

#include <functional>
#include <memory>
#include <vector>

namespace liveview_test {

namespace RM = RegisterMap;
using LoggerSim::CLoggerSim;
using LoggerSim::CLoggerSimServer;

inline constexpr int kFirstCom = 241;
inline constexpr int kModel = 5207;

struct SimLogger
{
    CManualTickClock clock {500000};
    CLoggerSim sim;
    std::unique_ptr<CLoggerSimServer> server;
    int com = 0;
    CInstConnected *entry = nullptr;

    CInstCommTsr &Comm() const { return *entry->GetInstComm(); }
    bool Serve()
    {
        server.reset();
        server = std::make_unique<CLoggerSimServer>(sim);
        if (!server->StartPty())
            return false;
        MapComPort(com, server->SlavePath());
        return true;
    }
};

// The document with its save dialog answered by the test.
class RigDocument : public CTsxDoc
{
public:
    using CTsxDoc::CTsxDoc;
    QString RunSaveFileDialog(const QString &defaultName, const QString &) override
    {
        offeredName = defaultName;
        return savePath;
    }
    QString savePath;
    QString offeredName; // the file name the dialog was opened with
};

// The navigation tree as the document sees it: the instrument the user selected.
class RigTree : public IDocumentTree
{
public:
    bool IsInstrumentSelected() const override { return instrumentId != 0; }
    int GetSelectedInstrumentId() const override { return instrumentId; }
    int GetSelectedSessionKey() const override { return 9999; }
    CRecSession *GetSelectedSession() const override { return nullptr; }
    void SetInstrumentStateImage(int, int) override {}
    int instrumentId = 0;
};

class LiveViewRig : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        services.operationHost = &host;
        doc = std::make_unique<RigDocument>(nullptr, &services);
        doc->SetTree(&tree);
    }
    void TearDown() override
    {
        for (auto &l : loggers)
            if (l->entry && l->entry->GetInstComm())
                l->entry->GetInstComm()->ClosePort();
        for (auto &l : loggers)
            if (l->server)
                l->server->Stop();
        if (doc)
            doc->SetTree(nullptr);
        doc.reset();
        AppTest::TearDown();
    }

    // A two-channel logger served on its own pseudo-terminal, entered in the document and
    // connected; waveform: the simulator serves a capture too.
    SimLogger &AddLogger(std::uint32_t serial = 0x00012345, bool connect = true, unsigned model = kModel,
                         const QList<int> &bits = {16, 16})
    {
        auto l = std::make_unique<SimLogger>();
        l->com = kFirstCom + int(loggers.size());
        l->sim.SetClock(&l->clock);
        l->sim.SetDirectoryWord(RM::Dir::ModelId, uint16_t(model));
        l->sim.SetLiveChannels(bits, 1000);
        const std::vector<uint16_t> setup = instcomm_test::Words(fixture::MakeSetup(model, serial, 2, 1).Build());
        l->sim.SetRegisters(LoggerSim::kSetup, setup);
        l->sim.SetDirectoryWord(RM::Dir::SetupLength, uint16_t(setup.size()));
        EXPECT_TRUE(l->Serve());
        auto made = doc->NewInstrumentEntry();
        auto comm = std::make_unique<CInstCommTsr>(services);
        comm->SetClock(&clock);
        comm->SetOperationHost(&host);
        comm->SetLinkType(ltComPort);
        comm->m_Connection.Type = ltComPort;
        comm->m_Connection.PortNum = l->com - 1;
        comm->m_Connection.DevName = QStringLiteral("Registrador %1").arg(loggers.size() + 1);
        made->SetInstComm(std::move(comm));
        l->entry = doc->InsertInstrument(std::move(made));
        // The first logger is the one selected in the tree.
        if (tree.instrumentId == 0)
            tree.instrumentId = l->entry->m_nInstrumentId;
        if (connect) {
            EXPECT_TRUE(l->entry->ConnectInstrument());
            FinishIdentification(*l->entry->GetInstComm(), clock);
            EXPECT_TRUE(l->entry->IsPortOpen());
            l->sim.ClearRequests();
        }
        loggers.push_back(std::move(l));
        return *loggers.back();
    }

    // A capture of two sine channels of N samples, amplitudes in counts.
    static std::vector<uint16_t> SineCapture(int samples, const std::vector<double> &amplitudes, int harmonic3 = 0)
    {
        fixture::WaveformBlock block;
        for (double a : amplitudes) {
            fixture::WaveChannel ch;
            for (int s = 0; s < samples; ++s) {
                const double x = 6.283185307179586 * s / samples;
                ch.samples.push_back(int(std::lround(a * std::sin(x) + harmonic3 * std::sin(3 * x))));
            }
            block.channels.push_back(ch);
        }
        return instcomm_test::Words(block.Build());
    }

    // Heartbeat ticks until done. While a cycle runs on a live line the clock stands still so
    // that no reply times out; otherwise it moves 50 ms a tick. A capture the logger is making is
    // ready once its clock moves.
    bool Drive(const std::function<void()> &tick, const std::function<bool()> &done, bool deadLine = false,
               int deadlineMs = 60000)
    {
        QElapsedTimer quiet;
        quiet.start();
        int lastRequests = -1;
        return WaitUntil(
            [&] {
                // A request the logger dropped is resent once the link's time-out passed: when
                // nothing moved for a while of real time, the clock moves on by that time-out.
                int requests = 0;
                for (auto &l : loggers)
                    requests += l->sim.RequestCount();
                if (requests != lastRequests) {
                    lastRequests = requests;
                    quiet.start();
                } else if (quiet.elapsed() > 150) {
                    clock.Advance(CInstCommBase::kReplyTimeout + 10);
                    quiet.start();
                }
                bool running = false;
                for (auto &l : loggers) {
                    const CInstCommTsr *c = l->entry ? l->entry->GetInstComm() : nullptr;
                    if (!c)
                        continue;
                    running = running || (c->m_CycleRunning && c->m_PollState > 0);
                    if (c->m_PollState == PollState::CaptureWait)
                        l->clock.Advance(50);
                }
                if (deadLine || !running)
                    clock.Advance(50);
                tick();
                return done();
            },
            deadlineMs);
    }

    CManualTickClock clock {100000};
    CCommServices services {clock};
    instcomm_test::ScriptedHost host;
    RigTree tree;
    std::unique_ptr<RigDocument> doc;
    std::vector<std::unique_ptr<SimLogger>> loggers;
};

} // namespace liveview_test
