#pragma once

#include <juce_core/juce_core.h>

namespace tkf::detail
{
/** Finds or creates a folder that only the current user can enter, below
    $XDG_RUNTIME_DIR/tkf-ipc, or /tmp/tkf-ipc-<uid> when that variable names no folder.
    Every level that this function creates or passes must be a real folder (not a link)
    owned by the user; group and other access is removed. Any thread. */
[[nodiscard]] juce::Result getUserRuntimeFolder (const juce::String& relativePath, juce::File& folder);

/** The system's text for an errno value. */
juce::String describeError (int errorNumber);

/** A file-name-safe, collision-resistant form of any text: a readable prefix and a hash. */
juce::String makeRuntimeFileName (const juce::String& text);
} // namespace tkf::detail
