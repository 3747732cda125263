/*
 * Prepares the job record for an export and steps it through its phases. InitFromSession takes the
 * storage period and point totals from the session, then SetReportRange adds the range and builds
 * the progress total from those totals, so it has to run second. SizePointArray relies on the
 * point count set there. ProgressScale fits a 64-bit total into the int range of a progress bar.
 */
#include "report/ui/ExportJob.h"

#include "data/ChannelInfo.h"
#include "data/DataDecode.h"
#include "data/InstConfig.h"
#include "data/RecSession.h"

#include <algorithm>

namespace {

// The pointer refers into the session's own data and is null when there is no session, no data or
// no channel.
const CChannelInfo *FirstSeries(const CRecSession *session)
{
    if (!session || !session->GetSessionData() || session->GetSessionData()->Channels.empty())
        return nullptr;
    return &session->GetSessionData()->Channels.front().Series;
}

} // namespace

ExportJobType::~ExportJobType() = default;

void ExportJobType::InitFromSession()
{
    storagePeriod = 0.0;
    if (session && session->GetConfig()) {
        const FunctionTableType &table = session->GetConfig()->FunctionTable;
        // The fraction counts 65536ths of a second: a whole part of 1 and a fraction of 32768 give
        // 1.5.
        storagePeriod = double(std::uint32_t(table.StorageRateWholePart)) + double(table.StorageRateFractPart) / 65536.0;
    }
    const CChannelInfo *first = FirstSeries(session);
    pointTotalA = pointTotalB = first ? first->GetNumDatapoints() : 0;
}

void ExportJobType::SetReportRange(CRecSession *session, ExportJobType *job)
{
    if (!job)
        return;
    const CChannelInfo *first = FirstSeries(session);
    job->pointCount = first ? first->GetNumDatapoints() : 0;
    // A last point just before the first marks an empty range; only pointCount has been updated
    // then, and the other fields keep their values.
    if (!session || session->m_reportLastPoint == session->m_reportFirstPoint - 1)
        return;
    CTime start;
    if (first) {
        double fraction = 0.0;
        first->GetDatapointTime(start, fraction, session->m_reportFirstPoint);
    }
    job->rangeStart = start;
    job->firstPoint = session->m_reportFirstPoint;
    job->lastPoint = session->m_reportLastPoint;
    job->currentPoint = session->m_reportFirstPoint;
    job->rangeStartCopy = start;
    job->total = 0;
    job->lastIndex = double(std::max(job->pointCount, 1) - 1);
    // The suite export's work: the parameters count the whole series once, the channels
    // their points once more.
    if (job->runPhase2)
        job->total = job->pointTotalB + std::int64_t(job->pointCount);
}

void ExportJobType::SizePointArray()
{
    if (pointCount == 0)
        runPhase2 = 0;
    // A negative count is raised to 0, as the cast to size_t would turn it into a huge size.
    points.assign(size_t(std::max(pointCount, 0)), 0);
}

void NextExportPhase(ExportJobType *job)
{
    if (!job)
        return;
    // With both flags set the phases run 0, 1, 2, 3, 4; with neither, 0, 3, 4.
    int phase = job->phase;
    if (phase == 0) {
        if (job->runPhase1)
            phase = 1;
        else
            phase = job->runPhase2 ? 2 : 3;
    } else if (phase == 1) {
        phase = job->runPhase2 ? 2 : 3;
    } else if (phase == 2) {
        phase = 3;
    } else {
        phase = kExportPhaseDone;
    }
    job->phase = phase;
    // The cursor holds the old phase's position, which means nothing to the next phase.
    job->cursor.reset();
}

void ProgressScale(std::int64_t total, std::int64_t &divisor, int &range)
{
    if (total > 2147483646) {
        // (total - 1) / 2147483647 + 1 would give 1 for a total of 2147483647, whose range
        // of 2^31 does not fit the bar.
        divisor = total / 2147483647 + 1;
        // A total of 3000000000 gives divisor 2 and range 1500000000.
        range = int((total + 1) / divisor);
    } else {
        divisor = 1;
        // The largest total handled here, 2147483646, gives 2147483647, the highest int; a
        // negative total gives 0.
        range = int(std::max<std::int64_t>(total, -1) + 1);
    }
}
