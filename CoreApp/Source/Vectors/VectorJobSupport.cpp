/*
 * Gives the vector jobs their number texts, their error handling and their shutdown wait. A job
 * body run by runGuarded can call decode, which turns whatever the loader throws into a
 * DecodeError; runGuarded then words that failure differently from one in the analysis. The fail
 * callback receives the finished text.
 */
#include "VectorJobSupport.h"

#include "Logging/CoreLogger.h"

#include <cmath>
#include <iterator>
#include <iomanip>
#include <locale>
#include <sstream>

namespace vectorjobs
{
juce::String fixed (double value, int decimals)
{
    std::ostringstream out;
    // Without the classic locale, a global locale could put in a decimal comma or group digits,
    // and the same number would give different texts.
    out.imbue (std::locale::classic());
    out << std::fixed << std::setprecision (decimals) << value;
    return out.str();
}

juce::String plain (double value)
{
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out << value;
    return out.str();
}

juce::String roundedMs (double milliseconds)
{
    // llround takes halves away from zero, so 2.5 gives "3" and -2.5 gives "-3".
    return juce::String ((juce::int64) std::llround (milliseconds));
}

juce::String phaseText (Phase phase)
{
    // Indexed by the phase's stable number; none has no name of its own.
    static const char* const names[] = {"unknown", "analysing", "done", "failed"};
    // The range check covers numbers with no entry in the table: 4 or -1 gives "unknown" instead
    // of reading outside it.
    const auto index = (int) phase;
    return index >= 0 && index < (int) std::size (names) ? names[index] : "unknown";
}

namespace
{
juce::String textOf (const std::exception& error)
{
    const juce::String text (error.what());
    return text.isNotEmpty() ? text : juce::String ("unknown error");
}
} // namespace

AudioFileLoader::Loaded decode (AudioFileLoader& loader, const juce::File& file)
{
    try
    {
        return loader.load (file);
    }
    catch (const std::exception& error)
    {
        throw DecodeError (textOf (error).toStdString());
    }
    catch (...)
    {
        throw DecodeError ("unknown error");
    }
}

void runGuarded (const std::function<void()>& body, const std::function<void (const juce::String&)>& fail)
{
    // DecodeError derives from std::exception, so its handler must stay first; below the general
    // one it would never run, and decode failures would read "Analysis failed".
    try
    {
        body();
    }
    catch (const DecodeError& error)
    {
        fail ("Decode failed: " + textOf (error));
    }
    catch (const std::exception& error)
    {
        fail ("Analysis failed: " + textOf (error));
    }
    catch (...)
    {
        fail ("Analysis failed: unknown error");
    }
}

void stopPool (juce::ThreadPool& pool, int warningDelayMs, const juce::String& warning)
{
    // A running job is told to stop but runs to its end.
    if (pool.removeAllJobs (true, warningDelayMs))
        return;
    SV_CORE_LOG (warn, warning);
    // removeAllJobs returns false when its wait times out, so this repeats in waits of up to a
    // second while the warning is logged just once.
    while (! pool.removeAllJobs (true, 1000))
    {
    }
}
} // namespace vectorjobs
