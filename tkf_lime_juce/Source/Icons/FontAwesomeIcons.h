#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** Icons of the Font Awesome font (embedded from Debian fonts-font-awesome), addressed by
    code point: an icon is one character drawn with the icon typeface at the height of its
    target. Message thread only. */
namespace tkf::FontAwesomeIcons
{
/** The icon typeface, made on first use and released by the framework's shutdown sweep. */
juce::Typeface::Ptr getTypeface();

/** Draws the icon centred in the area, in the current colour, at the area's height. */
void drawIcon (juce::Graphics&, int codePoint, const juce::Rectangle<float>& area);
/** Draws the icon fitted into the area, rotated by the angle (radians) about its centre. */
void drawIconRotated (juce::Graphics&, int codePoint, const juce::Rectangle<float>& area, float angle);

/** The image of getMouseCursor: a white icon in a black rim, size x size pixels (only the
    black icon for a size of 4 or less; an empty image for a size of 0 or less). */
juce::Image createCursorImage (int codePoint, int size);
juce::MouseCursor getMouseCursor (int codePoint, int size, juce::Point<int> hotSpot);

/** A caller-owned drawable of the icon whose bounding box is always (0, 0, 20, 20). */
std::unique_ptr<juce::DrawableText> createDrawable (int codePoint, float height, juce::Colour);

/** Shows one icon in the caller's colour, read at every paint (the colour object must
    outlive the component). */
class IconComponent : public juce::Component
{
public:
    IconComponent (int codePoint, const juce::Colour& colour);
    void paint (juce::Graphics&) override;

private:
    const int codePoint;
    const juce::Colour& colour;
};
} // namespace tkf::FontAwesomeIcons
