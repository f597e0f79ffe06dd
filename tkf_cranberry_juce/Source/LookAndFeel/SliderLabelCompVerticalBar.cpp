/*
 * Swaps a label's text and outline colours on mouse enter and exit, reading the shared Theme
 * colours at each event.
 */
#include "LookAndFeel/SliderLabelCompVerticalBar.h"

#include "LookAndFeel/Theme.h"

namespace tkf
{
SliderLabelCompVerticalBar::SliderLabelCompVerticalBar() : juce::Label ({}, {}) {}

void SliderLabelCompVerticalBar::mouseEnter (const juce::MouseEvent&)
{
    setColour (textColourId, Theme::fgNormal.withMultipliedBrightness (1.1f));
    setColour (outlineColourId, Theme::fgNormal);
    repaint();
}

void SliderLabelCompVerticalBar::mouseExit (const juce::MouseEvent&)
{
    setColour (textColourId, Theme::fgNormal.withMultipliedBrightness (0.9f));
    // An outline in the background colour vanishes against a backdrop of that colour.
    setColour (outlineColourId, Theme::bg);
    repaint();
}
} // namespace tkf
