#include "TestSupport.h"

#include "app/AboutDlg.h"
#include "app/TsxApp.h"
#include "util/AppProfile.h"
#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/SiblingPrograms.h"
#include "util/ui/HelpLayer.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QApplication>
#include <QTest>
#include <QTimer>

#include <vector>

namespace {

class AboutDlgTest : public AppTest
{
protected:
    void SetUp() override
    {
        SharedProfileScope shared;
        TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("AppDirectory"), programs.path());
    }
    void TearDown() override
    {
        SetDesktopOpener({});
        SetHelpOpener({});
    }
    QTemporaryDir programs;
};

TEST_F(AboutDlgTest, EachEditionShowsItsVersionLineCaptionAndNotice)
{
    struct Case { int distType; QString caption; QString version; QString link; };
    const Case cases[] = {
        {1, QStringLiteral("Acerca de..."), QStringLiteral("Panel de control del Tessaro® II, versión 1.05.0009"),
         QStringLiteral("Licencia del panel de control")},
        {2, QStringLiteral("Acerca de..."), QStringLiteral("Tessaro® II Transfer, versión 1.05.0009"),
         QStringLiteral("Licencia de Tessaro II Transfer")},
    };
    for (const Case &c : cases) {
        CAboutDlg dlg(c.distType);
        EXPECT_EQ(dlg.windowTitle(), c.caption);
        EXPECT_EQ(dlg.VersionCtrl()->text(), c.version);
        EXPECT_TRUE(dlg.NoticeCtrl()->text().contains(QStringLiteral(">") + c.link + QStringLiteral("</a>")))
            << dlg.NoticeCtrl()->text().toStdString();
        EXPECT_TRUE(dlg.NoticeCtrl()->text().startsWith(QStringLiteral("Condiciones de uso: ")));
        EXPECT_FALSE(dlg.EmblemCtrl()->pixmap().isNull());
    }
}

TEST_F(AboutDlgTest, TheLinkOpensTheLicenceOrSaysThePdfReaderCannotStart)
{
    std::vector<QUrl> opened;
    bool succeed = true;
    SetDesktopOpener([&](const QUrl &u) {
        opened.push_back(u);
        return succeed;
    });
    CAboutDlg dlg(1);
    // No licence file: nothing is opened, the reader's message is shown.
    EXPECT_FALSE(dlg.OpenLicence());
    EXPECT_TRUE(opened.empty());
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Texts().front(), LoadResString(Str::k863_NoPuedeIniciar));

    QFile licence(QDir(programs.path()).filePath(QStringLiteral("License.pdf")));
    ASSERT_TRUE(licence.open(QIODevice::WriteOnly));
    licence.close();
    messages.Clear();
    emit dlg.NoticeCtrl()->linkActivated(QStringLiteral("License.pdf"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(licence.fileName()));
    EXPECT_EQ(messages.Count(), 0);

    // A licence that is there but cannot be shown is a failure too.
    succeed = false;
    EXPECT_FALSE(dlg.OpenLicence());
    EXPECT_EQ(messages.Count(), 1);
}

TEST_F(AboutDlgTest, F1OpensTheDialogsHelpContext)
{
    std::vector<QUrl> opened;
    SetHelpOpener([&](const QUrl &u) {
        opened.push_back(u);
        return true;
    });
    CAboutDlg dlg(1);
    dlg.show();
    QTest::keyClick(&dlg, Qt::Key_F1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], HelpContextUrl(0x20064));
}

TEST_F(AboutDlgTest, TheAboutCommandShowsTheBoxOnTheMainFrame)
{
    auto *app = qobject_cast<CTsxApp *>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    QWidget frame;
    app->SetMainFrame(&frame);
    QString title;
    QWidget *parent = nullptr;
    QTimer::singleShot(0, [&] {
        if (auto *dlg = qobject_cast<CAboutDlg *>(QApplication::activeModalWidget())) {
            title = dlg->windowTitle();
            parent = dlg->parentWidget();
            dlg->accept();
        }
    });
    app->OnAppAbout();
    app->SetMainFrame(nullptr);
    EXPECT_EQ(title, QStringLiteral("Acerca de..."));
    EXPECT_EQ(parent, &frame);
}

} // namespace
