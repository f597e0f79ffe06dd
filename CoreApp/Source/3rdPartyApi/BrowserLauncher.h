#pragma once

#include <juce_core/juce_core.h>

/** Opens an address in the user's default web browser; fails with a message when the
    system has no way to. The address is passed as one argument, never through a shell.
    Any thread. */
namespace BrowserLauncher
{
[[nodiscard]] juce::Result openInDefaultBrowser (const juce::String& url);
}
