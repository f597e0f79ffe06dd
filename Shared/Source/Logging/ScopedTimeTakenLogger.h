#pragma once

#include <juce_core/juce_core.h>

class SvDebugLogger;

/** Times a scope and reports slow or failed work to the structured log at INFO:
    "<name> failed" with "duration_ms" and the failure text when marked failed, otherwise
    "<name> completed" with "duration_ms" and the attached fields when the scope took longer
    than the threshold; nothing within the threshold. With a debug logger the report also
    goes to that logger. Lives on the stack of one thread. */
class ScopedTimeTakenLogger
{
public:
    ScopedTimeTakenLogger (const juce::String& name, int thresholdMs, SvDebugLogger* debugLogger = nullptr);
    ~ScopedTimeTakenLogger();

    /** Reports the scope as failed, with this text, however long it took. */
    void markFailed (const juce::String& failureMessage);

    /** A key/value pair for the "completed" report. */
    void addField (const juce::String& key, const juce::String& value);

    double getElapsedMs() const;

private:
    const juce::String name;
    const int thresholdMs;
    SvDebugLogger* const debugLogger;
    bool failed = false;
    juce::String failureMessage;
    juce::StringPairArray fields;
    const double startMs;

    JUCE_DECLARE_NON_COPYABLE (ScopedTimeTakenLogger)
};
