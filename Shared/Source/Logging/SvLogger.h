#pragma once

#include <juce_core/juce_core.h>

class SvError;

/** The small logger interface that components take, so that tests and request handlers
    can supply their own. Implementations may be called from any thread. */
class SvLogger
{
public:
    virtual ~SvLogger() = default;
    virtual void debug (const juce::String& text) = 0;
    virtual void warn (const juce::String& text) = 0;
    virtual void error (const juce::String& text) = 0;
    virtual void log (const SvError& report) = 0;
};
