#pragma once

#include "Processes/ChildProcessRunner.h"
#include "SvTestHelpers.h"
#include "Ui/DesktopProbe.h"

#include <juce_graphics/juce_graphics.h>

namespace svtest
{
/** The X display the test runs on (scripts/with-xvfb's), which the tools it starts are given. */
inline juce::String testDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
}

/** Runs a command on the test's display to its end (at most 10 s) and gives its standard
    output; empty on failure. */
inline juce::String runTool (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (withDisplay (command, testDisplay()), juce::ChildProcess::wantStdOut))
        return {};
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (10000);
    return output;
}

/** "Absolute upper-left X/Y" and size of an X window, from xwininfo. */
inline juce::Rectangle<int> screenBoundsOfWindow (juce::uint64 windowId)
{
    const auto info = runTool ({"xwininfo", "-id", juce::String (windowId)});
    const auto value = [&info] (const char* label)
    { return info.fromFirstOccurrenceOf (label, false, false).upToFirstOccurrenceOf ("\n", false, false).trim().getIntValue(); };
    return {value ("Absolute upper-left X:"), value ("Absolute upper-left Y:"), value ("Width:"), value ("Height:")};
}

/** trayer, the stand-alone system tray, on the test's display: a 120 x 44 panel at the top
    right that takes tray icons. Stopped with the object. */
class TrayHost
{
public:
    /** Empty when trayer and xdotool are installed, else what is missing. */
    static juce::String whyUnavailable()
    {
        for (const auto* tool : {"trayer", "xdotool", "xwininfo"})
            if (runTool ({"sh", "-c", juce::String ("command -v ") + tool}).trim().isEmpty())
                return juce::String (tool) + " is not installed (see scripts/install-deps)";
        return {};
    }

    /** Starts trayer and waits until it owns the tray selection; started() says whether it did. */
    TrayHost()
    {
        if (! process.start (
                withDisplay ({"trayer",   "--edge",        "top",   "--align",           "right", "--widthtype",
                              "pixel",    "--width",       "120",   "--heighttype",      "pixel", "--height",
                              "44",       "--expand",      "false", "--transparent",     "false", "--tint",
                              "0xFFFFFF", "--SetDockType", "true",  "--SetPartialStrut", "false"},
                             testDisplay()),
                0))
            return;
        running = waitUntil ([] { return probeDesktop().systemTray; }, 10000);
    }

    ~TrayHost()
    {
        if (process.isRunning())
            process.kill();
    }

    bool started() const noexcept { return running; }

    /** The id of trayer's panel window, 0 when not found. */
    static juce::uint64 findPanelWindow()
    {
        const auto ids = juce::StringArray::fromLines (runTool ({"xdotool", "search", "--name", "^panel$"}).trim());
        return ids.isEmpty() ? 0 : (juce::uint64) ids[0].getLargeIntValue();
    }

private:
    juce::ChildProcess process;
    bool running = false;
};
} // namespace svtest

/** Skips the test without trayer or xdotool, but fails it in CI (CI=true), where they must be there. */
#define SV_REQUIRE_TRAY_HOST()                                                                                         \
    if (const auto svNoTrayHost = svtest::TrayHost::whyUnavailable(); svNoTrayHost.isNotEmpty())                      \
    {                                                                                                                  \
        if (juce::SystemStats::getEnvironmentVariable ("CI", {}) == "true")                                            \
            FAIL() << "no tray host in CI: " << svNoTrayHost;                                                          \
        else                                                                                                           \
            GTEST_SKIP() << "no tray host: " << svNoTrayHost;                                                          \
    }
