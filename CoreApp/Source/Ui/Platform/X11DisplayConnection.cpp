// The framework's window system is declared only with its X headers, which no other source
// of the core may see (Xlib's macros clash with common names): this file is compiled alone,
// without the shared precompiled header.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "Ui/DisplayConnection.h"

#include "Logging/CoreLogger.h"
#include "Ui/SvDisplayPresence.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace DisplayConnection
{
namespace
{
// A name Xlib cannot parse (it has no ':'): XOpenDisplay fails without connecting anywhere.
constexpr const char* noDisplayName = "none";

std::atomic<bool> lost{false};
std::string displayName; // written by open() before any connection exists
std::function<void()> lostCallback;

void goOnHeadless()
{
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
        if (auto* display = windowSystem->getDisplay())
            juce::LinuxEventLoop::unregisterFdCallback (XConnectionNumber (display)); // it would poll a dead socket
    if (lostCallback)
        lostCallback();
}

/** Xlib's handler for a broken connection, on the thread whose call met the break. Xlib
    marks the connection broken first; returning hands over to the exit handler. */
int connectionBroken (::Display* display)
{
    const auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    const bool frameworks = windowSystem != nullptr && windowSystem->getDisplay() == display;
    if (frameworks && ! lost.exchange (true))
    {
        Sv::noteDisplayGone();
        SV_CORE_LOG (warn, "DisplayConnection: the X display " + juce::String (displayName) +
                               " went away; the core goes on headless");
        juce::MessageManager::callAsync (goOnHeadless);
    }
    return 0;
}

/** Instead of exit(1): the connection stays marked broken and every later call on it returns. */
void goOn (::Display*, void*) {}

/** Makes the framework's window system with DISPLAY naming no display, then puts DISPLAY back. */
void makeWindowSystemWithoutDisplay()
{
    const char* given = std::getenv ("DISPLAY");
    const std::string previous = given != nullptr ? given : "";
    ::setenv ("DISPLAY", noDisplayName, 1);
    juce::XWindowSystem::getInstance();
    if (given != nullptr)
        ::setenv ("DISPLAY", previous.c_str(), 1);
    else
        ::unsetenv ("DISPLAY");
}
} // namespace

void open (bool allowed)
{
    // Only now, with no thread started yet, may the environment be changed.
    const char* given = std::getenv ("DISPLAY");
    displayName = given != nullptr ? given : "";
    const bool silent = allowed && ! displayName.empty() && staysSilent (displayName, answerTimeoutMs);
    if (silent)
    {
        lost = true; // nothing else of the core connects to it either
        // Logged once the logger exists, when the message loop runs.
        juce::MessageManager::callAsync (
            []
            {
                SV_CORE_LOG (warn, "DisplayConnection: the X display " + juce::String (displayName) +
                                       " did not answer within " + juce::String (answerTimeoutMs / 1000) +
                                       " s; the core runs headless");
            });
    }
    if (! allowed || displayName.empty() || silent)
    {
        makeWindowSystemWithoutDisplay();
        Sv::noteDisplayGone();
    }
    else
    {
        // The framework installs its own handlers as it opens the display; ours come after.
        juce::XWindowSystem::getInstance();
    }

    XSetIOErrorHandler (connectionBroken);
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
        if (auto* display = windowSystem->getDisplay())
            surviveBreak (display);
}

void surviveBreak (void* xDisplay)
{
    if (xDisplay != nullptr)
        XSetIOErrorExitHandler (static_cast<::Display*> (xDisplay), goOn, nullptr);
}

void onLost (std::function<void()> callback)
{
    lostCallback = std::move (callback);
}

bool isLost()
{
    return lost.load();
}
} // namespace DisplayConnection
