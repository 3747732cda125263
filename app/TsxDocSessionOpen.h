#pragma once
// One session-file open on its way: what the worker reads and splits, and what the completion
// on the UI thread needs. The worker touches nothing else.

#include "app/TsxDoc.h"
#include "data/SnxFile.h"

#include <QFile>

#include <atomic>
#include <thread>
#include <vector>

struct CTsxDoc::SessionOpenJob
{
    std::uint64_t serial = 0;
    QString path;   // as first asked, for the messages
    QString full;   // the one form of the path every comparison uses
    // Later asks for the same name join the read on its way instead of reading it again.
    std::vector<SessionOpenAsker> askers;
    // Made on the UI thread and kept open to the end of the completion: the decode reads
    // stretches of it again.
    QFile file;
    CSnxFile snx;
    std::atomic<bool> cancel {false};
    SessionReadHook beforeRead;
    bool parsed = false;   // written by the worker before it posts the completion
    std::thread worker;

    ~SessionOpenJob()
    {
        cancel = true;
        if (worker.joinable())
            worker.join();
    }
};
