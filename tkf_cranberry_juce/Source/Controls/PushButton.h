#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tkf
{
/** The kit's hardware-style button: a bevelled body of one of eight outlines, an optional
    indicator light (dot, bar or lit text) that glows while the button is on and can blink,
    and a label that wraps onto two lines at its first space.

    Paths, bounds, gradients and fills are built by resized() only, so a change of shape,
    light style, colours or blink takes effect at the next resize; painting a sized button
    builds nothing and allocates nothing of its own. The blink timer runs while blink was on at the last resize. Message
    thread only.
*/
class PushButton : public juce::Button, private juce::Timer
{
public:
    /** Outlines; any other value gives an empty outline. */
    enum Shape
    {
        rectangle = 0,
        roundedRectangle,
        triangleLeft,
        triangleRight,
        tagLeft,
        tagRight,
        curvedTagLeft,
        curvedTagRight
    };

    /** Indicator lights. */
    enum LightStyle
    {
        noLight = 0,
        dotLight,
        barLight,
        litText
    };

    explicit PushButton (const juce::String& name = {});
    ~PushButton() override;

    void setOverTextColour (juce::Colour c) { overTextColour = c; }
    void setTextColour (juce::Colour c) { textColour = c; }
    void setOutlineColour (juce::Colour c) { outlineColour = c; }
    void setBodyColour (juce::Colour c) { bodyColour = c; }
    void setLightColour (juce::Colour c) { lightColour = c; }
    void setShape (int s) { shape = s; }
    void setLabelFont (const juce::Font& f) { font = f; }
    void setLightStyle (int s) { lightStyle = s; }
    void setBlink (bool b) { blink = b; }
    /** Lights the button whatever its toggle state (a light style other than none is needed). */
    void setLightForcedOn (bool);

    int getShape() const noexcept { return shape; }
    int getLightStyle() const noexcept { return lightStyle; }
    bool isBlinking() const noexcept { return blink; }
    bool isLightForcedOn() const noexcept { return lightForcedOn; }
    int getBlinkCounter() const noexcept { return blinkCounter; }
    bool isBlinkTimerRunning() const noexcept { return isTimerRunning(); }
    int getBlinkTimerInterval() const noexcept { return getTimerInterval(); }
    const juce::Font& getLabelFont() const noexcept { return font; }

    const juce::Path& getOutlinePath() const noexcept { return outlinePath; }
    const juce::Path& getInnerPath() const noexcept { return innerPath; }
    const juce::Path& getFacePath() const noexcept { return facePath; }
    const juce::Path& getLightPath() const noexcept { return lightPath; }
    juce::Rectangle<float> getShapeBounds() const noexcept { return shapeBounds; }
    juce::Rectangle<float> getContentBounds() const noexcept { return contentBounds; }

    /** The outline of a shape over the bounds, before its corners are rounded. */
    static juce::Path createShapeOutline (int shape, juce::Rectangle<float> bounds);

    void resized() override;
    void paintButton (juce::Graphics&, bool isMouseOver, bool isDown) override;
    /** Draws the label in the current colour: one line, or two split at the first space. */
    virtual void paintButtonContent (juce::Graphics&, const juce::Rectangle<float>& area);
    void paintBackground (juce::Graphics&, bool isDown);

    /** Advances the blink counter and repaints (the timer's tick; public for tests). */
    void timerCallback() override;

private:
    bool isLit() const;
    void buildFills();

    juce::Colour overTextColour;
    juce::Colour textColour;
    juce::Colour outlineColour{0xff000000};
    juce::Colour bodyColour{0xff3a3a3a};
    juce::Colour lightColour;
    int shape = roundedRectangle;
    juce::Font font;
    int lightStyle = noLight;
    bool blink = false;
    juce::Path lightPath;
    juce::Path outlinePath, facePath, innerPath;
    juce::Rectangle<float> shapeBounds, contentBounds;
    juce::ColourGradient lightGradient, darkGradient;
    // Fills built with the paths, so that a paint makes no gradient or stroke of its own.
    juce::FillType lightFill, darkFill, faceFill, glowFill;
    juce::Path outlineStroke;
    float aspectRatio = 1.0f;
    int blinkCounter = 0;
    bool lightForcedOn = false;

    struct LabelLayout
    {
        juce::String text;
        juce::Rectangle<float> area;
        juce::Font font;
        juce::GlyphArrangement glyphs;
    };
    LabelLayout labelLayout;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PushButton)
};
} // namespace tkf
