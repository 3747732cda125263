#pragma once
// What the export benchmarks share: large decoded sessions, the arguments of their child
// processes, and (EventLoopProbe) how long the UI thread's event loop goes without serving its
// events while an export runs.

#include "BenchSupport.h"
#include "EventLoopProbe.h"
#include "data/DataDecode.h"
#include "data/RecSession.h"
#include "tools/fixtures/MemoryImageBuilder.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace bench {

// An export child's "<channels> <rows> <ms per row> <path>"; a child given anything else ends.
struct ExportChildArguments
{
    int channels = 0;
    int rows = 0;
    int stepMs = 0;
    QString path;
};

inline ExportChildArguments ReadExportChildArguments()
{
    ExportChildArguments a;
    char path[4096] = {};
    if (std::sscanf(ChildArgument().constData(), "%d %d %d %4095[^\n]", &a.channels, &a.rows, &a.stepMs, path) != 4)
        std::_Exit(1);
    a.path = QString::fromUtf8(path);
    return a;
}

// A session of `channels` channels with at least `rows` points each, one per `step` seconds,
// its report period the first `rows` points.
inline std::unique_ptr<CRecSession> MakeExportSession(int channels, int rows, double step)
{
    constexpr int kPageSize = 256;
    const int setsPerPage = (kPageSize - 10) / (2 * channels);
    const int pages = std::min(65535, rows / setsPerPage + 3);
    std::vector<std::uint8_t> image = fixture::LargeMemoryImage(pages * kPageSize, kPageSize, 5244, channels);
    auto session = std::make_unique<CRecSession>();
    if (session->LoadSessionData(image, {}, kPageSize) != 1 || !session->GetSessionData())
        return nullptr;
    for (ChannelDataType &c : session->GetSessionData()->Channels)
        c.Series.SetSampleStep(step);
    const int points = session->GetSessionData()->Channels.front().Series.GetNumDatapoints();
    if (points < rows)
        return nullptr;
    session->m_reportFirstPoint = 0;
    session->m_reportLastPoint = rows - 1;
    return session;
}


} // namespace bench
