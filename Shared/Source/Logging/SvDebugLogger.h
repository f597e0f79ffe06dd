#pragma once

#include "SvLogger.h"

#include <memory>

class TFileLogger;

/** A named debug log, <logs folder>/<name without blanks>.log, written only when the
    setting "debug_logging" was on when the logger was created. Warnings and errors also
    go to the structured log, whatever the setting. Any thread. */
class SvDebugLogger : public SvLogger
{
public:
    explicit SvDebugLogger (const juce::String& name);
    /** @param flag kept for callers of the old interface; not used. */
    SvDebugLogger (const juce::String& name, bool flag);
    ~SvDebugLogger() override;

    void debug (const juce::String& text) override;
    void warn (const juce::String& text) override;
    void error (const juce::String& text) override;
    void log (const SvError& report) override;

    /** Whether this logger writes its file. */
    bool isActive() const noexcept { return fileLogger != nullptr; }

private:
    std::unique_ptr<TFileLogger> fileLogger;
    juce::String name;
    bool flag = false;
};
