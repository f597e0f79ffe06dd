/*
 * Paints components or paint routines into images in memory and measures the resulting pixels, so
 * that tests can judge a picture without a window. Both ways of painting end in renderWith. The
 * measuring functions read one pixel at a time; matching allows a tolerance in each channel, while
 * counting distinct colours compares exact values.
 */
#include "RenderHelpers.h"

#include <set>

namespace tkftest
{
juce::Image renderComponent (juce::Component& c, juce::Colour background)
{
    // True makes the component ignore its own alpha level, so it is painted at full strength.
    return renderWith (
        c.getWidth(), c.getHeight(), [&c] (juce::Graphics& g) { c.paintEntireComponent (g, true); }, background);
}

juce::Image renderWith (int width, int height, const std::function<void (juce::Graphics&)>& paint,
                        juce::Colour background)
{
    // An image needs at least one pixel each way, so a component without a size still gives a
    // valid 1 x 1 image.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true);
    juce::Graphics g (image);
    g.fillAll (background);
    paint (g);
    return image;
}

bool coloursMatch (juce::Colour a, juce::Colour b, int tolerance)
{
    // Taking the channels as int keeps the difference signed: 3 - 5 is -2, with no wrap to a large
    // byte value.
    auto near = [tolerance] (int x, int y) { return std::abs (x - y) <= tolerance; };
    return near (a.getAlpha(), b.getAlpha()) && near (a.getRed(), b.getRed()) && near (a.getGreen(), b.getGreen()) &&
           near (a.getBlue(), b.getBlue());
}

int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    // Parts of the area outside the image are left out, so an area wholly outside counts 0.
    area = area.getIntersection (image.getBounds());
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (coloursMatch (image.getPixelAt (x, y), colour, tolerance))
                ++n;
    return n;
}

int countDistinctColours (const juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection (image.getBounds());
    std::set<juce::uint32> seen;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            seen.insert (image.getPixelAt (x, y).getARGB());
    return (int) seen.size();
}

juce::Rectangle<int> extentOfPixelsOtherThan (const juce::Image& image, juce::Colour colour, int tolerance)
{
    juce::Rectangle<int> extent;
    bool any = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (! coloursMatch (image.getPixelAt (x, y), colour, tolerance))
            {
                juce::Rectangle<int> p (x, y, 1, 1);
                // The first pixel replaces the empty rectangle instead of joining it. A union with
                // the one at (0, 0) would stretch a lone pixel at (5, 7) to a 6 x 8 extent.
                extent = any ? extent.getUnion (p) : p;
                any = true;
            }
    return extent;
}
} // namespace tkftest
