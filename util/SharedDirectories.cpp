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

SuiteProgramState SuiteReportProgramState()
{
    const QString path = SuiteReportProgram();
    if (path.isEmpty())
        return SuiteProgramState::NotSet;
    const QFileInfo program(path);
    if (!program.isAbsolute())
        return SuiteProgramState::NotAbsolute;
    if (!program.isFile())
        return SuiteProgramState::Missing;
    // Asks the system (access X_OK), not the owner's permission bits: what counts is whether
    // this user can start it.
    if (!program.isExecutable())
        return SuiteProgramState::NotExecutable;
    return SuiteProgramState::Ready;
}

bool SuiteReportProgramInstalled() { return SuiteReportProgramState() == SuiteProgramState::Ready; }

QString SuiteReportProgramProblem()
{
    const QString profile = QDir::toNativeSeparators(TsrProfile().FilePath(CAppProfile::Which::Shared));
    const QString program = QDir::toNativeSeparators(SuiteReportProgram());
    switch (SuiteReportProgramState()) {
    case SuiteProgramState::NotSet: return FormatResString(Str::k3530_CrearInformeQuadrel, {profile});
    case SuiteProgramState::NotAbsolute: return FormatResString(Str::k3531_OpcionQuadrelProgramNo, {program, profile});
    case SuiteProgramState::Missing: return FormatResString(Str::k3532_NoExistePrograma, {program, profile});
    case SuiteProgramState::NotExecutable: return FormatResString(Str::k3533_ProgramaInformesQuadrel, {program, profile});
    case SuiteProgramState::Ready: break;
    }
    return QString();
}
