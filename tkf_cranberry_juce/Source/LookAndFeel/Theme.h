#pragma once

#include <juce_graphics/juce_graphics.h>

/** The few colours and sizes that the kit's look-and-feel, controls and data views share.

    The colours are written once by the module's initialisation (before any widget is made)
    and only read afterwards, on the message thread. The sizes are fixed.
*/
namespace tkf::Theme
{
extern juce::Colour fgBright;
extern juce::Colour fgNormal;
extern juce::Colour bg;
extern juce::Colour accent;
extern juce::Colour bgSelectedItem;
/** bg with its brightness multiplied by 0.7. */
extern juce::Colour bgDarker;

constexpr float standardLineWidth = 2.0f;
constexpr float standardListRowHeight = 14.0f;
} // namespace tkf::Theme
