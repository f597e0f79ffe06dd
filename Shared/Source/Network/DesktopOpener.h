#pragma once

#include <juce_core/juce_core.h>

namespace Sv
{
/** Opens a URL or document with the desktop's default handler. The text reaches the opener
    as one argument, never through a shell. False when no opener exists or it fails. */
bool openWithDesktopOpener (const juce::String& text);
} // namespace Sv
