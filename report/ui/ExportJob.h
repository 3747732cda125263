#pragma once
// The job record the export commands (suite report, spreadsheet, Word report) share: which
// session and period, which phases run, and the progress counts of the progress dialog.

#include "util/CTime.h"

#include <cstdint>
#include <memory>
#include <vector>

class CTsxDoc;
class CRecSession;

// One aggregated trend value; the suite and spreadsheet exports leave the array empty.
struct TrendAggType
{
    double Time = 0.0;
    double Value = 0.0;
    double Minimum = 0.0;
    double Maximum = 0.0;
};

// Where a phase that runs over several steps stands between two of them. The phase that owns
// it (the suite export's channel phase, say) keeps its state in a class of its own.
class CExportPhaseCursor
{
public:
    virtual ~CExportPhaseCursor() = default;
};

inline constexpr int kExportPhaseDone = 4;
// Point limits of the selection dialog: the suite report, and the spreadsheet and Word report.
inline constexpr std::int64_t kHighVolumePointLimit = 100000000;
inline constexpr std::int64_t kPointLimit = 6250000;

struct ExportJobType
{
    ExportJobType() = default;
    ExportJobType(const ExportJobType &) = delete;
    ExportJobType &operator=(const ExportJobType &) = delete;
    ~ExportJobType();

    CTsxDoc *document = nullptr;
    CRecSession *session = nullptr;
    CTime rangeStart;                 // time of the range's first point
    std::uint8_t highVolume = 0;      // 1 suite report (limit 10^8 points), 0 spreadsheet and Word
    int runningNumber = 0;            // 1, 2, ... per session of a multi-session spreadsheet export
    int firstPoint = 0;
    int lastPoint = 0;
    int pointCount = 0;               // points of the first channel (0 without channels)
    int currentPoint = 0;             // next spreadsheet row to write
    double storagePeriod = 0.0;       // seconds per point
    CTime rangeStartCopy;             // the first point's time again, fraction dropped
    double lastIndex = 0.0;           // pointCount - 1, at least 0
    std::vector<int> points;          // sized to pointCount before each progress run
    std::vector<TrendAggType> aggregates;
    std::uint8_t runPhase2 = 0;
    std::uint8_t runPhase1 = 0;
    std::int64_t pointTotalA = 0;     // first channel's points: phase 0's work of the suite export
    std::int64_t pointTotalB = 0;     // the same count: the progress range and the size estimate
    int phase = 0;                    // 0..4; 4 = finished
    std::int64_t done = 0;            // work done so far
    std::int64_t total = 0;           // work expected (progress range)
    std::int64_t divisor = 1;         // keeps the progress range below 2^31

    // State of a phase that runs over several steps; reset whenever the phase changes.
    std::unique_ptr<CExportPhaseCursor> cursor;

    // Storage period and point totals from the session.
    void InitFromSession();
    // Point count, range and progress total from the session's stored report range.
    static void SetReportRange(CRecSession *session, ExportJobType *job);
    // Point count 0 clears the phase-2 flag; the point array gets pointCount elements.
    void SizePointArray();
};

// Advances job.phase: 0 -> 1 (phase-1 flag) or on as from 1; 1 -> 2 (phase-2 flag) or 3;
// 2 -> 3; 3 and anything else -> 4. The phase cursor is dropped.
void NextExportPhase(ExportJobType *job);

// The progress bar's divisor and range for a total: divisor 1 and range total + 1, or, for a
// total above 2147483646, divisor total / 2147483647 + 1 and range (total + 1) / divisor, which
// always fits an int.
void ProgressScale(std::int64_t total, std::int64_t &divisor, int &range);
