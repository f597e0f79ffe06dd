#include "SvLogTime.h"

#include <cstdio>
#include <ctime>

namespace Sv
{
juce::String formatLogTime (juce::int64 millis)
{
    auto seconds = millis / 1000;
    auto milliseconds = (int) (millis % 1000);
    if (milliseconds < 0)
    {
        milliseconds += 1000;
        --seconds;
    }

    // localtime_r is the expensive part; the writer formats thousands of lines within the
    // same second, so the text up to the seconds is reused.
    thread_local juce::int64 cachedSecond = -1;
    thread_local char secondsText[80];
    thread_local char offsetText[40];
    if (seconds != cachedSecond)
    {
        const std::time_t t = (std::time_t) seconds;
        std::tm local{};
        ::localtime_r (&t, &local);
        std::snprintf (secondsText, sizeof (secondsText), "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        const long offset = local.tm_gmtoff;
        if (offset == 0)
            std::snprintf (offsetText, sizeof (offsetText), "Z");
        else
            std::snprintf (offsetText, sizeof (offsetText), "%c%02ld:%02ld", offset < 0 ? '-' : '+',
                           std::labs (offset) / 3600, (std::labs (offset) / 60) % 60);
        cachedSecond = seconds;
    }

    char text[128];
    std::snprintf (text, sizeof (text), "%s.%03d%s", secondsText, milliseconds, offsetText);
    return juce::String (text);
}
} // namespace Sv
