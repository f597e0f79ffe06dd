#pragma once

#include "UiAppLauncher.h"
#include "UiAppProcess.h"

/** Finds the product's user-interface application and starts it. It keeps nothing between
    calls: the application is looked for again on every launch. The URL receiver, the core
    local API and the menu-bar item launch through it, from the message thread or a request
    thread. @see UiAppProcess */
class UiAppLocator
{
public:
    /** The application: on Linux the program SV_UI_APP names (an absolute path), else the
        program "stemvault" beside the core's executable, else "/usr/bin/stemvault". */
    static juce::File resolve();
    /** resolve for a given core executable and environment. */
    static juce::File resolve (const juce::File& coreExecutable, const UiAppProcess::EnvironmentLookup& environment);

    /** Starts the application with the argument as its one argument, none when it is empty.
        A missing application or a refused start is logged as a warning.
        @returns true when the start was accepted. */
    static bool launch (const juce::String& argument);
};

/** The service container's launcher: launches through UiAppLocator. */
class LocatedUiAppLauncher final : public UiAppLauncher
{
public:
    bool launch (const juce::String& argument) override { return UiAppLocator::launch (argument); }
};
