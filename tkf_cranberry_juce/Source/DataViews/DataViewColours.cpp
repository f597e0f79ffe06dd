/*
 * Falls back to the theme when neither component nor look-and-feel specifies the id; ids other
 * than the foreground's give the darker colour.
 */
#include "DataViewColours.h"

#include "LookAndFeel/Theme.h"

namespace tkf
{
juce::Colour findDataViewColour (const juce::Component& component, int colourId)
{
    if (component.isColourSpecified (colourId) || component.getLookAndFeel().isColourSpecified (colourId))
        return component.findColour (colourId);
    return colourId == dataViewForegroundColourId ? Theme::fgNormal : Theme::bgDarker;
}
} // namespace tkf
