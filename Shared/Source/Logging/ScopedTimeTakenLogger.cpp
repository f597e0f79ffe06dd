/*
 * Takes the start time in the constructor and decides in the destructor whether to report, so
 * fields and the failure mark count only if set before the scope ends.
 */
#include "ScopedTimeTakenLogger.h"

#include "SvError.h"

ScopedTimeTakenLogger::ScopedTimeTakenLogger (const juce::String& scopeName, int threshold, SvDebugLogger* logger)
    : name (scopeName), thresholdMs (threshold), debugLogger (logger),
      startMs (juce::Time::getMillisecondCounterHiRes())
{
}

ScopedTimeTakenLogger::~ScopedTimeTakenLogger()
{
    const double elapsed = getElapsedMs();
    // Exactly the threshold is still silent: with 100, a run of 100.4 ms is reported, as duration
    // 100.
    if (! failed && elapsed <= thresholdMs)
        return;

    // The chained call returns a reference to a temporary, so `auto` has to copy it.
    auto report = SvError (name + (failed ? " failed" : " completed")).withDurationMs ((juce::int64) elapsed);
    if (failed)
        report.withAdditionalData (failureMessage);
    else if (fields.size() > 0)
        report.withStringArray (fields);

    if (debugLogger != nullptr)
        report.raise (*debugLogger);
    else
        report.raise();
}

void ScopedTimeTakenLogger::markFailed (const juce::String& message)
{
    failed = true;
    failureMessage = message;
}

void ScopedTimeTakenLogger::addField (const juce::String& key, const juce::String& value)
{
    fields.set (key, value);
}

double ScopedTimeTakenLogger::getElapsedMs() const
{
    return juce::Time::getMillisecondCounterHiRes() - startMs;
}
