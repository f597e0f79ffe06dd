#pragma once

namespace svsdk
{
/** The scale of the length sliders: logarithmic, with the lower part of the slider stretched so
    that short sounds get more room. Both ends are above 0.
    @see lengthSecondsTo01 */
float length01ToSeconds (float start, float end, float position);

/** The inverse of length01ToSeconds: seconds outside start..end give 0 or 1. */
float lengthSecondsTo01 (float start, float end, float seconds);
} // namespace svsdk
