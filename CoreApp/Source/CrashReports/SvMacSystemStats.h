#pragma once

#include <juce_core/juce_core.h>

/** The hardware and display descriptions added to a crash report when it is sent. */
class SvMacSystemStats
{
public:
    /** A line feed, 22 hyphens, a line feed, the description of "Hardware" or "Displays",
        then 22 hyphens. Every command it runs is bounded by commandTimeLimitMs and killed
        after; what it printed so far is kept. */
    static juce::String getData (const juce::String& type);

    static constexpr int commandTimeLimitMs = 10000;

    /** Runs a program (looked up on PATH, no shell) and returns its standard output and
        standard error, ended after timeLimitMs. Empty when it cannot start. */
    static juce::String runBounded (const juce::StringArray& command, int timeLimitMs);
};
