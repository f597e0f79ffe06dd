#pragma once

#include "Logging/SvError.h"
#include "Logging/SvLogger.h"

#include <mutex>

namespace svtest
{
/** A logger that keeps every line, prefixed by its level ("debug: ", "warn: ", "error: ",
    "report: "), for tests to look through. Safe to use from several threads. */
class RecordingLogger final : public SvLogger
{
public:
    void debug (juce::String const& text) override { add ("debug: " + text); }
    void warn (juce::String const& text) override { add ("warn: " + text); }
    void error (juce::String const& text) override { add ("error: " + text); }
    void log (SvError const& report) override { add ("report: " + report.toString()); }

    juce::StringArray getLines() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return lines;
    }

    /** True when some line starts with the given text (level prefix included). */
    bool hasLineStartingWith (const juce::String& start) const
    {
        for (const auto& line : getLines())
            if (line.startsWith (start))
                return true;
        return false;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        lines.clear();
    }

private:
    void add (const juce::String& line)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        lines.add (line);
    }

    mutable std::mutex mutex;
    juce::StringArray lines;
};
} // namespace svtest
