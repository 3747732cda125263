#include "TestSupport.h"

#include "util/AppProfile.h"
#include "util/ResString.h"
#include "util/ui/HelpLayer.h"
#include "util/ui/SiblingProgramsUi.h"

#include <QDir>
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
    QTemporaryDir dir;
    SetHelpFolder(dir.path());
    QFile(dir.filePath(QStringLiteral("index.html"))).open(QIODevice::WriteOnly);
    QFile(dir.filePath(QStringLiteral("context-20088.html"))).open(QIODevice::WriteOnly);
    std::vector<QUrl> opened;
    SetHelpOpener([&](const QUrl &u) {
        opened.push_back(u);
        return true;
    });
    EXPECT_TRUE(OpenHelpContext(0x20088));
    EXPECT_TRUE(OpenHelpContext(0x20089));   // no page of its own: the contents
    EXPECT_TRUE(OpenHelpContents());
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(dir.filePath(QStringLiteral("context-20088.html"))));
    EXPECT_EQ(opened[1], QUrl::fromLocalFile(dir.filePath(QStringLiteral("index.html"))));
    EXPECT_EQ(opened[2], opened[1]);
    SetHelpOpener({});
    SetHelpFolder(QString());
}
