/*
 * Checks the spectrum functions against signals whose results are known in closed form or from a
 * direct sum. Transform copies a real signal into a pair with zero imaginary part and runs the
 * in-place FFT; Amplitudes goes on from there to one peak amplitude per harmonic, which the THD
 * check takes as its input. Output order matters throughout: frequency f sits at index f + n/2 -
 * 1, so negative frequencies come first, while the amplitude array has the mean at index 0.
 */
#include "TestSupport.h"

#include "data/SpectrumMath.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;

struct Spectrum
{
    std::vector<double> re, im;
};

Spectrum Transform(const std::vector<double> &x)
{
    Spectrum s{x, std::vector<double>(x.size(), 0.0)};
    EXPECT_TRUE(ComputeFft(int(x.size()), s.re.data(), s.im.data()));
    return s;
}

std::vector<double> Amplitudes(const std::vector<double> &x)
{
    const Spectrum s = Transform(x);
    // No test expects a negative amplitude, so an entry left unwritten at -1 fails its comparison.
    std::vector<double> a(x.size() / 2, -1.0);
    ComputeHarmonicAmplitudes(int(x.size()), s.re.data(), s.im.data(), a.data());
    return a;
}

// Each part pairs a number of cycles per n samples with a peak amplitude; k = 0 adds a constant,
// since cos(0) is 1.
std::vector<double> Cosines(int n, std::initializer_list<std::pair<int, double>> parts)
{
    std::vector<double> x(std::size_t(n), 0.0);
    for (int i = 0; i < n; ++i)
        for (const auto &[k, a] : parts)
            x[std::size_t(i)] += a * std::cos(2 * kPi * k * i / n);
    return x;
}

} // namespace

TEST(SpectrumMath, ImpulseIsFlat)
{
    std::vector<double> x(8, 0.0);
    x[0] = 1.0;
    const Spectrum s = Transform(x);
    for (int j = 0; j < 8; ++j) {
        // The transform divides by n, so a unit impulse gives 1/8 = 0.125 at every frequency.
        EXPECT_NEAR(s.re[std::size_t(j)], 0.125, 1e-15) << j;
        EXPECT_NEAR(s.im[std::size_t(j)], 0.0, 1e-15) << j;
    }
}

TEST(SpectrumMath, ConstantLandsOnTheMeanIndex)
{
    const Spectrum s = Transform({1, 1, 1, 1});
    // For n = 4 the indices stand for f = -1, 0, 1, 2, which puts the mean at 1.
    const double expected[] = {0, 1, 0, 0};
    for (int j = 0; j < 4; ++j) {
        EXPECT_NEAR(s.re[std::size_t(j)], expected[j], 1e-15) << j;
        EXPECT_NEAR(s.im[std::size_t(j)], 0.0, 1e-15) << j;
    }
    const std::vector<double> a = Amplitudes({1, 1, 1, 1});
    EXPECT_NEAR(a[0], 1.0, 1e-15);
    EXPECT_NEAR(a[1], 0.0, 1e-15);
}

TEST(SpectrumMath, HarmonicAmplitudesAndThd)
{
    struct Case
    {
        int n;
        std::vector<double> x;
        std::vector<std::pair<int, double>> expected;  // harmonic, amplitude; all others 0
        // In percent; a negative value skips the check, because dividing by a noise-level
        // fundamental gives no predictable result.
        double thd;
    };
    // The mean stays out of the THD: the third case expects sqrt(0.2^2 + 0.1^2) / 2.0, about 11.18
    // percent, whatever the 0.5 at index 0.
    const Case cases[] = {
        {16, Cosines(16, {{1, 1.0}}), {{1, 1.0}}, 0.0},
        {16, Cosines(16, {{1, 1.0}, {3, 0.1}}), {{1, 1.0}, {3, 0.1}}, 10.0},
        {64, Cosines(64, {{0, 0.5}, {1, 2.0}, {2, 0.2}, {5, 0.1}}), {{0, 0.5}, {1, 2.0}, {2, 0.2}, {5, 0.1}},
         std::sqrt(0.04 + 0.01) / 2.0 * 100},
        {32, Cosines(32, {{2, 0.3}, {3, 0.4}}), {{2, 0.3}, {3, 0.4}}, -1.0},  // no fundamental: only rounding noise in bin 1
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        const std::vector<double> a = Amplitudes(c.x);
        ASSERT_EQ(int(a.size()), c.n / 2);
        for (int k = 0; k < c.n / 2; ++k) {
            double want = 0.0;
            for (const auto &[h, v] : c.expected)
                if (h == k)
                    want = v;
            EXPECT_NEAR(a[std::size_t(k)], want, 1e-12) << k;
        }
        if (c.thd >= 0) {
            EXPECT_NEAR(ComputeThdPercent(a.data(), c.n / 2 - 1), c.thd, 1e-9);
        }
    }
}

TEST(SpectrumMath, PhaseDoesNotChangeTheAmplitude)
{
    // Five whole cycles fit the 32 samples, so nothing leaks into index 4; the 0.3 rad phase
    // splits the energy between the real and imaginary parts.
    std::vector<double> x(32);
    for (int i = 0; i < 32; ++i)
        x[std::size_t(i)] = 2.0 * std::sin(2 * kPi * 5 * i / 32 + 0.3);
    const std::vector<double> a = Amplitudes(x);
    EXPECT_NEAR(a[5], 2.0, 1e-12);
    EXPECT_NEAR(a[4], 0.0, 1e-12);
}

TEST(SpectrumMath, TransformAgreesWithAPlainSum)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-10.0, 10.0);
    // Alternating sizes makes the cached tables rebuild between calls.
    for (int n : {2, 256, 4, 8, 128, 16, 32, 64, 2, 256}) {
        SCOPED_TRACE(n);
        std::vector<double> xr(static_cast<std::size_t>(n)), xi(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            // With a complex signal the values at f and -f are not mirror images, so each half of
            // the output is tested in its own right.
            xr[std::size_t(i)] = u(rng);
            xi[std::size_t(i)] = u(rng);
        }
        std::vector<double> re = xr, im = xi;
        ASSERT_TRUE(ComputeFft(n, re.data(), im.data()));
        for (int f = -(n / 2 - 1); f <= n / 2; ++f) {
            std::complex<double> sum = 0;
            for (int i = 0; i < n; ++i)
                sum += std::complex<double>(xr[std::size_t(i)], xi[std::size_t(i)])
                       * std::polar(1.0, 2 * kPi * f * i / n);
            sum /= n;
            // For n = 8, f runs from -3 to 4 and j from 0 to 7.
            const int j = f + n / 2 - 1;
            EXPECT_NEAR(re[std::size_t(j)], sum.real(), 1e-11) << f;
            EXPECT_NEAR(im[std::size_t(j)], sum.imag(), 1e-11) << f;
        }
    }
}

TEST(SpectrumMath, SizesOutsideTheTransformLeaveTheArraysAlone)
{
    for (int n : {-4, 0, 1, 3, 6, 100, 255, 300, 512}) {
        SCOPED_TRACE(n);
        // Longer than the largest n tried, so a stray write for n = 512 would stay in bounds and
        // show up in the comparison.
        std::vector<double> re(600), im(600);
        for (std::size_t i = 0; i < re.size(); ++i) {
            re[i] = double(i);
            im[i] = -double(i);
        }
        const std::vector<double> re0 = re, im0 = im;
        EXPECT_FALSE(ComputeFft(n, re.data(), im.data()));
        EXPECT_EQ(re, re0);
        EXPECT_EQ(im, im0);
        EXPECT_FALSE(IsFftSize(n));
    }
    for (int n = 2; n <= 256; n *= 2)
        EXPECT_TRUE(IsFftSize(n)) << n;
}

TEST(SpectrumMath, ThdEdges)
{
    const double a[] = {1.0, 0.0, 0.5, 0.5};
    EXPECT_EQ(ComputeThdPercent(a, 3), 0.0);  // zero fundamental
    const double b[] = {0.0, 2.0, 0.0, 0.0};
    EXPECT_EQ(ComputeThdPercent(b, 3), 0.0);  // no harmonic
    // The fundamental's sign is dropped: 1.0 / |-2.0| is 50 percent. A count of 1 ends at the
    // fundamental and leaves no harmonic to sum.
    const double c[] = {0.0, -2.0, 1.0, 0.0};
    EXPECT_DOUBLE_EQ(ComputeThdPercent(c, 2), 50.0);  // count is included
    EXPECT_EQ(ComputeThdPercent(c, 1), 0.0);
    EXPECT_EQ(ComputeThdPercent(c, 0), 0.0);
}

TEST(SpectrumMath, Rms)
{
    const double x[] = {3.0, 4.0};
    EXPECT_NEAR(ComputeRms(x, 2), std::sqrt(12.5), 1e-15);
    EXPECT_NEAR(ComputeRms(x, 2), 3.536, 5e-4);
    const double y[] = {-2.0};
    EXPECT_DOUBLE_EQ(ComputeRms(y, 1), 2.0);
    EXPECT_EQ(ComputeRms(x, 0), 0.0);
    // One whole cycle makes the mean square exactly one half.
    const std::vector<double> wave = Cosines(64, {{1, 1.0}});
    EXPECT_NEAR(ComputeRms(wave.data(), 64), 1.0 / std::sqrt(2.0), 1e-12);
}
