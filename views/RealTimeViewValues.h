#pragma once
// The value texts and tables of the real-time view that do not depend on its controls: the
// harmonic rows of a live capture, the scaled value texts, the alarm texts, the status list's
// row plan and the event counts that grow with the live series.

#include <QString>

#include <array>
#include <vector>

class CChannelInfo;
class CWaveformData;
struct ChannelAlarmType;

namespace RealtimeValues {

// Harmonics 0..31 of one channel (peak amplitudes; index 0 is kept 0).
inline constexpr int kHarmonicSlots = 32;
using HarmonicRow = std::array<double, kHarmonicSlots>;

// One row per channel of the capture, however many there are. A channel without a usable
// signal (RMS not above its minimum), or a capture whose size the transform does not take,
// gets a row of zeros, so nothing of an earlier capture survives. Only the first 32 of the
// N/2 amplitudes are kept.
struct HarmonicTable
{
    std::vector<HarmonicRow> rows;
    std::vector<bool> tooLow;
};
void ComputeHarmonicTable(const CWaveformData &capture, HarmonicTable &table);

// Value of harmonic h of a row by unit (0 RMS, 1 peak, 2 percent of the fundamental): 0 for a
// channel without signal or past the row; 199.9 in percent without a fundamental.
double HarmonicValue(const HarmonicTable &table, int channel, int h, int unit);
QString FormatHarmonicCell(double value, int unit, const QString &rmsUnit, const QString &peakUnit);

// A value with the prefix its definition scale calls for (1: none, 1000: "m", 10^6: "u").
QString FormatScaledValue(double value, int precision, double scale, const QString &unit);
// Strictly between two raw limits given in either order; never when they are equal.
bool IsInRawRange(int value, int limitA, int limitB);

// One channel row's alarm text: "desactivado" or the comparison with its limits.
QString BuildAlarmText(int channel, const ChannelAlarmType &alarm, int decimals, const QString &unit);

// Where the blocks of the status list begin, from the live series count, the link and the
// user scaling.
struct StatusLayout
{
    int communication = 0;  // "Comunicación"
    int linkType = 0;       // "Tipo de conexión"
    int memory = 0;         // "Memoria"
    int rows = 0;           // rows of the left pair
};
StatusLayout ComputeStatusLayout(int liveSeries, bool bluetooth, bool userScaling);

// "%0.02f V" of the battery word with " (Lleno)" or " (Bajo)".
QString FormatBattery(int centivolts);

// Counts the events of a live series as its values arrive: each call looks only at the
// values added since the last one (a series that shrank or was emptied is counted anew).
class CEventCounter
{
public:
    int Count(const CChannelInfo &series, bool falling);
    void Reset()
    {
        m_counted = 0;
        m_events = 0;
    }
    // Values looked at by the last call (for tests of the work done per refresh).
    int LastScanned() const { return m_lastScanned; }

private:
    int m_counted = 0;   // values already looked at
    int m_events = 0;
    int m_lastScanned = 0;
    int m_records = 0;
};

} // namespace RealtimeValues
