#include "util/SharedDirectories.h"

#include "res/StringTable.h"
#include "util/AppProfile.h"
#include "util/FilePaths.h"
#include "util/ResString.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString SuiteDataRoot()
{
    QString root = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (root.isEmpty())
        root = QDir::homePath();
    // The maker's folder and the suite's profile name, like the installer's own layout.
    return root + u'/' + StringTable::Text(131) + u'/' + StringTable::Text(132);
}

} // namespace

QString SharedDirectoryEntry(SharedDirectory which)
{
    switch (which) {
    case SharedDirectory::Download: return QStringLiteral("DownloadDirectory");
    case SharedDirectory::Database: return QStringLiteral("DatabaseDirectory");
    case SharedDirectory::Application: return QStringLiteral("AppDirectory");
    case SharedDirectory::ApplicationData: return QStringLiteral("AppDataDirectory");
    case SharedDirectory::InstConfig: return QStringLiteral("InstConfigDirectory");
    case SharedDirectory::Template: return QStringLiteral("TemplateDirectory");
    }
    return {};
}

QString DefaultSharedDirectory(SharedDirectory which)
{
    QString folder;
    switch (which) {
    case SharedDirectory::Application: {
        folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
        break;
    }
    case SharedDirectory::ApplicationData: folder = SuiteDataRoot(); break;
    case SharedDirectory::Download: folder = SuiteDataRoot() + QStringLiteral("/Download"); break;
    case SharedDirectory::Database: folder = SuiteDataRoot() + QStringLiteral("/Database"); break;
    case SharedDirectory::InstConfig: folder = SuiteDataRoot() + QStringLiteral("/Config"); break;
    case SharedDirectory::Template: folder = SuiteDataRoot() + QStringLiteral("/Templates"); break;
    }
    AddTrailingBackslash(folder);
    return folder;
}

QString SharedDirectoryPath(SharedDirectory which)
{
    QString folder;
    {
        SharedProfileScope shared;
        folder = TsrProfile().GetProfileString(QStringLiteral("Settings"), SharedDirectoryEntry(which));
    }
    if (folder.trimmed().isEmpty())
        return DefaultSharedDirectory(which);
    AddTrailingBackslash(folder);
    return folder;
}

QString ProgramSubfolder(SharedDirectory which)
{
    return SharedDirectoryPath(which) + LoadResString(Str::k463_TessaroII);
}

QString SuiteReportProgram()
{
    SharedProfileScope shared;
    return TsrProfile().GetProfileString(QStringLiteral("Settings"), QString::fromLatin1(kQuadrelProgramSetting)).trimmed();
}

bool SuiteReportProgramInstalled()
{
    const QFileInfo program(SuiteReportProgram());
    return !program.filePath().isEmpty() && program.isAbsolute() && program.isFile() && program.isExecutable();
}
