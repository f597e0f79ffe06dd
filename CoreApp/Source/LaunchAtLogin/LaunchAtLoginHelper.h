#pragma once

#include <juce_core/juce_core.h>

/** Starts the core at login, following the setting "start_core_at_login": the per-user
    launch-agent property list ~/Library/LaunchAgents/com.harrowlight.StemvaultCore.plist
    and, beside it, the desktop's own login item (LoginItem). Only a change of the setting
    calls setEnabled; the core neither writes nor checks the files at start.
    Static functions; message thread. */
class LaunchAtLoginHelper
{
public:
    static juce::File getLaunchAgentFile();

    /** True when the property list exists. */
    static bool isEnabled();

    /** Writes (true) or deletes (false) the property list and the login item for the
        running executable. A failure of either is reported; the other is still done. */
    [[nodiscard]] static juce::Result setEnabled (bool enabled);
    [[nodiscard]] static juce::Result setEnabled (bool enabled, const juce::File& executable);

    /** The property list's text: CR LF after every line; the path is XML-escaped. */
    static juce::String makeLaunchAgentText (const juce::File& executable);
};
