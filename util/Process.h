#pragma once
#include <QString>
#include <QStringList>

#include <functional>

class QObject;
class QProcess;

// How a wait for a helper program ended.
enum class ProcessWaitResult {
    Finished,      // the program ran and has ended
    NotFound,      // no such program file
    StartFailed,   // the file is there but would not start
    Abandoned,     // the application is quitting; the program is left running
};

// Waits for a started process while the program's own windows keep painting and its
// timers keep running; mouse, keyboard, wheel and touch input meant for the program is
// thrown away meanwhile. Every other event, a quit request included, is handled as usual.
// On Abandoned the process object is left alive (it deletes itself when the program ends).
ProcessWaitResult WaitForProcessIgnoringInput(QProcess *process);

// Helper programs left running by an abandoned wait and not yet ended.
int AbandonedProcessCount();

// Starts the program at the full path, working in folder (none: the program's folder),
// and waits for it as above. The process is never looked up on the search path.
ProcessWaitResult StartAndWait(const QString &programPath, const QString &folder = QString(),
                               const QStringList &arguments = {});

// The suite program of that file name from the shared Settings AppDirectory (the program's
// own folder when that is empty), run and waited for; when it cannot be started, message 600
// with its path.
ProcessWaitResult RunAndWait(const QString &programFileName);
// The same without message 600, for callers that take a missing program as "nothing found".
ProcessWaitResult RunAndWaitQuietly(const QString &programFileName);

// The same without any wait: the program is started and watched through its signals, and done
// gets how it ended, from the event loop (never inside this call), once; not at all when a
// context given goes first (the program then runs on by itself). Message 600 as RunAndWait.
using ProcessDone = std::function<void(ProcessWaitResult result)>;
void RunProgram(const QString &programFileName, QObject *context, ProcessDone done);
// RunProgram for a full path, working in folder (none: the program's folder), no message.
void StartProgram(const QString &programPath, const QString &folder, const QStringList &arguments, QObject *context,
                  ProcessDone done);

// Starts the program at the full path with its arguments one by one and leaves it running on
// its own; false when it did not start. Tests put in a starter that answers instead.
using DetachedStarter = std::function<bool(const QString &programPath, const QStringList &arguments)>;
void SetDetachedStarter(DetachedStarter starter);   // empty = QProcess::startDetached
bool StartDetachedProgram(const QString &programPath, const QStringList &arguments);
