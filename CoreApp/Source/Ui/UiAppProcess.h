#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The platform's part of starting the user-interface application: where a platform puts
    it and how a program is started without the core waiting for it. UiAppLocator is the
    only caller. Any thread. */
namespace UiAppProcess
{
/** Reads one environment variable; empty when it is unset. */
using EnvironmentLookup = std::function<juce::String (const juce::String& name)>;

/** Where the application is on this platform, given the running core's executable. */
juce::File locate (const juce::File& coreExecutable, const EnvironmentLookup& environment);

/** Whether the file is a program that can be started: an executable regular file. */
bool isStartable (const juce::File& program);

/** Starts the program detached from the core, with the argument as its one argument (none
    when the argument is empty). The text is handed over as it is: no shell ever reads it.
    The core never waits for the program, and the program's end leaves no zombie.
    @returns ok once the program runs, or why it could not be started. */
juce::Result start (const juce::File& program, const juce::String& argument);
} // namespace UiAppProcess
