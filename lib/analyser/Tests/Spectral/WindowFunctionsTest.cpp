/*
 * Compares generated windows with reference values worked out here in double precision, then
 * checks scaling, symmetry and side-lobe level. The tests go through the window helper, which
 * fills a vector with a marker value before makeWindow writes to it. Windows with a closed formula
 * are compared sample by sample; the Chebyshev window is judged by its properties instead, among
 * them a spectrum summed directly from its samples.
 */
#include "Spectral/WindowFunctions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numeric>
#include <vector>

using namespace SvAnalysis;

namespace
{
std::vector<float> window (int size, WindowType type, WindowNormalisation normalisation = WindowNormalisation::none,
                           float attenuation = 40.0f)
{
    // No window expected here comes near -7, so an element that makeWindow leaves unwritten shows
    // up.
    std::vector<float> w ((size_t) size, -7.0f);
    makeWindow<float> (w.data(), size, type, normalisation, attenuation);
    return w;
}

double cosineSum (int i, int n, double c0, double c1, double c2, double c3)
{
    // Dividing by n - 1 lets the last sample complete the cycle, so both ends are equal: for
    // Hamming, 0.54 - 0.46 = 0.08 at i = 0 and at i = n - 1.
    const double a = M_PI / (n - 1);
    return c0 - c1 * std::cos (2 * a * i) + c2 * std::cos (4 * a * i) - c3 * std::cos (6 * a * i);
}

struct WindowCase
{
    WindowType type;
    std::function<double (int i, int n)> formula;
};
} // namespace

TEST (WindowFunctionsTest, everyTypeMatchesItsFormulaInDoublePrecision)
{
    const std::vector<WindowCase> cases = {
        {WindowType::blackmanHarris,
         [] (int i, int n) { return cosineSum (i, n, 0.35875, 0.48829, 0.14128, 0.01168); }},
        {WindowType::blackman, [] (int i, int n) { return cosineSum (i, n, 0.42, 0.5, 0.08, 0); }},
        {WindowType::blackmanNuttall,
         [] (int i, int n) { return cosineSum (i, n, 0.3635819, 0.4891775, 0.1365995, 0.0106411); }},
        {WindowType::nuttall, [] (int i, int n) { return cosineSum (i, n, 0.355768, 0.487396, 0.144232, 0.012604); }},
        {WindowType::hamming, [] (int i, int n) { return cosineSum (i, n, 0.54, 0.46, 0, 0); }},
        {WindowType::hann, [] (int i, int n) { return std::pow (std::sin (M_PI * i / (n - 1)), 2.0); }},
        {WindowType::sine, [] (int i, int n) { return std::sin (M_PI * i / (n - 1)); }},
        {WindowType::triangular, [] (int i, int n) { return 1.0 - (2.0 / n) * std::abs (i - 0.5 * n); }},
        {WindowType::rectangular, [] (int, int) { return 1.0; }},
    };

    for (int size : {5, 64, 2048})
        for (const auto& c : cases)
        {
            const auto w = window (size, c.type);
            for (int i = 0; i < size; ++i)
                ASSERT_NEAR (w[(size_t) i], c.formula (i, size), 1e-6)
                    << "type " << (int) c.type << " size " << size << " at " << i;
        }
}

TEST (WindowFunctionsTest, triangularOfFourAndOutOfRangeType)
{
    // For n = 4 the formula is 1 - 0.5 * |i - 2|, which peaks at i = 2 and is not symmetric. Its
    // values are exact in float, so they can be compared for equality.
    EXPECT_EQ (window (4, WindowType::triangular), (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f}));

    // A value outside the enumeration leaves the array as it was.
    EXPECT_EQ (window (3, static_cast<WindowType> (42)), (std::vector<float>{-7.0f, -7.0f, -7.0f}));
}

TEST (WindowFunctionsTest, normalisationScalesByTheMean)
{
    for (float v : window (16, WindowType::rectangular, WindowNormalisation::mean))
        EXPECT_FLOAT_EQ (v, 1.0f);

    const auto plain = window (2048, WindowType::hamming);
    const auto scaled = window (2048, WindowType::hamming, WindowNormalisation::rootMean);
    const double sum = std::accumulate (plain.begin(), plain.end(), 0.0);
    // rootMean divides by the square root of the mean. The 2048 Hamming samples sum to about
    // 1105.5, which makes the factor about 1.361.
    const double factor = std::sqrt (2048.0 / sum);
    for (size_t i = 0; i < plain.size(); i += 97)
        EXPECT_NEAR (scaled[i], plain[i] * factor, 1e-5);

    const auto mean = window (1000, WindowType::hann, WindowNormalisation::mean);
    EXPECT_NEAR (std::accumulate (mean.begin(), mean.end(), 0.0) / 1000.0, 1.0, 1e-5);
}

TEST (WindowFunctionsTest, chebyshevIsSymmetricPeaksAtOneAndHoldsItsSideLobes)
{
    for (int size : {1, 2, 63, 64})
    {
        const auto w = window (size, WindowType::chebyshev);
        EXPECT_FLOAT_EQ (*std::max_element (w.begin(), w.end()), 1.0f) << size;
        for (int i = 0; i < size; ++i)
            EXPECT_FLOAT_EQ (w[(size_t) i], w[(size_t) (size - 1 - i)]) << size;
    }

    // Zero-padded spectrum of the window: beyond the main lobe nothing rises above -40 dB,
    // for even lengths as for odd ones.
    for (int size : {63, 64, 256})
    {
        const int points = 8192;
        const auto w = window (size, WindowType::chebyshev);
        // Half the points are enough, because the magnitude spectrum of real samples mirrors
        // around half the sample rate.
        std::vector<double> magnitude (points / 2);
        for (int k = 0; k < points / 2; ++k)
        {
            std::complex<double> sum;
            for (int i = 0; i < size; ++i)
                sum += (double) w[(size_t) i] * std::polar (1.0, -2.0 * M_PI * k * i / points);
            magnitude[(size_t) k] = std::abs (sum);
        }

        // Walks down from the peak at bin 0 to the first minimum, the edge of the main lobe.
        // Searching from there keeps the lobe's own slope out of the maximum.
        size_t edge = 1;
        while (edge + 1 < magnitude.size() && magnitude[edge + 1] < magnitude[edge])
            ++edge;
        const double sideLobe = *std::max_element (magnitude.begin() + (long) edge, magnitude.end());
        // The helper's default attenuation of 40 means a ratio of 0.01, and 20 * log10 (0.01) =
        // -40. The tolerance is two-sided, so side lobes that are too low fail as well.
        EXPECT_NEAR (20.0 * std::log10 (sideLobe / magnitude[0]), -40.0, 0.5) << size;
    }
}
