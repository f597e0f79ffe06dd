#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tkftest
{
/** Paints a component (and its children) into a fresh ARGB image of its size, cleared
    to the given colour first. Needs no display. */
juce::Image renderComponent (juce::Component&, juce::Colour background = juce::Colours::transparentBlack);

/** Runs a paint routine over a fresh ARGB image of the given size, cleared to the colour. */
juce::Image renderWith (int width, int height, const std::function<void (juce::Graphics&)>& paint,
                        juce::Colour background = juce::Colours::transparentBlack);

/** True when the two colours differ by at most the tolerance in every channel. */
bool coloursMatch (juce::Colour a, juce::Colour b, int tolerance = 2);

/** The number of pixels in the area whose colour matches the given one. */
int countPixels (const juce::Image&, juce::Rectangle<int> area, juce::Colour, int tolerance = 2);

/** The number of distinct ARGB values in the area. */
int countDistinctColours (const juce::Image&, juce::Rectangle<int> area);

/** The smallest rectangle holding every pixel that does not match the colour (empty when none). */
juce::Rectangle<int> extentOfPixelsOtherThan (const juce::Image&, juce::Colour, int tolerance = 2);
} // namespace tkftest
