/*
 * Paints an owned drawable and repaints when it is changed through this class; changes made
 * through getDrawable() need a repaint by the caller.
 */
#include "Utilities/BasicImageComponent.h"

namespace tkf
{
BasicImageComponent::BasicImageComponent (std::unique_ptr<juce::Drawable> d) : drawable (std::move (d)) {}

void BasicImageComponent::setDrawable (std::unique_ptr<juce::Drawable> d)
{
    // Destroys the old drawable, so pointers obtained earlier from getDrawable() become invalid.
    drawable = std::move (d);
    repaint();
}

void BasicImageComponent::replaceColour (const juce::Colour& from, const juce::Colour& to)
{
    if (drawable != nullptr)
    {
        drawable->replaceColour (from, to);
        repaint();
    }
}

void BasicImageComponent::paint (juce::Graphics& g)
{
    if (drawable != nullptr)
        drawable->drawWithin (g, getLocalBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
}
} // namespace tkf
