#pragma once

#include "LookAndFeel/LookAndFeelTK.h"

#include <vector>

namespace tkf
{
class Knob;

/** The look-and-feel of one Knob: a shaded body with a cast shadow, highlight and lighting,
    a pointer, 21 dial markings and a value ring, flat or three-dimensional.

    Geometry and paths are rebuilt only when the painted size changes; the blurred drop
    shadows of the three-dimensional finish are cached as images by size (at 40 entries the
    5 oldest go). Owned by its knob; draws nothing for any other slider. Message thread only.
*/
class KnobLaf : public LookAndFeelTK
{
public:
    /** What knobResized() computes, kept between paints. */
    struct Geometry
    {
        float D = 0, L = 0, T = 0; ///< side, left and top of the knob square
        juce::Point<float> C;      ///< centre
        float u = 0;               ///< unit: D / 30
        float t = 0;               ///< outline thickness
        float pointerThickness = 0;
        float ringSpace = 0;
        juce::Rectangle<float> knobArea, ringBounds, bodyBounds;
        float r = 0; ///< body radius
    };

    /** A drop shadow rendered for one size. */
    struct CachedShadow
    {
        juce::Image image;
        int width = 0, height = 0;

        static juce::Image createDropShadowFor (const juce::Path&, int width, int height);
    };

    KnobLaf();
    ~KnobLaf() override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float startAngle,
                           float endAngle, juce::Slider&) override;

    const Geometry& getGeometry() const noexcept { return geometry; }
    /** Makes the next paint rebuild the geometry and the shadows (after a setting changed). */
    void invalidateGeometry();

    /** Counts for tests: geometry rebuilds, shadows rendered, shadows cached. */
    int getResizeCount() const noexcept { return resizeCount; }
    int getShadowBuildCount() const noexcept { return shadowBuildCount; }
    int getCachedShadowCount() const noexcept { return (int) cachedShadows.size(); }

    static constexpr int maxCachedShadows = 40;
    static constexpr int shadowsDroppedWhenFull = 5;

private:
    void knobResized();
    void paintDialMarkings (juce::Graphics&, float start, float end, float current, bool centreOrigin);
    void paintShadow (juce::Graphics&);
    void paintLighting (juce::Graphics&);
    void paintShadowOverlay (juce::Graphics&, int w, int h);
    void paintFlatOverlay (juce::Graphics&);
    void paintSurroundingRing (juce::Graphics&, float start, float end, float from, float to);
    void calculateHighlightPath();
    void calcuateShadowPath();
    void calculateGripPath();

    Knob* knob = nullptr;
    bool hover = false;
    float angle = 0;
    int lastWidth = -1, lastHeight = -1;
    Geometry geometry;
    const juce::Colour pointerColour{0xffd3d3d3};
    juce::Colour bodyColour, fillColour;
    juce::Path shadowPath, gripPath, highlightPath;
    juce::ColourGradient highlightGradient;
    std::vector<CachedShadow> cachedShadows;
    int resizeCount = 0, shadowBuildCount = 0;
};
} // namespace tkf
