#pragma once
#include "util/Process.h"
#include "util/WebOpener.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

// The suite's other programs: finding the suite program's main window, opening documents
// and web pages with the desktop's programs, running the loader and waiting for it, and the
// folder of the suite's configuration files.

// A top-level window of the desktop: id 0 means none.
using WindowId = quint64;

struct TopLevelWindowInfo
{
    WindowId id = 0;
    QString title;
    QStringList classNames;   // X11 gives an instance and a class name
};

// Lists the desktop's top-level windows. The default one asks the X server when there is
// one; elsewhere (Wayland, offscreen) it finds none.
class ITopLevelWindowLister
{
public:
    virtual ~ITopLevelWindowLister() = default;
    virtual std::vector<TopLevelWindowInfo> TopLevelWindows() = 0;
};
void SetTopLevelWindowLister(ITopLevelWindowLister *lister);   // null = the default one
// The X11 lister itself (one that finds nothing where X11 support is missing).
ITopLevelWindowLister &X11WindowLister();

// Window and class names longer than this are refused.
inline constexpr int kMaxWindowNameLength = 260;
// Only this much of a window's title and class name is read.
inline constexpr int kWindowTextReadLength = 253;

// True when the first characters of the window text equal the whole name (case-sensitive);
// only the first 253 characters of the text are looked at.
bool WindowTextBeginsWith(const QString &windowText, const QString &name);

// The suite program's main window from the shared settings ClassName and WindowName; 0 when
// either is empty or too long, or no window matches.
WindowId FindQuadrelWindow();
// One window of that search: false (stop) when it is the one.
bool FindQuadrelWindowProc(const TopLevelWindowInfo &window);

// Results of ShellOpenDocument in the old shell's convention: above 32 is success.
inline constexpr int kShellOpenOk = 42;
inline constexpr int kShellFileNotFound = 2;
inline constexpr int kShellNoAssociation = 31;

// A web page (http or https only, see OpenWebPage), a document or a program (an executable
// file is started in folder).
bool ShellOpen(const QString &file, const QString &unused = QString(), const QString &folder = QString());
// A document with its associated program (an address: a web page, as above); when that fails
// and openFolderOnFailure is set, the document's folder is opened instead. Returns the result
// of the first attempt.
int ShellOpenDocument(const QString &path, const QString &unused = QString(), bool openFolderOnFailure = false);

// The loader of the suite's session files.
inline const QString kSnxLoaderFileName = QStringLiteral("SnxLoader.exe");
// Runs the loader from folder when it is there and waits for its end (see
// WaitForProcessIgnoringInput). It is started by its full path, never by name.
ProcessWaitResult RunSnxLoaderAndWait(const QString &folder);

// The folder the configuration-file dialog starts in: shared Settings InstConfigDirectory,
// then message 463 and a separator, created when missing; empty when it cannot be made.
QString ConfigFileFolder();
// An old-style filter "Text (*.a)|*.a||" as a file-dialog name filter list.
QStringList DialogNameFilters(const QString &mfcFilter);
