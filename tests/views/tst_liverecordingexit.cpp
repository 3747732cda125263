// Exit with a live recording to the PC running on the simulated logger: the recording is
// written, dropped or left running as the user answers, never lost without a question.
#include "LiveViewRig.h"

#include "app/ExtendedMFCListCtrl.h"
#include "data/PcRecording.h"
#include "util/ResString.h"
#include "views/RealTimeView.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QToolButton>

using namespace liveview_test;

namespace {

// The document reaches the live view as the program's frame lets it.
class LiveViews : public IInstrumentViews
{
public:
    explicit LiveViews(CTsxRealtimeView &view) : m_view(view) {}
    QString StopRecordingAndWrite(CInstConnected &entry, bool reconfigure) override
    {
        return m_view.Instrument() == &entry ? m_view.StopSaveToPc(reconfigure) : QString();
    }
    void DiscardRecording(CInstConnected &entry) override
    {
        if (m_view.Instrument() == &entry)
            m_view.DiscardSaveToPc();
    }

private:
    CTsxRealtimeView &m_view;
};

class LiveRecordingExit : public LiveViewRig
{
protected:
    void SetUp() override
    {
        LiveViewRig::SetUp();
        logger = &AddLogger();
        view = std::make_unique<CTsxRealtimeView>();
        view->SetViewDocument(doc.get());
        view->OnInitialUpdate();
        view->SetClock(&clock);
        views = std::make_unique<LiveViews>(*view);
        doc->SetInstrumentViews(views.get());
        view->AttachInstrument(logger->entry->m_nInstrumentId);
        logger->clock.Advance(2000);
        ASSERT_TRUE(Run([&] { return Points() >= 2; }));
    }
    void TearDown() override
    {
        doc->SetInstrumentViews(nullptr);
        view.reset();
        LiveViewRig::TearDown();
    }
    bool Run(const std::function<bool()> &done) { return Drive([&] { view->OnPollTimer(); }, done); }
    int Points() const
    {
        const CInstCommTsr &c = logger->Comm();
        return c.m_Channels.empty() ? 0 : c.m_Channels.front().GetNumDatapoints();
    }
    // Starts a recording to `name` and lets it take a few live values.
    void Record(const QString &name)
    {
        doc->savePath = dir.filePath(name);
        view->Button(CTsxRealtimeView::IDC_SAVE_TO_PC)->click();
        ASSERT_TRUE(view->IsRecordingToPc());
        const int before = Points();
        logger->clock.Advance(4000);
        ASSERT_TRUE(Run([&] { return Points() >= before + 3; }));
    }
    bool Close(std::initializer_list<int> answers)
    {
        messages.Clear();
        for (int a : answers)
            messages.Answer(a);
        messages.SetDefaultAnswer(IDCANCEL);
        return doc->CanCloseFrame(nullptr);
    }

    QTemporaryDir dir;
    SimLogger *logger = nullptr;
    std::unique_ptr<CTsxRealtimeView> view;
    std::unique_ptr<LiveViews> views;
};

} // namespace

TEST_F(LiveRecordingExit, EachAnswerWritesDropsOrKeepsTheRecording)
{
    Record(QStringLiteral("dropped.snx"));
    // Not sure, or cancelled: the recording goes on.
    EXPECT_FALSE(Close({IDNO}));
    EXPECT_FALSE(Close({IDYES, IDCANCEL}));
    EXPECT_EQ(messages.Count(), 2);
    EXPECT_TRUE(view->IsRecordingToPc());
    EXPECT_EQ(PendingRecordingJournals().size(), 1);

    // Dropped: nothing written, nothing left to recover.
    EXPECT_TRUE(Close({IDYES, IDNO}));
    EXPECT_FALSE(view->IsRecordingToPc());
    EXPECT_EQ(logger->entry->m_RecordingToPc, 0);
    EXPECT_LE(QFileInfo(dir.filePath(QStringLiteral("dropped.snx"))).size(), 0);
    EXPECT_TRUE(PendingRecordingJournals().isEmpty());

    // Written: the session file holds the recording.
    Record(QStringLiteral("written.snx"));
    EXPECT_TRUE(Close({IDYES, IDYES}));
    EXPECT_FALSE(view->IsRecordingToPc());
    EXPECT_GT(QFileInfo(dir.filePath(QStringLiteral("written.snx"))).size(), 0);
    EXPECT_TRUE(PendingRecordingJournals().isEmpty());
    EXPECT_FALSE(doc->IsSessionFileInUse(dir.filePath(QStringLiteral("written.snx"))));

    // Nothing runs any more: nothing is asked.
    EXPECT_TRUE(Close({}));
    EXPECT_EQ(messages.Count(), 0);
}
