#pragma once
// The suite export's phases, run by CSaveQuadrel a bounded step at a time: phase 0 the
// session's parameter list into [Sessions].InstrumentConfig, phase 2 the channel rows (or,
// for an event logger, the event-level series and the event rows), phase 3 the waveform
// captures. Every row goes through AddChannelToQuadrel to the writer.

#include "report/ui/ExportJob.h"
#include "report/ui/ExportProgressDlg.h"
#include "util/CTime.h"

#include <QString>

#include <cstdint>
#include <span>

class CQuadrelSession;

class CSuiteExport : public IExportSteps
{
public:
    // Samples walked in one step of the channel phase.
    static constexpr int kSamplesPerStep = 1 << 18;
    // Most samples one [ChannelData] row takes: the 8 MB the SamplePoints binding reserves.
    // A longer record goes into consecutive rows, each starting at its own first sample, so
    // that storing a row stays a short step.
    static constexpr int kMaxRowSamples = 0x800000 / 4;
    // Longest event-level series an event channel may make.
    static constexpr std::int64_t kMaxLevelSeries = kHighVolumePointLimit;

    explicit CSuiteExport(CQuadrelSession &writer) : m_writer(writer) {}

    void RunStep(ExportJobType &job) override;

    // Phase 0: the parameter lists; returns the job's point total A (the work done).
    std::int64_t ExportSessionParameters(ExportJobType *job);
    // Phase 2, one step of at most budget samples; true once every channel is through.
    bool ExportChannelsStep(ExportJobType *job, int budget = kSamplesPerStep);
    // Phase 2 at once (every step in a row); always true.
    bool ExportChannelsToQuadrel(ExportJobType *job);
    // Phase 3, one capture a step; true once every capture is through.
    bool ExportWaveformsStep(ExportJobType *job);
    bool ExportWaveformsToQuadrel(ExportJobType *job);

    bool AddChannelToQuadrel(int channelNumber, const QString &name, const QString &units, int code, int modifier,
                             int type, std::span<const int> values, const QString &channelInfo, int colour,
                             CTime start, double offset, double recordDuration, double multiplier);

    // "\" -> "\0", "," -> "\1", ";" -> "\2", CR -> "\3", LF -> "\4", in that order.
    static QString EscapeParameter(const QString &text);
    // printf-style text of the event fields (C locale: '.' as decimal separator).
    static QString FormatText256(const char *format, ...);

    // Rows the writer refused (skipped; the phase goes on).
    int RefusedRows() const { return m_refused; }

private:
    // One step of an event channel's level series and event rows; true once it is written.
    bool ExportEventChannelStep(ExportJobType *job, int index, int &budget);

    CQuadrelSession &m_writer;
    int m_refused = 0;
};
