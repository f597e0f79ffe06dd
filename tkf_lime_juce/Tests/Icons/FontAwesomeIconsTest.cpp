/*
 * Checks the icon font helpers by drawing into memory images and looking at the pixels. The tests
 * cover the shared typeface, cursor images, drawables, direct drawing and a component. Pixel
 * counts are compared with loose lower limits, since the exact shapes depend on the renderer,
 * while absence is checked as exactly zero.
 */
#include "Icons/FontAwesomeIcons.h"

#include <gtest/gtest.h>

namespace
{
constexpr int musicIcon = 0xf001;

/** Counts the pixels that are (nearly) the colour, and those drawn at all. */
std::pair<int, int> count (const juce::Image& image, juce::Colour colour)
{
    int matching = 0, drawn = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            auto p = image.getPixelAt (x, y);
            drawn += p.getAlpha() > 0 ? 1 : 0;
            // Compares brightness only, so it tells white from black but not two hues of equal
            // brightness. The alpha limit leaves out faint edge pixels.
            matching += p.getAlpha() > 200 && std::abs (p.getBrightness() - colour.getBrightness()) < 0.1f ? 1 : 0;
        }
    return {matching, drawn};
}
} // namespace

TEST (FontAwesomeIcons, OneTypefaceFromTheEmbeddedFont)
{
    auto first = tkf::FontAwesomeIcons::getTypeface();
    ASSERT_NE (first, nullptr);
    // Compares the pointers: a second call must return the same object, not an equal one.
    EXPECT_EQ (first.get(), tkf::FontAwesomeIcons::getTypeface().get());
    EXPECT_TRUE (first->getName().containsIgnoreCase ("awesome"));
}

TEST (FontAwesomeIcons, CursorImages)
{
    // At 4 pixels the image is valid but has no near-white pixel; at 16 both white and black must
    // show.
    auto small = tkf::FontAwesomeIcons::createCursorImage (musicIcon, 4);
    ASSERT_TRUE (small.isValid());
    EXPECT_EQ (count (small, juce::Colours::white).first, 0);

    auto large = tkf::FontAwesomeIcons::createCursorImage (musicIcon, 16);
    EXPECT_EQ (large.getWidth(), 16);
    EXPECT_GT (count (large, juce::Colours::white).first, 5);
    EXPECT_GT (count (large, juce::Colours::black).first, 5);

    EXPECT_FALSE (tkf::FontAwesomeIcons::createCursorImage (musicIcon, 0).isValid());
    EXPECT_FALSE (tkf::FontAwesomeIcons::createCursorImage (musicIcon, -3).isValid());
}

TEST (FontAwesomeIcons, DrawableBoundingBoxIsAlwaysTwentySquare)
{
    for (float height : {10.0f, 40.0f, 80.0f})
    {
        auto drawable = tkf::FontAwesomeIcons::createDrawable (musicIcon, height, juce::Colours::red);
        // The height passed in does not change the bounds.
        EXPECT_EQ (drawable->getDrawableBounds(), juce::Rectangle<float> (0.0f, 0.0f, 20.0f, 20.0f)) << height;
    }
}

TEST (FontAwesomeIcons, IconsDrawOnlyInsideTheirArea)
{
    juce::Image image (juce::Image::ARGB, 60, 60, true);
    {
        // The inner scope ends the Graphics before the pixels are read.
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        tkf::FontAwesomeIcons::drawIcon (g, musicIcon, {20.0f, 20.0f, 20.0f, 20.0f});
    }
    int inside = 0, outside = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            if (image.getPixelAt (x, y).getAlpha() > 0)
                (juce::Rectangle<int> (19, 19, 22, 22).contains (x, y) ? inside : outside)++;
    // The icon area covers pixels 20 to 39. The counted rectangle covers 19 to 40, one pixel more
    // on each side for smoothed edges.
    EXPECT_GT (inside, 20);
    EXPECT_EQ (outside, 0);
}

TEST (FontAwesomeIcons, IconComponentPaintsInTheCallersCurrentColour)
{
    juce::Colour colour (juce::Colours::red);
    // The component refers to this variable rather than copying it, so the later assignment
    // changes what it paints, and the variable must outlive it.
    tkf::FontAwesomeIcons::IconComponent icon (musicIcon, colour);
    icon.setSize (24, 24);
    auto render = [&icon]
    {
        juce::Image image (juce::Image::ARGB, 24, 24, true);
        juce::Graphics g (image);
        icon.paintEntireComponent (g, true);
        return image;
    };
    // Looks for an exact match, which only fully covered pixels give; blended edges do not count.
    auto hasColour = [] (const juce::Image& image, juce::Colour c)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y) == c)
                    return true;
        return false;
    };
    EXPECT_TRUE (hasColour (render(), juce::Colours::red));
    colour = juce::Colours::blue;
    auto recoloured = render();
    EXPECT_TRUE (hasColour (recoloured, juce::Colours::blue));
    EXPECT_FALSE (hasColour (recoloured, juce::Colours::red));
}
