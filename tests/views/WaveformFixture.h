#pragma once
// Waveform captures built field by field for the graph and view tests, and the pixel probes
// that find the bars and traces they draw.

#include "data/WaveformData.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace wavefix {

// COLORREF colours of the test channels: pure red and pure blue.
inline constexpr std::uint32_t kRed = 0x0000FF;
inline constexpr std::uint32_t kBlue = 0xFF0000;

struct Channel
{
    std::vector<int> samples;
    double scale = 0.01;          // raw count to value
    QString unit = QStringLiteral("V");
    std::uint32_t colour = kRed;
    int quantity = 2;
    double minimumRms = 1.0;
};

// n samples of a sum of sines: {harmonic, peak in counts}, plus a constant.
std::vector<int> Sines(int n, const std::vector<std::pair<int, double>> &parts, double dc = 0.0);
Channel SineChannel(int n, const std::vector<std::pair<int, double>> &parts, std::uint32_t colour = kRed);

// A decoded, valid capture of these channels (all of the first channel's length); RMS per
// channel from the scaled samples.
CWaveformData MakeCapture(const std::vector<Channel> &channels, std::int64_t time = 1700000000,
                          double fraction = 0.25);

// A pixel of a bar or trace of the channel colour: its own channel well above the others.
bool IsRedish(QRgb p);
bool IsBluish(QRgb p);
// The first row from `top` down to `bottom` (excluded) whose pixel in column x is reddish;
// `bottom` when none.
int FirstRedRow(const QImage &image, int x, int top, int bottom);
int CountPixels(const QImage &image, bool (*test)(QRgb));

} // namespace wavefix
