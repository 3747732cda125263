#pragma once
#include <QString>

// The folders the suite's installer records in the shared profile (Settings section). An
// empty value (a suite that was never installed) falls back to a folder of the user's own,
// so no caller ever builds a path relative to whatever folder the program runs in.
enum class SharedDirectory {
    Download,         // DownloadDirectory: roots of the download folders
    Database,         // DatabaseDirectory: session database, download list, File > Open
    Application,      // AppDirectory: the suite's programs (splash, loader, licence)
    ApplicationData,  // AppDataDirectory: the document's own download folder
    InstConfig,       // InstConfigDirectory: instrument configuration files
    Template,         // TemplateDirectory: the report templates
};

// The shared profile's entry name of a folder.
QString SharedDirectoryEntry(SharedDirectory which);

// The folder with a trailing separator: the shared value when it holds more than blanks,
// else the default below. The own profile stays in force afterwards.
QString SharedDirectoryPath(SharedDirectory which);

// The program's own folder inside a shared folder ("Tessaro II", string 463), no trailing
// separator: where its download list, instrument list and session files live.
QString ProgramSubfolder(SharedDirectory which);

// The folder used when the shared value is empty: the program's own folder for the suite's
// programs, else a folder under the user's data location ("Morvane/Quadrel Professional").
QString DefaultSharedDirectory(SharedDirectory which);

// The suite's report program: the full path in the shared Settings\QuadrelProgram, empty when
// none is set. Ready means that path names a file this user may execute. Every call reads the
// profile and the file again, so a changed setting counts at once.
inline constexpr const char *kQuadrelProgramSetting = "QuadrelProgram";
enum class SuiteProgramState {
    NotSet,          // empty or blanks
    NotAbsolute,     // a bare name or a relative path: never looked up on the search path
    Missing,         // no file there (or a folder)
    NotExecutable,   // a file without execute permission for this user
    Ready,
};
QString SuiteReportProgram();
SuiteProgramState SuiteReportProgramState();
bool SuiteReportProgramInstalled();
// What to set and where, for every state but Ready (empty then): names the setting, its
// section and the shared profile's file.
QString SuiteReportProgramProblem();
