#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace tkftest
{
/** A graphics context that draws nothing and keeps a list of the drawing calls it gets,
    with their geometry already moved by the current transform, so that a test can check
    exactly what a paint routine drew (tick lines, paths, gradients, layers, glyphs). */
class RecordingContext : public juce::LowLevelGraphicsContext
{
public:
    enum class Kind
    {
        fillRect,
        fillPath,
        drawImage,
        drawLine,
        glyph,
        beginLayer,
        endLayer
    };

    struct Call
    {
        Kind kind;
        juce::Rectangle<float> bounds; ///< in the context's own coordinates
        juce::FillType fill;
        float opacity = 1.0f; ///< the opacity set for the call (for layers: the layer's)
        juce::Path path;      ///< fillPath only, transformed
        juce::Image image;    ///< drawImage only
        int glyph = 0;        ///< glyph only
        juce::Font font;      ///< glyph only

        juce::Colour colour() const { return fill.colour.withMultipliedAlpha (opacity); }
    };

    explicit RecordingContext (juce::Rectangle<int> clip = {0, 0, 4096, 4096});

    std::vector<Call> calls;

    /** The calls of one kind, in order. */
    std::vector<Call> callsOf (Kind) const;

    bool isVectorDevice() const override { return false; }
    void setOrigin (juce::Point<int>) override;
    void addTransform (const juce::AffineTransform&) override;
    float getPhysicalPixelScaleFactor() override { return 1.0f; }
    bool clipToRectangle (const juce::Rectangle<int>&) override;
    bool clipToRectangleList (const juce::RectangleList<int>&) override { return true; }
    void excludeClipRectangle (const juce::Rectangle<int>&) override {}
    void clipToPath (const juce::Path&, const juce::AffineTransform&) override {}
    void clipToImageAlpha (const juce::Image&, const juce::AffineTransform&) override {}
    bool clipRegionIntersects (const juce::Rectangle<int>&) override { return true; }
    juce::Rectangle<int> getClipBounds() const override;
    bool isClipEmpty() const override { return false; }
    void saveState() override;
    void restoreState() override;
    void beginTransparencyLayer (float opacity) override;
    void endTransparencyLayer() override;
    void setFill (const juce::FillType&) override;
    void setOpacity (float) override;
    void setInterpolationQuality (juce::Graphics::ResamplingQuality) override {}
    void fillRect (const juce::Rectangle<int>&, bool) override;
    void fillRect (const juce::Rectangle<float>&) override;
    void fillRectList (const juce::RectangleList<float>&) override;
    void fillPath (const juce::Path&, const juce::AffineTransform&) override;
    void drawImage (const juce::Image&, const juce::AffineTransform&) override;
    void drawLine (const juce::Line<float>&) override;
    void setFont (const juce::Font&) override;
    const juce::Font& getFont() override;
    void drawGlyph (int glyphNumber, const juce::AffineTransform&) override;

private:
    struct State
    {
        juce::AffineTransform transform;
        juce::FillType fill;
        float opacity = 1.0f;
        juce::Font font;
        juce::Rectangle<int> clip;
    };

    Call makeCall (Kind, juce::Rectangle<float> bounds) const;

    State state;
    std::vector<State> stack;
};
} // namespace tkftest
