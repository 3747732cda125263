#include "util/Process.h"

#include "util/FilePaths.h"
#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/SharedDirectories.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <memory>

namespace {

bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::InputMethod:
        return true;
    default:
        return false;
    }
}

// Eats user input for the whole application while it exists.
class InputBlocker : public QObject
{
public:
    InputBlocker()
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->installEventFilter(this);
    }
    ~InputBlocker() override
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override { return IsUserInput(event->type()); }
};

int g_abandoned = 0;
DetachedStarter g_detachedStarter;

QString JoinPath(QString folder, const QString &name)
{
    if (folder.isEmpty())
        return name;
    AddTrailingBackslash(folder);
    return folder + name;
}

} // namespace

ProcessWaitResult WaitForProcessIgnoringInput(QProcess *process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return ProcessWaitResult::Finished;
    if (!QCoreApplication::instance()) {
        // No application, so no window and no event loop to keep turning.
        process->waitForFinished(-1);
        return ProcessWaitResult::Finished;
    }
    // Left for the one caller that cannot go on without the program's result: the splash,
    // before any window exists. A caller that can go on without the result uses RunProgram.
    InputBlocker blocker;
    QEventLoop loop;
    QObject::connect(process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(process, &QProcess::errorOccurred, &loop, [&loop, process](QProcess::ProcessError) {
        if (process->state() == QProcess::NotRunning)
            loop.quit();
    });
    if (process->state() != QProcess::NotRunning)
        loop.exec();
    if (process->state() == QProcess::NotRunning)
        return ProcessWaitResult::Finished;
    // The loop was ended from outside (the application is quitting): leave the program be.
    QObject::disconnect(process, nullptr, &loop, nullptr);
    return ProcessWaitResult::Abandoned;
}

int AbandonedProcessCount() { return g_abandoned; }

ProcessWaitResult StartAndWait(const QString &programPath, const QString &folder, const QStringList &arguments)
{
    const QFileInfo info(programPath);
    if (!info.isAbsolute() || !info.isFile())
        return ProcessWaitResult::NotFound;
    auto *process = new QProcess;
    process->setProgram(info.absoluteFilePath());
    process->setArguments(arguments);
    process->setWorkingDirectory(folder.isEmpty() ? info.absolutePath() : folder);
    process->start();
    // A start that failed ends the wait as well: no separate wait for the start.
    const ProcessWaitResult result = WaitForProcessIgnoringInput(process);
    if (result == ProcessWaitResult::Finished && process->error() == QProcess::FailedToStart) {
        delete process;
        return ProcessWaitResult::StartFailed;
    }
    if (result == ProcessWaitResult::Abandoned) {
        // Killing the helper because we quit would be worse than leaving it to finish.
        ++g_abandoned;
        QObject::connect(process, &QObject::destroyed, [] { --g_abandoned; });
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        return result;
    }
    delete process;
    return result;
}

ProcessWaitResult RunAndWaitQuietly(const QString &programFileName)
{
    const QString folder = SharedDirectoryPath(SharedDirectory::Application);
    return StartAndWait(JoinPath(folder, programFileName), folder);
}

ProcessWaitResult RunAndWait(const QString &programFileName)
{
    const QString folder = SharedDirectoryPath(SharedDirectory::Application);
    const QString path = JoinPath(folder, programFileName);
    const ProcessWaitResult result = RunAndWaitQuietly(programFileName);
    if (result == ProcessWaitResult::NotFound || result == ProcessWaitResult::StartFailed) {
        QString text = LoadResString(Str::k600_InicioProcesoHa);
        text.replace(QStringLiteral("%s"), path);
        AppMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
    }
    return result;
}

void StartProgram(const QString &programPath, const QString &folder, const QStringList &arguments, QObject *context,
                  ProcessDone done)
{
    const QFileInfo info(programPath);
    const bool guarded = context != nullptr;
    auto deliver = [guarded, context = QPointer<QObject>(context), done = std::move(done)](ProcessWaitResult result) {
        if ((!guarded || context) && done)
            done(result);
    };
    if (!info.isAbsolute() || !info.isFile()) {
        QTimer::singleShot(0, [deliver] { deliver(ProcessWaitResult::NotFound); });
        return;
    }
    // The process lives on its own: the context going does not end the program.
    auto *process = new QProcess;
    process->setProgram(info.absoluteFilePath());
    process->setArguments(arguments);
    process->setWorkingDirectory(folder.isEmpty() ? info.absolutePath() : folder);
    auto ended = std::make_shared<bool>(false);
    auto finish = [process, ended, deliver](ProcessWaitResult result) {
        if (*ended)
            return;
        *ended = true;
        process->deleteLater();
        deliver(result);
    };
    QObject::connect(process, &QProcess::finished, process, [finish] { finish(ProcessWaitResult::Finished); });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish(ProcessWaitResult::StartFailed);
        else if (process->state() == QProcess::NotRunning)
            finish(ProcessWaitResult::Finished);
    });
    process->start();
}

void RunProgram(const QString &programFileName, QObject *context, ProcessDone done)
{
    const QString folder = SharedDirectoryPath(SharedDirectory::Application);
    const QString path = JoinPath(folder, programFileName);
    StartProgram(path, folder, {}, context, [path, done = std::move(done)](ProcessWaitResult result) {
        if (result == ProcessWaitResult::NotFound || result == ProcessWaitResult::StartFailed) {
            QString text = LoadResString(Str::k600_InicioProcesoHa);
            text.replace(QStringLiteral("%s"), path);
            AppMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
        }
        if (done)
            done(result);
    });
}

void SetDetachedStarter(DetachedStarter starter) { g_detachedStarter = std::move(starter); }

bool StartDetachedProgram(const QString &programPath, const QStringList &arguments)
{
    if (g_detachedStarter)
        return g_detachedStarter(programPath, arguments);
    const QFileInfo info(programPath);
    return info.isAbsolute() && QProcess::startDetached(info.absoluteFilePath(), arguments);
}
