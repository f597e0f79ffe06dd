#pragma once

#include <juce_core/juce_core.h>

/** The core's command line as the framework hands it over: one text, the arguments joined by
    blanks, an argument with a blank in it quoted. Options are matched as whole arguments,
    so a product URL or a dropped file whose path merely contains "--test" or "--child"
    never selects a process role. */
class CoreCommandLine
{
public:
    explicit CoreCommandLine (const juce::String& commandLine);

    /** Whether one whole argument equals the option, case-sensitively. */
    bool has (const juce::String& option) const;

    /** The rest of the first argument that begins with the prefix (such as "--suite="), cut
        at the first blank and without a quote at either end; empty when there is none. */
    juce::String getValueOf (const juce::String& prefix) const;

    /** The arguments; a quoted argument keeps its quotes. */
    const juce::StringArray& getArguments() const noexcept { return arguments; }

private:
    juce::StringArray arguments;
};
