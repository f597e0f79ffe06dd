#pragma once

#include <algorithm>
#include <cmath>

namespace tkf
{
/** Maps a slider position 0..1 onto start..end on a logarithmic scale (start and end above 0).
    Positions outside 0..1 are held to the ends. */
template <typename NumberType>
NumberType logParameter01ToAbs (NumberType start, NumberType end, NumberType position)
{
    const auto x = std::clamp (position, NumberType (0), NumberType (1));
    return start * std::exp (std::log (end / start) * x);
}

/** The inverse of logParameter01ToAbs: values outside start..end give 0 or 1. */
template <typename NumberType>
NumberType logParameterAbsTo01 (NumberType start, NumberType end, NumberType value)
{
    const auto v = std::clamp (value, start, end);
    return std::log (v / start) / std::log (end / start);
}
} // namespace tkf
