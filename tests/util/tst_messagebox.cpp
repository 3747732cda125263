#include "TestSupport.h"

#include "util/AppProfile.h"
#include "util/MessageBox.h"
#include "util/ResString.h"

#include <QCoreApplication>
#include <QThread>

namespace {

class MessageBoxTest : public AppTest
{
};

TEST_F(MessageBoxTest, CaptionFollowsTheEdition)
{
    struct Case { int dist; const char *caption; };
    const Case cases[] = {{1, "Tessaro® II Control Panel"}, {2, "Tessaro® II Transfer"}, {3, "Tessaro® II Control Panel"}};
    for (const Case &c : cases) {
        TsrProfile().SetDistType(c.dist);
        messages.Clear();
        EXPECT_EQ(AppMessageBoxId(Str::k134_TessaroIIControl, MB_ICONERROR), IDOK);
        ASSERT_EQ(messages.Count(), 1);
        EXPECT_EQ(messages.Shown()[0].caption, QString::fromUtf8(c.caption)) << c.dist;
        EXPECT_EQ(messages.Shown()[0].type, MB_ICONERROR | MB_TOPMOST);
    }
}

TEST_F(MessageBoxTest, ShowMessageBoxIdHasNoCaptionAndGivesTheAnswer)
{
    messages.Answer(IDNO);
    EXPECT_EQ(ShowMessageBoxId(Str::k120_TessaroII, MB_YESNO), IDNO);
    EXPECT_EQ(messages.Shown()[0].caption, QString());
    EXPECT_EQ(messages.Shown()[0].text, QStringLiteral("Tessaro II"));
}

// A box raised on a worker thread is shown by the UI thread: a notice is answered OK at once
// and shown once the UI thread runs its events; a question is not put at all.
TEST_F(MessageBoxTest, AWorkerThreadsNoticeIsShownByTheUiThreadAndItsQuestionIsNotPut)
{
    QList<QThread *> threads;
    messages.onShow = [&threads](const MessageBoxRequest &) {
        threads << QThread::currentThread();
        return 0;
    };
    messages.SetDefaultAnswer(IDYES);
    int notice = -1, question = -1, appNotice = -1;
    QThread *worker = QThread::create([&] {
        notice = ShowMessageBoxId(Str::k120_TessaroII, MB_ICONSTOP);
        question = AppMessageBoxId(Str::k120_TessaroII, MB_YESNO);
        appNotice = AppMessageBoxId(Str::k134_TessaroIIControl, MB_OK);
    });
    worker->start();
    ASSERT_TRUE(worker->wait(10000));
    delete worker;
    EXPECT_EQ(notice, IDOK);
    EXPECT_EQ(question, 0);
    EXPECT_EQ(appNotice, IDOK);
    EXPECT_EQ(messages.Count(), 0);
    QCoreApplication::processEvents();
    ASSERT_EQ(messages.Count(), 2);
    EXPECT_EQ(messages.Shown()[0].text, QStringLiteral("Tessaro II"));
    EXPECT_EQ(messages.Shown()[0].type, MB_ICONSTOP | MB_TOPMOST);
    EXPECT_EQ(messages.Shown()[1].caption, GetAppCaption());
    for (QThread *t : threads)
        EXPECT_EQ(t, QCoreApplication::instance()->thread());
    messages.onShow = nullptr;
}

TEST_F(MessageBoxTest, UnknownIdLoadsAnEmptyText)
{
    EXPECT_TRUE(LoadResString(65000).isEmpty());
}

TEST_F(MessageBoxTest, ProfileSwitchSeparatesOwnAndSharedValues)
{
    TsrProfile().WriteProfileInt("Settings", "Value", 1);
    {
        SharedProfileScope shared;
        EXPECT_EQ(TsrProfile().GetProfileInt("Settings", "Value", -1), -1);
        TsrProfile().WriteProfileString("Settings", "DistType", "2");
    }
    EXPECT_EQ(TsrProfile().Current(), CAppProfile::Which::Own);
    EXPECT_EQ(TsrProfile().GetProfileInt("Settings", "Value", -1), 1);
    EXPECT_EQ(TsrProfile().ReadDistType(), 2);
    EXPECT_EQ(GetAppCaption(), QString::fromUtf8("Tessaro® II Transfer"));
    EXPECT_TRUE(TsrProfile().FilePath(CAppProfile::Which::Own).endsWith("/Morvane/Tessaro II Transfer.ini"));
}

} // namespace
