/*
 * Turns lists of harmonics into whole-number samples, packs channels into a capture and classifies
 * the pixels of a drawn image by colour. The capture's per-channel lists run in parallel, one
 * entry per channel in the order given, while the samples of all channels share a single list.
 */
#include "WaveformFixture.h"

#include <cmath>

namespace wavefix {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

std::vector<int> Sines(int n, const std::vector<std::pair<int, double>> &parts, double dc)
{
    std::vector<int> out;
    for (int k = 0; k < n; ++k) {
        double v = dc;
        // The n samples span one cycle of harmonic 1: n = 4 with {1, 100} gives 0, 100, 0, -100.
        for (const auto &[h, peak] : parts)
            v += peak * std::sin(2.0 * kPi * h * k / n);
        out.push_back(int(std::lround(v)));
    }
    return out;
}

Channel SineChannel(int n, const std::vector<std::pair<int, double>> &parts, std::uint32_t colour)
{
    Channel c;
    c.samples = Sines(n, parts);
    c.colour = colour;
    return c;
}

CWaveformData MakeCapture(const std::vector<Channel> &channels, std::int64_t time, double fraction)
{
    CWaveformData w;
    const int n = channels.empty() ? 0 : int(channels.front().samples.size());
    w.m_nChannels = int(channels.size());
    w.m_nSamples = n;
    w.m_bValid = 1;
    w.m_nDecodeCount = 1;
    w.m_nFormatVersion = 1;
    w.m_tCapture = CTime(time);
    w.m_dCaptureFraction = fraction;
    w.m_dPeriod = w.m_dDuration = 0.02;
    static int stamp = 1000;
    // The counter outlives the call, so each capture built in a run gets its own stamp, from 1001
    // up.
    w.m_nStamp = ++stamp;
    for (const Channel &c : channels) {
        w.m_colors.push_back(c.colour);
        w.m_quantityKinds.push_back(std::uint8_t(c.quantity));
        w.m_exponentWords.push_back(0);
        w.m_traceKinds.push_back(1);
        w.m_scales.push_back(c.scale);
        double squares = 0.0;
        for (int k = 0; k < n; ++k) {
            // A channel shorter than the first is filled with zeros and a longer one is cut, so
            // sample k of channel i lies at i * n + k.
            const int s = k < int(c.samples.size()) ? c.samples[std::size_t(k)] : 0;
            w.m_samples.push_back(s);
            squares += (s * c.scale) * (s * c.scale);
        }
        w.m_rmsValues.push_back(n > 0 ? std::sqrt(squares / n) : 0.0);
        w.m_dcParts.push_back(0.0);
        w.m_fundamentals.push_back(0.0);
        w.m_thdValues.push_back(0.0);
        w.m_fullScaleValues.push_back(c.minimumRms);
        w.m_decimals.push_back(2);
        w.m_descriptions.push_back(c.unit);
        w.m_units.push_back(c.unit);
        // The unit is already stored, so the count starts at 1: two volt channels become V1 and
        // V2.
        w.m_shortNames.push_back(c.unit + QString::number(w.m_units.size()));
    }
    return w;
}

bool IsRedish(QRgb p)
{
    // Greys fail because no component leads; with green and blue at 140, red must be at least 201.
    return qRed(p) > qGreen(p) + 60 && qRed(p) > qBlue(p) + 60;
}

bool IsBluish(QRgb p)
{
    return qBlue(p) > qGreen(p) + 60 && qBlue(p) > qRed(p) + 60;
}

int FirstRedRow(const QImage &image, int x, int top, int bottom)
{
    // Column and rows must lie inside the image; an empty range returns bottom.
    for (int y = top; y < bottom; ++y)
        if (IsRedish(image.pixel(x, y)))
            return y;
    return bottom;
}

int CountPixels(const QImage &image, bool (*test)(QRgb))
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += test(image.pixel(x, y)) ? 1 : 0;
    return n;
}

} // namespace wavefix
