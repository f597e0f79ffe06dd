#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tkf
{
/** The colour ids every data view reads through the framework's colour look-up. */
enum DataViewColourIds
{
    dataViewBackgroundColourId = 0x2d10000,
    dataViewForegroundColourId = 0x2d10001
};

/** The component's colour for a data view colour id: the one set on the component or its
    look-and-feel, else the theme's (a plain look-and-feel knows nothing of these ids). */
juce::Colour findDataViewColour (const juce::Component&, int colourId);
} // namespace tkf
