#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace tkf
{
/** Moves the components as a group so that their vertical span (from the smaller of 0 and
    the highest top to the larger of 0 and the lowest bottom) is centred in the area; each
    keeps its x. Nothing moves for an empty list, an empty span, or an area shorter than the
    span. Message thread only. */
void centreComponentsVertically (std::vector<juce::Component*> components, const juce::Rectangle<int>& area);
} // namespace tkf
