#pragma once
// Opens a session file through the document's completion, as every caller does, and runs the
// event loop until it has ended.

#include "app/TsxDoc.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <memory>

struct SessionOpenWait
{
    bool done = false;
    bool opened = false;
};

inline bool WaitForSessionOpen(const std::shared_ptr<SessionOpenWait> &state, int ms = 60000)
{
    QDeadlineTimer deadline(ms);
    while (!state->done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return state->done;
}

// True when the file was opened (or was open already).
inline bool OpenAndWait(CTsxDoc &doc, const QString &path, int ms = 60000)
{
    auto state = std::make_shared<SessionOpenWait>();
    doc.QueueSessionFileOpen(path, [state](bool opened) {
        state->done = true;
        state->opened = opened;
    });
    return WaitForSessionOpen(state, ms) && state->opened;
}

// Every open asked for has ended.
inline bool OpenSessionsEnded(const CTsxDoc &doc, int ms = 60000)
{
    QDeadlineTimer deadline(ms);
    while (doc.IsOpeningSessionFiles() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return !doc.IsOpeningSessionFiles();
}
