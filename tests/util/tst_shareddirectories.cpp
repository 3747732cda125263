#include "TestSupport.h"

#include "util/AppProfile.h"
#include "util/Process.h"
#include "util/ResString.h"
#include "util/SharedDirectories.h"
#include "util/SiblingPrograms.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

void SetShared(const QString &entry, const QString &value)
{
    SharedProfileScope shared;
    TsrProfile().WriteProfileString(QStringLiteral("Settings"), entry, value);
}

class SharedDirectories : public AppTest
{
};

TEST_F(SharedDirectories, StoredValuesGetTheirSeparator)
{
    const SharedDirectory all[] = {SharedDirectory::Download, SharedDirectory::Database, SharedDirectory::Application,
                                   SharedDirectory::ApplicationData, SharedDirectory::InstConfig};
    for (SharedDirectory which : all) {
        SetShared(SharedDirectoryEntry(which), QStringLiteral("/srv/suite/") + SharedDirectoryEntry(which));
        EXPECT_EQ(SharedDirectoryPath(which), QStringLiteral("/srv/suite/") + SharedDirectoryEntry(which) + u'/');
        SetShared(SharedDirectoryEntry(which), QStringLiteral("/srv/with/"));
        EXPECT_EQ(SharedDirectoryPath(which), QStringLiteral("/srv/with/"));
        EXPECT_EQ(TsrProfile().Current(), CAppProfile::Which::Own);
    }
}

TEST_F(SharedDirectories, EmptyValuesFallBackToAbsoluteFoldersOfTheUser)
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    ASSERT_FALSE(data.isEmpty());
    struct Case
    {
        SharedDirectory which;
        QString expected;
    };
    const QString suite = data + QStringLiteral("/Morvane/Quadrel Professional/");
    const Case cases[] = {
        {SharedDirectory::Download, suite + QStringLiteral("Download/")},
        {SharedDirectory::Database, suite + QStringLiteral("Database/")},
        {SharedDirectory::ApplicationData, suite},
        {SharedDirectory::InstConfig, suite + QStringLiteral("Config/")},
        {SharedDirectory::Application, QCoreApplication::applicationDirPath() + u'/'},
    };
    for (const Case &c : cases) {
        for (const char *stored : {"", "   "}) {
            SetShared(SharedDirectoryEntry(c.which), QString::fromLatin1(stored));
            const QString path = SharedDirectoryPath(c.which);
            EXPECT_EQ(path, c.expected);
            EXPECT_TRUE(QFileInfo(path).isAbsolute());
        }
    }
}

// The users of the folders no longer build relative paths from an empty value.
TEST_F(SharedDirectories, UsersTakeTheDefaults)
{
    EXPECT_EQ(RunAndWait(QStringLiteral("Missing.exe")), ProcessWaitResult::NotFound);
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_TRUE(messages.Texts().first().contains(QCoreApplication::applicationDirPath() + QStringLiteral("/Missing.exe")))
        << messages.Texts().first().toStdString();

    const QString config = ConfigFileFolder();
    EXPECT_EQ(config, SharedDirectoryPath(SharedDirectory::InstConfig) + LoadResString(Str::k463_TessaroII) + u'/');
    EXPECT_TRUE(QFileInfo(config).isDir());
}

} // namespace
