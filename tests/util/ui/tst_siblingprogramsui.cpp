#include "TestSupport.h"

#include "util/AppProfile.h"
#include "util/ResString.h"
#include "util/ui/HelpLayer.h"
#include "util/ui/SiblingProgramsUi.h"

#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QWindow>
#include <QVBoxLayout>
#include <QApplication>
#include <QDir>
#include <QWizard>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>

namespace {
void SetShared(const QString &entry, const QString &value)
{
    SharedProfileScope shared;
    TsrProfile().WriteProfileString(QStringLiteral("Settings"), entry, value);
}
} // namespace

class ConfigDialogTest : public AppTest
{
protected:
    ~ConfigDialogTest() override { SetFileDialogRunner({}); }
    QTemporaryDir dir;
};

TEST_F(ConfigDialogTest, OpenStartsInTheSharedFolder)
{
    SetShared(QStringLiteral("InstConfigDirectory"), dir.path());
    const QString folder = dir.path() + QLatin1Char('/') + LoadResString(Str::k463_TessaroII);
    const QString file = folder + QStringLiteral("/logger.qdc");
    bool ran = false;
    SetFileDialogRunner([&](QFileDialog &d) {
        ran = true;
        EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(d.fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(d.defaultSuffix(), LoadResString(Str::k605_Qdc));
        EXPECT_EQ(d.nameFilters(), QStringList{QStringLiteral("Archivo de configuración Quadrel (*.qdc)")});
        EXPECT_EQ(QDir(d.directory()).canonicalPath(), QDir(folder).canonicalPath());
        QFile(file).open(QIODevice::WriteOnly);
        d.selectFile(file);
        return true;
    });
    QString path;
    EXPECT_EQ(BrowseConfigFile(path, true), 1);
    EXPECT_TRUE(ran);
    EXPECT_EQ(QFileInfo(path).canonicalFilePath(), QFileInfo(file).canonicalFilePath());
}

TEST_F(ConfigDialogTest, SaveAndCancel)
{
    SetShared(QStringLiteral("InstConfigDirectory"), dir.path());
    SetFileDialogRunner([&](QFileDialog &d) {
        EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_FALSE(d.testOption(QFileDialog::DontConfirmOverwrite));
        return false;
    });
    QString path = QStringLiteral("unchanged");
    EXPECT_EQ(BrowseConfigFile(path, false), 2);
    EXPECT_EQ(path, QStringLiteral("unchanged"));
}

TEST(HelpLayer, ContextPagesAndContents)
{
    std::vector<QUrl> opened;
    SetHelpOpener([&](const QUrl &u) {
        opened.push_back(u);
        return true;
    });
    EXPECT_TRUE(OpenHelpContext(0x20088));
    EXPECT_TRUE(OpenHelpContext(0x7ABCD));   // no page of its own: the contents
    EXPECT_TRUE(OpenHelpContents());
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("qrc:/help/context-20088.html")));
    EXPECT_EQ(opened[1], QUrl(QStringLiteral("qrc:/help/index.html")));
    EXPECT_EQ(opened[2], opened[1]);
    EXPECT_FALSE(HasHelpPage(0x7ABCD));
    SetHelpOpener({});
}

TEST(HelpLayer, TheHelpWindowShowsThePageAndItsLinksLeadBackToTheContents)
{
    ASSERT_EQ(HelpWindow(), nullptr);
    EXPECT_TRUE(OpenHelpContext(0x20088));
    ASSERT_NE(HelpBrowser(), nullptr);
    EXPECT_TRUE(HelpWindow()->isVisible());
    EXPECT_EQ(HelpBrowser()->source(), QUrl(QStringLiteral("qrc:/help/context-20088.html")));
    EXPECT_EQ(HelpBrowser()->documentTitle(), QStringLiteral("Configuración: general"));
    // The contents lists the page; the page's link leads back.
    HelpBrowser()->setSource(HelpBrowser()->source().resolved(QUrl(QStringLiteral("index.html"))));
    EXPECT_EQ(HelpBrowser()->source(), QUrl(QStringLiteral("qrc:/help/index.html")));
    EXPECT_EQ(HelpBrowser()->documentTitle(), QStringLiteral("Ayuda del Panel de control del Tessaro® II"));
    EXPECT_TRUE(HelpBrowser()->toHtml().contains(QStringLiteral("context-20088.html")));
    HelpBrowser()->backward();
    EXPECT_EQ(HelpBrowser()->source(), QUrl(QStringLiteral("qrc:/help/context-20088.html")));
    // A second call reuses the window.
    QWidget *window = HelpWindow();
    EXPECT_TRUE(OpenHelpContents());
    EXPECT_EQ(HelpWindow(), window);
    EXPECT_EQ(HelpBrowser()->source(), QUrl(QStringLiteral("qrc:/help/index.html")));
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(HelpWindow(), nullptr);
}

TEST(HelpLayer, F1OpensTheContextOfTheFocusedPageOrElseOfTheWindow)
{
    std::vector<QUrl> opened;
    SetHelpOpener([&](const QUrl &u) {
        opened.push_back(u);
        return true;
    });
    QDialog sheet;
    auto *tabs = new QTabWidget(&sheet);
    auto *first = new QLineEdit;
    auto *second = new QWidget;
    auto *inner = new QLineEdit(second);
    tabs->addTab(first, QStringLiteral("a"));
    tabs->addTab(second, QStringLiteral("b"));
    auto *ok = new QPushButton(QStringLiteral("Aceptar"), &sheet);
    auto *layout = new QVBoxLayout(&sheet);
    layout->addWidget(tabs);
    layout->addWidget(ok);
    SetHelpContext(second, 0x20089);
    InstallHelpKey(&sheet, 0x20088);
    sheet.show();
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    struct Case { int tab; QWidget *focus; int context; };
    const Case cases[] = {
        {0, first, 0x20088},    // a page without its own context: the window's
        {1, inner, 0x20089},    // inside a page with one
        {1, ok, 0x20089},       // on the window's buttons: the page shown
        {0, ok, 0x20088},
    };
    for (const Case &c : cases) {
        tabs->setCurrentIndex(c.tab);
        c.focus->setFocus();
        QCoreApplication::processEvents();
        opened.clear();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
        ASSERT_EQ(opened.size(), 1u) << c.tab;
        EXPECT_EQ(opened[0], HelpContextUrl(c.context)) << c.tab;
    }
    // A wizard answers for the page it shows, whatever has the focus: also a field of the page
    // just hidden, or nothing at all (its page changed, the focused button went).
    QWizard wizard;
    auto *page1 = new QWizardPage;
    auto *field = new QLineEdit(page1);
    auto *page2 = new QWizardPage;
    SetHelpContext(page1, 0x2008e);
    SetHelpContext(page2, 0x2008f);
    wizard.addPage(page1);
    wizard.addPage(page2);
    InstallHelpKey(&wizard, 0x2008e);
    wizard.show();
    wizard.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&wizard));
    for (int step : {0, 1, 2}) {
        if (step == 0)
            field->setFocus();
        if (step == 1)
            wizard.next();
        if (step == 2 && QApplication::focusWidget())
            QApplication::focusWidget()->clearFocus();
        QCoreApplication::processEvents();
        opened.clear();
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : &wizard, Qt::Key_F1);
        ASSERT_EQ(opened.size(), 1u) << step;
        EXPECT_EQ(opened[0], HelpContextUrl(step == 0 ? 0x2008e : 0x2008f)) << step;
    }
    SetHelpOpener({});
}

// Beside a modal dialog the help window is usable and kept above the dialog: opened from the
// dialog, or shown before the dialog came, it belongs to the dialog as a dialog of its own, kept
// on top (a window manager raises a clicked modal dialog over the rest of its program); a click
// reaches it. When the dialog closes, the help
// window stays, back with the window below.
TEST(HelpLayer, TheHelpWindowStaysUsableBesideAModalDialog)
{
    QWidget main;
    main.setWindowTitle(QStringLiteral("principal"));
    main.resize(400, 300);
    main.show();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    ASSERT_TRUE(OpenHelpContext(0x20088));
    QPointer<QWidget> help = HelpWindow();
    ASSERT_TRUE(help);
    EXPECT_EQ(help->parentWidget(), &main);

    QDialog dialog(&main);
    InstallHelpKey(&dialog, 0x20089);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    const auto usableBesideTheDialog = [&] {
        EXPECT_TRUE(QTest::qWaitFor([&] { return help && help->parentWidget() == &dialog; }, 3000));
        if (!help)
            return;
        EXPECT_TRUE(help->isVisible());
        EXPECT_EQ(help->windowType(), Qt::Dialog);
        EXPECT_TRUE(help->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        ASSERT_TRUE(help->windowHandle());
        EXPECT_EQ(help->windowHandle()->transientParent(), dialog.windowHandle());
        // A click, as the user's, gets through: the contents button shows the contents.
        HelpBrowser()->setSource(HelpContextUrl(0x20089));
        auto *contents = help->findChild<QToolButton *>(QStringLiteral("helpcontents"));
        ASSERT_TRUE(contents);
        QTest::mouseClick(contents, Qt::LeftButton);
        EXPECT_EQ(HelpBrowser()->source(), HelpContextUrl(0));
    };
    // Shown before the dialog came.
    usableBesideTheDialog();
    // F1 in the dialog shows its page in the same window. (The dialog counts as active while its
    // help window is: it is made the active window itself, as a click on it would.)
    dialog.windowHandle()->requestActivate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &dialog; }, 3000));
    QTest::keyClick(&dialog, Qt::Key_F1);
    EXPECT_EQ(HelpWindow(), help.data());
    EXPECT_EQ(HelpBrowser()->source(), HelpContextUrl(0x20089));
    usableBesideTheDialog();

    dialog.hide();
    QCoreApplication::processEvents();
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->parentWidget(), &main);
    EXPECT_EQ(help->windowType(), Qt::Window);
    EXPECT_FALSE(help->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Opened from a modal dialog with no help window shown yet: the same.
    help->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(HelpWindow(), nullptr);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClick(&dialog, Qt::Key_F1);
    help = HelpWindow();
    ASSERT_TRUE(help);
    usableBesideTheDialog();
    dialog.hide();
    if (help)
        help->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The dialogs Qt makes itself answer F1 too: the page they were given, else the contents.
TEST(HelpLayer, F1InAFileDialogOpensItsPageOrTheContents)
{
    std::vector<QUrl> opened;
    SetHelpOpener([&](const QUrl &u) {
        opened.push_back(u);
        return true;
    });
    InstallStockDialogHelp();
    for (const int context : {0, 0x20088}) {
        SCOPED_TRACE(context);
        QFileDialog files(nullptr, QStringLiteral("Guardar como"));
        files.setOption(QFileDialog::DontUseNativeDialog);
        if (context)
            SetHelpContext(&files, context);
        files.show();
        files.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&files));
        opened.clear();
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus && files.isAncestorOf(focus) ? focus : &files, Qt::Key_F1);
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], HelpContextUrl(context));
    }
    // A window of the program's own is left to its own help key.
    QDialog own;
    InstallHelpKey(&own, 0x20089);
    own.show();
    own.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&own));
    opened.clear();
    QTest::keyClick(&own, Qt::Key_F1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], HelpContextUrl(0x20089));
    SetHelpOpener({});
}
