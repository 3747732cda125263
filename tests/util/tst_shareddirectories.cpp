/*
 * Checks how folder paths and the state of the report program follow from the Settings section of
 * the shared profile. Values go in through SetShared, which makes the shared profile current just
 * for the write, and the lookups are then compared with paths built by hand. Blank settings must
 * lead to absolute default folders, and the helpers that start programs and find the configuration
 * folder must use those same defaults. Several checks also confirm that a lookup leaves the own
 * profile current.
 */
#include "TestSupport.h"

#include "util/AppProfile.h"
#include "util/Process.h"
#include "util/ResString.h"
#include "util/SharedDirectories.h"
#include "util/SiblingPrograms.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

void SetShared(const QString &entry, const QString &value)
{
    // The scope object has to live until the write is done, as it decides which profile receives
    // the value. It ends with the function, and the tests rely on the own profile being current
    // again afterwards.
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
        // A stored "/srv/suite/X" must come back as "/srv/suite/X/", so callers can append a file
        // name directly.
        SetShared(SharedDirectoryEntry(which), QStringLiteral("/srv/suite/") + SharedDirectoryEntry(which));
        EXPECT_EQ(SharedDirectoryPath(which), QStringLiteral("/srv/suite/") + SharedDirectoryEntry(which) + u'/');
        // A value that already ends in a separator must not get a second one.
        SetShared(SharedDirectoryEntry(which), QStringLiteral("/srv/with/"));
        EXPECT_EQ(SharedDirectoryPath(which), QStringLiteral("/srv/with/"));
        EXPECT_EQ(TsrProfile().Current(), CAppProfile::Which::Own);
    }
}

TEST_F(SharedDirectories, EmptyValuesFallBackToAbsoluteFoldersOfTheUser)
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // An empty location would turn the expected paths below into folders at the file system root,
    // so the test stops here.
    ASSERT_FALSE(data.isEmpty());
    struct Case
    {
        SharedDirectory which;
        QString expected;
    };
    const QString suite = data + QStringLiteral("/Morvane/Quadrel Professional/");
    // The application folder is the exception: it falls back to where the running executable lies,
    // not to the user's data. Application data is the suite folder itself, and the remaining three
    // are folders inside it.
    const Case cases[] = {
        {SharedDirectory::Download, suite + QStringLiteral("Download/")},
        {SharedDirectory::Database, suite + QStringLiteral("Database/")},
        {SharedDirectory::ApplicationData, suite},
        {SharedDirectory::InstConfig, suite + QStringLiteral("Config/")},
        {SharedDirectory::Application, QCoreApplication::applicationDirPath() + u'/'},
    };
    for (const Case &c : cases) {
        // Three blanks must count as no value, just like the empty string.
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
    // This test stores no folder, so the program is looked for beside the test executable, and the
    // message has to show that full path.
    EXPECT_EQ(RunAndWait(QStringLiteral("Missing.exe")), ProcessWaitResult::NotFound);
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_TRUE(messages.Texts().first().contains(QCoreApplication::applicationDirPath() + QStringLiteral("/Missing.exe")))
        << messages.Texts().first().toStdString();

    const QString config = ConfigFileFolder();
    EXPECT_EQ(config, SharedDirectoryPath(SharedDirectory::InstConfig) + LoadResString(Str::k463_TessaroII) + u'/');
    // The lookup also creates the folder, since it must exist as soon as the path is returned.
    EXPECT_TRUE(QFileInfo(config).isDir());
}

// The report program's state is read from the setting and the file at every call: a mend (or a
// new fault) counts without a restart, and each state but Ready says what to set and where.
TEST_F(SharedDirectories, SuiteProgramStateFollowsTheSettingAndTheFileAtEveryCall)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("quadrel"));
    const QString folder = dir.filePath(QStringLiteral("carpeta"));
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        // The inner block closes the file, so its content is written out before permissions change
        // and the state is queried.
        QFile f(program);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nexit 0\n");
    }
    const auto perms = [&](QFile::Permissions p) { ASSERT_TRUE(QFile::setPermissions(program, p)); };
    // No execute bit for anyone here; adding ExeOwner is the single difference between
    // NotExecutable and Ready.
    const QFile::Permissions readWrite = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    const QString profile = QDir::toNativeSeparators(TsrProfile().FilePath(CAppProfile::Which::Shared));
    struct Case
    {
        const char *name;
        QString setting;
        QFile::Permissions permissions;
        SuiteProgramState state;
    };
    // The rows run in order on one program file, so going from executable back to not executable
    // shows that no earlier answer is kept. The bare and relative names have the execute bit set,
    // which leaves the form of the path as the reason for refusal. A folder counts as Missing
    // although it exists.
    const Case cases[] = {
        {"not set", QString(), readWrite, SuiteProgramState::NotSet},
        {"blanks", QStringLiteral("   "), readWrite, SuiteProgramState::NotSet},
        {"a bare name", QStringLiteral("quadrel"), readWrite | QFile::ExeOwner, SuiteProgramState::NotAbsolute},
        {"a relative path", QStringLiteral("bin/quadrel"), readWrite | QFile::ExeOwner, SuiteProgramState::NotAbsolute},
        {"no such file", dir.filePath(QStringLiteral("falta")), readWrite, SuiteProgramState::Missing},
        {"a folder", folder, readWrite, SuiteProgramState::Missing},
        {"not executable", program, readWrite, SuiteProgramState::NotExecutable},
        {"executable", program, readWrite | QFile::ExeOwner, SuiteProgramState::Ready},
        {"made not executable again", program, readWrite, SuiteProgramState::NotExecutable},
        {"blanks around an executable", QStringLiteral(" ") + program + QStringLiteral(" "), readWrite | QFile::ExeOwner,
         SuiteProgramState::Ready},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        perms(c.permissions);
        SetShared(QString::fromLatin1(kQuadrelProgramSetting), c.setting);
        EXPECT_EQ(SuiteReportProgramState(), c.state);
        EXPECT_EQ(SuiteReportProgramInstalled(), c.state == SuiteProgramState::Ready);
        const QString problem = SuiteReportProgramProblem();
        // Ready must give no text at all. For the two unset rows the trimmed setting is empty and
        // matches any text, so only the other three parts are really tested there.
        if (c.state == SuiteProgramState::Ready) {
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        } else {
            // What to set, in which section of which file, and what is there now.
            for (const QString &part : {QStringLiteral("QuadrelProgram"), QStringLiteral("[Settings]"), profile,
                                        QDir::toNativeSeparators(c.setting.trimmed())})
                EXPECT_TRUE(problem.contains(part)) << problem.toStdString() << " lacks " << part.toStdString();
        }
        EXPECT_EQ(TsrProfile().Current(), CAppProfile::Which::Own);
    }
}

} // namespace
