#include "ByteCountFormat.h"

#include <cmath>
#include <cstdio>

namespace tkf
{
juce::String bytesToFormattedString (juce::int64 bytes, int significantFigures)
{
    if (bytes == 0)
        return "0";

    const juce::String sign = bytes < 0 ? "-" : "";
    const auto magnitude = std::abs ((double) bytes);

    static const char* const units[] = { "", "Kb", "Mb", "Gb", "Tb" };
    const auto unitIndex = juce::jlimit (0, 4, (int) std::floor (std::log (magnitude) / 6.931471805599453));
    const auto value = magnitude / std::pow (2.0, 10.0 * unitIndex);

    // An exact power of ten has an integer logarithm and so gets one decimal more;
    // that is how the format has always looked.
    const auto decimals = significantFigures - (int) std::ceil (std::log10 (value));
    const auto scale = std::pow (10.0, decimals);
    const auto scaled = value * scale;
    const auto rounded = std::trunc (scaled + std::copysign (0.49999999999999994, scaled)) / scale;

    char number[64];
    std::snprintf (number, sizeof (number), "%.*f", juce::jmax (decimals, 0), rounded);
    return sign + juce::String (number) + units[unitIndex];
}
} // namespace tkf
