#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A ring that turns while something is in progress: one end bright, fading to nearly
    transparent at the other. It turns 0.1 radian every 30 ms while visible; hidden, it keeps
    its timer but neither moves nor repaints. Message thread. */
class TransparentSpinner : public juce::Component, private juce::Timer
{
public:
    static constexpr int tickMs = 30;
    static constexpr float step = 0.1f;

    explicit TransparentSpinner (juce::Colour colour);

    void paint (juce::Graphics& g) override;
    void resized() override {}
    /** One tick of the animation; public so that the turn can be followed without waiting. */
    void timerCallback() override;

    /** The current angle in radians, within (-2 pi, 0.1]. */
    float getAngle() const noexcept { return angle; }

    /** Draws the ring in the area, turned by the transform. */
    static void sharedPaintSpinner (juce::Graphics& g, juce::Rectangle<float> area,
                                    const juce::AffineTransform& transform, juce::Colour colour);
    /** Draws the ring turned by the angle about the area's centre, without a component. */
    static void drawSpinner (juce::Graphics& g, juce::Rectangle<float> area, float angle, juce::Colour colour);

    /** The ring's stroke: 5 for areas wider than 30, else 3. */
    static float getThickness (float width) noexcept { return width > 30.0f ? 5.0f : 3.0f; }
    /** The radius of the ring's centre line. */
    static float getRadius (float width) noexcept { return (width - 2.0f * getThickness (width)) * 0.5f; }

private:
    const juce::Colour colour;
    float angle = 0.0f;
    juce::AffineTransform rotation;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransparentSpinner)
};
