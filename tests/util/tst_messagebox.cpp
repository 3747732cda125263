#include "TestSupport.h"

#include "util/AppProfile.h"
#include "util/MessageBox.h"
#include "util/ResString.h"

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
