#pragma once

#include "Logging/SvLogger.h"

/** The logger a plug-in route handler gets for one request: every line begins with the
    request's four hexadecimal digits and ": ", so the lines of concurrent requests can be
    told apart. Lives on the dispatch's stack; the target outlives it. */
class ApiLogger : public SvLogger
{
public:
    ApiLogger (const juce::String& requestId, SvLogger& target);

    void debug (const juce::String& text) override;
    void warn (const juce::String& text) override;
    void error (const juce::String& text) override;
    /** The report's text form, as a debug line. */
    void log (const SvError& report) override;

    const juce::String& getRequestId() const noexcept { return requestId; }

    /** Four lower-case hexadecimal digits from a 16-bit random number. */
    static juce::String makeRequestId();

private:
    const juce::String requestId;
    SvLogger& target;
};
