#pragma once

#include <juce_graphics/juce_graphics.h>

/** The icon typefaces of the "Pro" weights of Font Awesome 5.

    The commercial Pro font is not available to this build: all three weights are made from
    the free Font Awesome font (Debian fonts-font-awesome), embedded once at build time. Each
    getter makes its typeface on its first call (all three at once, thread-safely) and keeps it
    until the process exits. Any thread.
*/
namespace fontawesomepro
{
juce::ReferenceCountedObjectPtr<juce::Typeface> getTypeface();        ///< solid, weight 900
juce::ReferenceCountedObjectPtr<juce::Typeface> getLightTypeface();   ///< light, weight 300
juce::ReferenceCountedObjectPtr<juce::Typeface> getRegularTypeface(); ///< regular, weight 400
} // namespace fontawesomepro
