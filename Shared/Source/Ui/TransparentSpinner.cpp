/*
 * Animates a ring by turning a fixed drawing. Each timer tick advances the angle, stores the
 * matching rotation about the component's centre and asks for a repaint, and painting only applies
 * what was stored. The static functions draw the same ring for callers that keep their own angle.
 */
#include "TransparentSpinner.h"

TransparentSpinner::TransparentSpinner (juce::Colour spinnerColour) : colour (spinnerColour)
{
    startTimer (tickMs);
}

void TransparentSpinner::timerCallback()
{
    if (! isVisible())
        return;
    // Keeps the angle small, so that float precision never runs out in a long wait.
    if (angle > 0.0f)
        angle -= juce::MathConstants<float>::twoPi;
    // From 0 the first tick gives 0.1, the second 0.1 - 6.283 + 0.1 = -6.083, and the angle then
    // climbs back towards 0.
    angle += step;
    rotation = juce::AffineTransform::rotation (angle, (float) getWidth() * 0.5f, (float) getHeight() * 0.5f);
    repaint();
}

void TransparentSpinner::paint (juce::Graphics& g)
{
    sharedPaintSpinner (g, getLocalBounds().toFloat(), rotation, colour);
}

void TransparentSpinner::drawSpinner (juce::Graphics& g, juce::Rectangle<float> area, float angle, juce::Colour colour)
{
    sharedPaintSpinner (g, area, juce::AffineTransform::rotation (angle, area.getCentreX(), area.getCentreY()), colour);
}

void TransparentSpinner::sharedPaintSpinner (juce::Graphics& g, juce::Rectangle<float> area,
                                             const juce::AffineTransform& transform, juce::Colour colour)
{
    // Restores the context on return, so the rotation does not reach what the caller draws next.
    const juce::Graphics::ScopedSaveState state (g);
    g.addTransform (transform);
    // The gradient is vertical and the whole drawing turns, so the bright end goes round.
    g.setGradientFill (juce::ColourGradient (colour.withMultipliedBrightness (1.5f), area.getX(), area.getY(),
                                             colour.withAlpha (0.1f), area.getX(), area.getBottom(), false));

    // A width of 40 gives a stroke of 5 and a radius of 15: the outer edge lies at 17.5, inside
    // the half width of 20.
    const auto thickness = getThickness (area.getWidth());
    const auto radius = getRadius (area.getWidth());
    juce::Path ring;
    ring.addCentredArc (area.getCentreX(), area.getCentreY(), radius, radius, 0.0f, 0.0f,
                        juce::MathConstants<float>::twoPi, true);
    juce::Path outline;
    juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::butt)
        .createStrokedPath (outline, ring, {}, 1.0f);
    g.fillPath (outline);
}
