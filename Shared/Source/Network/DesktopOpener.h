#pragma once

#include <juce_core/juce_core.h>

namespace Sv
{
/** Opens a URL or document with the desktop's default handler. The text reaches the opener
    as one argument, never through a shell. Returns once the opener has started, without
    waiting for it: false only when no opener could be started. */
bool openWithDesktopOpener (const juce::String& text);
} // namespace Sv
