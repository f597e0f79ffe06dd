#pragma once

#include "LogSpectrogram.h"

#include <algorithm>
#include <array>

namespace SvAnalysis
{

/** Divides every bin of a log spectrum by the mean of the Window bins around it (bins
    j - Window/2 + 1 .. j + Window/2, never less than 0.1), so that peaks stand out against the
    local level. The first and the last Window / 2 bins use the first window's divisor.
    Spectra shorter than Window are left as they are.
*/
template <int Window> void whitenSpectrum (LogSpectrogram& spectrum)
{
    static_assert (Window >= 2 && Window % 2 == 0, "the whitening window is even");
    constexpr int half = Window / 2;
    const int n = spectrum.size();

    if (n < Window)
        return;

    auto& bins = spectrum.getMagnitudes();

    // The running sum is of the unwhitened values: the ring keeps them for when they leave.
    std::array<float, Window> ring{};
    double windowSum = 0.0;
    for (int i = 0; i < Window; ++i)
    {
        ring[(size_t) i] = bins[(size_t) i];
        windowSum += bins[(size_t) i];
    }

    const float firstDivisor = std::max ((float) (windowSum / Window), 0.1f);

    for (int j = 0; j < half; ++j)
        bins[(size_t) j] /= firstDivisor;

    for (int j = half; j < n - half; ++j)
    {
        const int entering = j + half;
        const size_t slot = (size_t) (entering % Window);
        windowSum += (double) bins[(size_t) entering] - (double) ring[slot];
        ring[slot] = bins[(size_t) entering];
        bins[(size_t) j] /= std::max ((float) (windowSum / Window), 0.1f);
    }

    for (int j = n - half; j < n; ++j)
        bins[(size_t) j] /= firstDivisor;
}

} // namespace SvAnalysis
