// The sessions stored in a simulated logger's memory: listed after one read of the memory,
// each opened as a session of the document that is offered for saving at exit.
#include "LiveViewRig.h"

#include "app/DataTreeView.h"
#include "app/ExtendedListCtrl.h"
#include "app/MainFrame.h"
#include "data/DataDecode.h"
#include "util/NumberText.h"
#include "util/ResString.h"
#include "views/ProgramViews.h"
#include "views/RecordedSessionsView.h"

#include "comm/ui/DownloadProgressDlg.h"

#include <QElapsedTimer>
#include <QProgressBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <atomic>

using namespace liveview_test;

namespace {

constexpr std::uint32_t kSerial = 0x00012345;
constexpr int kBlock = 256;

// One stored session: its start and the first value of each of its two rows.
struct StoredSession
{
    std::int32_t seconds;
    int first;
    int sets;
};

class RecordedSessionsSim : public LiveViewRig
{
protected:
    void SetUp() override
    {
        LiveViewRig::SetUp();
        // The memory read itself is the operation dialog's (tested with it); here the read
        // hands over what the simulator's memory holds.
        host.onRun = [this](CInstCommBase &comm, const OperationRequest &request) {
            if (request.Operation == InstOperation::ReadMemory) {
                ++reads;
                const QByteArray image = logger->sim.MemoryImage().chopped(cut);
                comm.m_Config.MemoryImage.assign(image.begin(), image.end());
                return readResult;
            }
            return int(IDOK);
        };
        logger = &AddLogger(kSerial);
        fixture::MemoryImage image(kBlock);
        for (const StoredSession &s : stored) {
            image.AddHeader(fixture::MakeHeader(fixture::MakeSetup(kModel, kSerial, 2, 1)));
            fixture::DataRecordBlock record;
            record.seconds = s.seconds;
            record.widths = {2, 2};
            for (int k = 0; k < s.sets; ++k)
                record.sets.push_back({{s.first + k}, {s.first + 1000 + k}});
            image.AddRecord(record);
        }
        logger->sim.SetMemoryImage(QByteArray(reinterpret_cast<const char *>(image.Bytes().data()), image.Size()));
        logger->sim.SetSessionCount(int(stored.size()));

        view.SetClock(&clock);
        view.SetViewDocument(doc.get());
        view.OnInitialUpdate();
        view.resize(760, 500);
    }

    // Attaches the logger and ticks until the list shows `rows` rows.
    bool ListSessions(int rows)
    {
        view.AttachInstrument(logger->entry->m_nInstrumentId);
        return Drive([this] { view.OnPollTimer(); },
                     [&] { return view.List()->GetItemCount() == rows && view.GetMode() == CTsxRecDataView::kModePoll; });
    }

    // In a program's frame: the logger's saved-sessions item chosen in the tree, the view shown
    // and ticked until it lists the stored sessions; null when it does not.
    CTsxRecDataView *ShowStoredSessions(CMainFrame &frame)
    {
        frame.PollTimer().Stop();
        auto *shown = dynamic_cast<CTsxRecDataView *>(frame.View(ViewSlot::RecordedSessions));
        if (!shown)
            return nullptr;
        shown->SetClock(&clock);
        doc->NotifyViews(nullptr, ViewHint::InstrumentsChanged, {});
        const int id = logger->entry->m_nInstrumentId;
        QTreeWidgetItem *item = CDataTreeView::FindChild(frame.TreeView()->FindInstrumentItem(id), CDataTreeView::kSavedSessions);
        if (!item)
            return nullptr;
        frame.TreeView()->setCurrentItem(item);
        if (frame.ActiveView() != shown || shown->AttachedInstrument() != id)
            return nullptr;
        const int rows = int(stored.size());
        const bool listed = Drive([&] { frame.PollViews(); }, [&] {
            return shown->List()->GetItemCount() == rows && shown->GetMode() == CTsxRecDataView::kModePoll;
        });
        return listed ? shown : nullptr;
    }

    CRecSession *OpenRow(int row)
    {
        const std::size_t before = doc->Sessions().size();
        view.OnListItemChanged(row, true);
        if (!view.DownloadSelectedSession() || doc->Sessions().size() != before + 1)
            return nullptr;
        return doc->Sessions().rbegin()->second.get();
    }

    // The session a row opened holds the stored session's values.
    static void ExpectHolds(CRecSession &session, const ConfigStat &decoded, const StoredSession &s)
    {
        const ConfigStat *data = session.GetSessionData();
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(data->Channels.size(), 2u);
        EXPECT_EQ(session.GetStartTime(), decoded.Channels.front().Series.GetStartTime());
        EXPECT_EQ(session.GetStartTime().GetTime(), CInstConfig::LoggerEpoch() + s.seconds);
        for (int row = 0; row < 2; ++row) {
            const CChannelInfo &series = data->Channels[std::size_t(row)].Series;
            ASSERT_EQ(series.GetNumDatapoints(), s.sets);
            const CChannelInfo &want = decoded.Channels[std::size_t(row)].Series;
            for (int k = 0; k < s.sets; ++k)
                EXPECT_EQ(series.GetValueInRecord(k, 0), want.GetValueInRecord(k, 0)) << row << "/" << k;
        }
        EXPECT_TRUE(session.m_modified);
    }

    const std::vector<StoredSession> stored = {{851'000'000, 10, 5}, {851'100'000, 200, 8}, {851'200'000, 3000, 3}};
    SimLogger *logger = nullptr;
    CTsxRecDataView view;
    int reads = 0;
    int readResult = IDOK;
    int cut = 0; // bytes the read loses at the end
};

} // namespace

TEST_F(RecordedSessionsSim, ListsTheStoredSessionsAfterOneReadAndOpensEachOne)
{
    ASSERT_TRUE(ListSessions(3));
    EXPECT_EQ(reads, 1);
    CInstCommTsr &comm = logger->Comm();
    ASSERT_EQ(comm.m_Sessions.size(), 3u);
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(view.List()->GetItemText(r, 0), QString::asprintf("%04d", r));
        EXPECT_EQ(view.List()->GetItemText(r, 3), FormatByteSize(std::uint64_t(comm.m_SessionSummaries[std::size_t(r)].Size)));
        EXPECT_FALSE(view.List()->GetItemText(r, 1).isEmpty());
    }
    EXPECT_EQ(view.SessionsNotListed(), 0);
    EXPECT_FALSE(view.HasSelectedRow());

    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        CRecSession *session = OpenRow(r);
        ASSERT_NE(session, nullptr);
        ExpectHolds(*session, *comm.m_Sessions[std::size_t(r)], stored[std::size_t(r)]);
        EXPECT_TRUE(view.HasSelectedRow());
    }
    // A session already open is not opened again.
    view.OnListItemChanged(1, true);
    EXPECT_FALSE(view.DownloadSelectedSession());
    EXPECT_EQ(doc->Sessions().size(), 3u);
    // A double-click beside the rows lets the selection go and opens nothing.
    view.List()->setCurrentItem(view.List()->topLevelItem(0));
    ASSERT_TRUE(view.HasSelectedRow());
    view.show();
    QTest::mouseDClick(view.List()->viewport(), Qt::LeftButton, {}, QPoint(5, view.List()->viewport()->height() - 5));
    EXPECT_FALSE(view.HasSelectedRow());
    EXPECT_FALSE(view.OpenButton()->isEnabled());
    EXPECT_EQ(doc->Sessions().size(), 3u);

    // Coming back with the memory unchanged reads nothing again.
    ASSERT_TRUE(ListSessions(3));
    EXPECT_EQ(reads, 1);
}

// The read image is decoded on a worker while the loop turns (a 1 ms timer keeps firing), the
// progress window shown and following it; the list and any message come once it ended, the same
// as a decode in place gives. An image cut short in a session's header still gets its message.
TEST_F(RecordedSessionsSim, TheReadImageIsDecodedOffTheUiThreadWithTheSameSessions)
{
    struct Case { const char *name; int cut; int rows; unsigned message; };
    const Case cases[] = {{"whole", 0, 3, 0}, {"cut short", 468, 2, Str::k267_MemorizacionVariasCampanas}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cut = c.cut;
        messages.Clear();
        std::atomic<bool> release {false};
        std::atomic<QThread *> workThread {nullptr};
        std::vector<int> positions;
        view.SetDecodeWork([&](MemoryDecodeInput input, const std::function<void(int)> &progress) {
            workThread = QThread::currentThread();
            for (int i = 0; i < 5000 && !release; ++i)
                QThread::msleep(1);
            return CInstCommTsr::DecodeMemoryImage(std::move(input), progress);
        });
        view.AttachInstrument(logger->entry->m_nInstrumentId);
        view.RereadButton()->click();
        ASSERT_TRUE(Drive([this] { view.OnPollTimer(); }, [this] { return view.GetMode() == CTsxRecDataView::kModeDecoding; }));
        ASSERT_NE(view.DecodeWindow(), nullptr);
        QObject::connect(view.DecodeWindow(), &CDownloadProgressDlg::ProgressReported, [&](int p) { positions.push_back(p); });
        EXPECT_TRUE(view.DecodeWindow()->isVisible());
        EXPECT_EQ(view.DecodeWindow()->ProgressBar()->value(), 0);
        int ticks = 0;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&ticks] { ++ticks; });
        probe.start();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 100) {
            view.OnPollTimer();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        // The worker still holds the decode: the loop was served, nothing was listed or said.
        EXPECT_GT(ticks, 20);
        EXPECT_EQ(view.GetMode(), CTsxRecDataView::kModeDecoding);
        EXPECT_EQ(view.List()->GetItemCount(), 0);
        EXPECT_TRUE(logger->Comm().m_Sessions.empty());
        EXPECT_EQ(messages.Count(), 0);
        release = true;
        ASSERT_TRUE(Drive([this] { view.OnPollTimer(); },
                          [&] { return view.List()->GetItemCount() == c.rows && view.GetMode() == CTsxRecDataView::kModePoll; }, false, 3000))
            << view.List()->GetItemCount() << " " << view.GetMode() << " " << messages.Texts().join('|').toStdString();
        EXPECT_NE(workThread.load(), QThread::currentThread());
        EXPECT_FALSE(view.DecodeWindow()->isVisible());
        // Each session's records start the bar again at 0, as the window did for each.
        ASSERT_FALSE(positions.empty());
        EXPECT_EQ(view.DecodeWindow()->ProgressBar()->value(), positions.back());
        if (c.message) {
            ASSERT_EQ(messages.Count(), 1);
            EXPECT_TRUE(messages.Texts()[0].startsWith(LoadResString(c.message))) << messages.Texts()[0].toStdString();
        } else {
            EXPECT_EQ(messages.Count(), 0) << messages.Texts().join('|').toStdString();
        }

        // The same as the decode in place of the same image.
        CInstCommTsr &comm = logger->Comm();
        const DecodedMemory same = CInstCommTsr::DecodeMemoryImage(comm.PrepareMemoryDecode());
        ASSERT_EQ(comm.m_Sessions.size(), same.sessions.size());
        ASSERT_EQ(comm.m_SessionSummaries.size(), same.summaries.size());
        for (std::size_t i = 0; i < same.sessions.size(); ++i) {
            SCOPED_TRACE(i);
            const SessionSummaryType &a = comm.m_SessionSummaries[i], &b = same.summaries[i];
            EXPECT_EQ(a.Number, b.Number);
            EXPECT_EQ(a.Start.GetTime(), b.Start.GetTime());
            EXPECT_EQ(a.End.GetTime(), b.End.GetTime());
            EXPECT_EQ(a.Size, b.Size);
            EXPECT_EQ(a.InProgress, b.InProgress);
            const ConfigStat &x = *comm.m_Sessions[i], &y = *same.sessions[i];
            EXPECT_EQ(x.Name, y.Name);
            EXPECT_EQ(x.Image, y.Image);
            ASSERT_EQ(x.Channels.size(), y.Channels.size());
            for (std::size_t ch = 0; ch < x.Channels.size(); ++ch) {
                const CChannelInfo &p = x.Channels[ch].Series, &q = y.Channels[ch].Series;
                ASSERT_EQ(p.GetNumDatapoints(), q.GetNumDatapoints());
                for (int k = 0; k < p.GetNumDatapoints(); ++k)
                    EXPECT_EQ(p.GetValueInRecord(k, 0), q.GetValueInRecord(k, 0));
            }
        }
    }
}

TEST_F(RecordedSessionsSim, AfterASessionWithoutRowEachRowOpensItsOwnSession)
{
    ASSERT_TRUE(ListSessions(3));
    CInstCommTsr &comm = logger->Comm();
    for (int empty = 0; empty < 3; ++empty) {
        SCOPED_TRACE(empty);
        for (std::size_t i = 0; i < comm.m_SessionSummaries.size(); ++i)
            comm.m_SessionSummaries[i].Size = i == std::size_t(empty) ? 0 : 1000;
        view.FillSessionList();
        ASSERT_EQ(view.List()->GetItemCount(), 2);
        // The session counter counts it, the list does not.
        EXPECT_EQ(view.SessionsNotListed(), 1);
        for (int row = 0; row < 2; ++row) {
            const int index = row < empty ? row : row + 1;
            EXPECT_EQ(view.List()->GetItemText(row, 0), QString::asprintf("%04d", index));
            // Closing erases from the map: take the sessions out of it first.
            std::vector<CRecSession *> open;
            for (const auto &[id, session] : doc->Sessions())
                open.push_back(session.get());
            for (CRecSession *session : open)
                doc->CloseSession(session);
            CRecSession *session = OpenRow(row);
            ASSERT_NE(session, nullptr);
            ExpectHolds(*session, *comm.m_Sessions[std::size_t(index)], stored[std::size_t(index)]);
        }
    }
}

TEST_F(RecordedSessionsSim, AnOpenedSessionIsOfferedForSavingAtExit)
{
    ASSERT_TRUE(ListSessions(3));
    ASSERT_NE(OpenRow(2), nullptr);
    messages.Answer(IDCANCEL);
    EXPECT_FALSE(doc->CanCloseFrame(nullptr));
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_TRUE(messages.Texts().first().startsWith(LoadResString(Str::k844_HaModificadoSesion).section(QLatin1Char('\''), 0, 0)))
        << messages.Texts().first().toStdString();
}

TEST_F(RecordedSessionsSim, AFailedReadIsNotRetriedUntilTheRereadButton)
{
    readResult = IDCANCEL;
    view.AttachInstrument(logger->entry->m_nInstrumentId);
    ASSERT_TRUE(Drive([this] { view.OnPollTimer(); }, [this] { return view.ReadFailed(); }));
    for (int i = 0; i < 40; ++i)
        view.OnPollTimer();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(view.List()->GetItemCount(), 0);
    EXPECT_TRUE(view.RereadButton()->isEnabled());
    readResult = IDOK;
    view.RereadButton()->click();
    ASSERT_TRUE(Drive([this] { view.OnPollTimer(); }, [this] { return view.List()->GetItemCount() == 3; }));
    EXPECT_EQ(reads, 2);
}

TEST_F(RecordedSessionsSim, ALoggerWithoutSessionsIsNeverRead)
{
    logger->sim.SetSessionCount(0);
    view.AttachInstrument(logger->entry->m_nInstrumentId);
    // Several poll cycles come and go.
    const int before = logger->sim.RequestCount();
    ASSERT_TRUE(Drive([this] { view.OnPollTimer(); }, [&] { return logger->sim.RequestCount() > before + 20; }));
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(view.List()->GetItemCount(), 0);
}

// In the program's frame: the saved-sessions item shows the view, and the download command
// opens the row selected in it.
TEST_F(RecordedSessionsSim, TheDownloadCommandOpensTheRowSelectedInTheShownView)
{
    CProgramInstrumentViews programViews(*doc);
    doc->SetInstrumentViews(&programViews);
    {
        CMainFrame frame(*doc, MakeProgramViewFactory(*doc));
        CTsxRecDataView *shown = ShowStoredSessions(frame);
        ASSERT_NE(shown, nullptr);
        EXPECT_FALSE(programViews.HasSelectedStoredSession());
        EXPECT_FALSE(doc->CanRunInstrumentCommand(CTsxDoc::kCmdDownload));

        shown->List()->setCurrentItem(shown->List()->topLevelItem(1));
        ASSERT_TRUE(shown->HasSelectedRow());
        EXPECT_TRUE(doc->CanRunInstrumentCommand(CTsxDoc::kCmdDownload));
        frame.RunCommand(CTsxDoc::kCmdDownload);
        ASSERT_EQ(doc->Sessions().size(), 1u);
        CRecSession &session = *doc->Sessions().begin()->second;
        ExpectHolds(session, *logger->Comm().m_Sessions[1], stored[1]);
        doc->SetInstrumentViews(nullptr);
    }
}

// In the program's frame: Instrumento > Borrar la memoria with the stored sessions shown erases
// the logger and empties the list at once, before any re-read.
TEST_F(RecordedSessionsSim, TheEraseCommandEmptiesTheListOfTheShownView)
{
    CProgramInstrumentViews programViews(*doc);
    doc->SetInstrumentViews(&programViews);
    {
        CMainFrame frame(*doc, MakeProgramViewFactory(*doc));
        CTsxRecDataView *shown = ShowStoredSessions(frame);
        ASSERT_NE(shown, nullptr);
        messages.Clear();
        messages.Answer(IDYES);
        frame.UpdateCommandStates();
        ASSERT_TRUE(frame.CommandAction(CTsxDoc::kCmdEraseMemory)->isEnabled());
        frame.RunCommand(CTsxDoc::kCmdEraseMemory);
        EXPECT_EQ(messages.Count(), 1);
        EXPECT_EQ(shown->List()->GetItemCount(), 0);
        EXPECT_TRUE(logger->Comm().m_Config.MemoryImage.empty());
        EXPECT_EQ(doc->m_EraseDone, 0);
        doc->SetInstrumentViews(nullptr);
    }
}

TEST_F(RecordedSessionsSim, AnOpenedSessionKeepsItsRecordedChannelsOwnAlarm)
{
    ASSERT_TRUE(ListSessions(3));
    CInstConfig &config = *logger->Comm().m_Sessions[0]->Config;
    std::vector<FunctionType> &rows = config.FunctionTable.Channels;
    ASSERT_EQ(rows.size(), 2u);
    // The logger recorded its second input only; each input has a limit of its own.
    rows[0].Enabled = 0;
    rows[0].AlarmType = 1;
    rows[0].HighLimit = 10.0;
    rows[1].Enabled = 1;
    rows[1].AlarmType = 2;
    rows[1].LowLimit = -20.0;
    CRecSession *session = OpenRow(0);
    ASSERT_NE(session, nullptr);
    ChannelAlarmType alarm;
    session->GetConfig()->FunctionTable.GetChannelAlarm(1, alarm);
    EXPECT_EQ(alarm.AlarmType, 2);
    EXPECT_DOUBLE_EQ(alarm.LowLimit, -20.0);
    const std::vector<ExceptionLimitType> &limits = session->GetExceptionLimits();
    ASSERT_EQ(limits.size(), 1u) << "one row per recorded channel";
    EXPECT_EQ(limits[0].ExceptionType, 1);
    EXPECT_DOUBLE_EQ(limits[0].LowerLimit, -20.0);
}
