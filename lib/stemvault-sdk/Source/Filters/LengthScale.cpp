/*
 * Maps slider positions to seconds and back by bending a logarithmic scale with a power curve.
 */
#include "Filters/LengthScale.h"

#include <algorithm>
#include <cmath>

namespace svsdk
{
namespace
{
// The slider's shape exponent; its inverse, 1.5, undoes it.
constexpr float lengthShape = 0.6666667f;
} // namespace

float length01ToSeconds (float start, float end, float position)
{
    const auto x = std::clamp (position, 0.0f, 1.0f);
    // For 0.06 to 60, position 0.5 gives about 4.7 seconds.
    return start * std::exp (std::log (end / start) * std::pow (x, lengthShape));
}

float lengthSecondsTo01 (float start, float end, float seconds)
{
    // Keeps the logarithm from going negative, since a negative base to the power 1.5 is NaN.
    const auto v = std::clamp (seconds, start, end);
    return std::pow (std::log (v / start) / std::log (end / start), 1.5f);
}
} // namespace svsdk
