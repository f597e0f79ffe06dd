/*
 * Checks tkf::PushButton's geometry, light styles, blinking and label layout. The fixture's layOut
 * applies a shape, a light style and a size, after which a test reads the resulting paths and
 * bounds or paints the button. Painting goes two ways: record() captures the drawing calls, for
 * glyph positions, colours and gradients, and render() gives an image whose pixels can be sampled.
 * Settings made after layOut, such as the toggle state or the label, are picked up by the next
 * paint.
 */
#include "Controls/PushButton.h"

#include "RecordingContext.h"
#include "RenderHelpers.h"

#include <gtest/gtest.h>

#include <set>

using tkftest::RecordingContext;

namespace
{
using Kind = RecordingContext::Kind;
using Points = std::vector<juce::Point<float>>;

// Pure green and neutral grey are far enough apart for pixel counts to tell a lit label from an
// unlit one, even with a wide tolerance.
const juce::Colour light{0xff00ff00};
const juce::Colour text{0xffc0c0c0};

/** Every point a path names (end and control points), in order. */
Points pointsOf (const juce::Path& path)
{
    Points points;
    for (juce::Path::Iterator it (path); it.next();)
    {
        switch (it.elementType)
        {
        case juce::Path::Iterator::startNewSubPath:
        case juce::Path::Iterator::lineTo:
            points.push_back ({it.x1, it.y1});
            break;
        case juce::Path::Iterator::quadraticTo:
            points.push_back ({it.x1, it.y1});
            points.push_back ({it.x2, it.y2});
            break;
        case juce::Path::Iterator::cubicTo:
            points.push_back ({it.x1, it.y1});
            points.push_back ({it.x2, it.y2});
            points.push_back ({it.x3, it.y3});
            break;
        // Closing a path adds no point, so a closed triangle yields three points and not four.
        case juce::Path::Iterator::closePath:
            break;
        }
    }
    return points;
}

struct PushButtonFixture : ::testing::Test
{
    tkf::PushButton button{"button"};

    PushButtonFixture()
    {
        button.setLightColour (light);
        button.setTextColour (text);
        // The hover colour equals the normal one, so the label colour does not depend on where the
        // mouse happens to be.
        button.setOverTextColour (text);
        button.setButtonText ("Stop");
    }

    // The default 152 by 32 gives shape bounds from (1, 1) to (151, 31), 150 by 30. The expected
    // coordinates in the tests are derived from these numbers.
    void layOut (int shape, int style, int w = 152, int h = 32)
    {
        button.setShape (shape);
        button.setLightStyle (style);
        button.setSize (w, h);
        button.resized(); // a second layout at the same size must still pick the settings up
    }

    // Calls paintButton directly with both state flags false, neither hovered nor pressed, so the
    // recording depends only on the button's own settings.
    RecordingContext record()
    {
        RecordingContext recorder;
        juce::Graphics g (recorder);
        button.paintButton (g, false, false);
        return recorder;
    }

    juce::Image render() { return tkftest::renderComponent (button, juce::Colours::black); }

    static std::vector<RecordingContext::Call> glyphs (const RecordingContext& r) { return r.callsOf (Kind::glyph); }

    // A radial gradient fill is taken as the mark of the glow; flat fills and linear gradients do
    // not count.
    static bool hasGlow (const RecordingContext& r)
    {
        for (auto& c : r.calls)
            if (c.fill.isGradient() && c.fill.gradient->isRadial)
                return true;
        return false;
    }
};

void expectPoints (const Points& actual, const Points& expected, const juce::String& what)
{
    // The size check must be fatal because the loop indexes expected by the size of actual. It
    // leaves only this helper, so the calling test goes on with its next case.
    ASSERT_EQ (actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i)
    {
        EXPECT_NEAR (actual[i].x, expected[i].x, 1e-4) << what << " point " << i;
        EXPECT_NEAR (actual[i].y, expected[i].y, 1e-4) << what << " point " << i;
    }
}
} // namespace

TEST_F (PushButtonFixture, outlineCornersBeforeRoundingFollowTheShapeTable)
{
    struct Case
    {
        int shape, w, h;
        Points points;
    };
    // Slanted ends are half the shape height deep. At 152 by 32 the bounds are 30 high, so shape 4
    // bends at 1 + 15 = 16 and shape 5 at 151 - 15 = 136. At 40 by 40 the height is 38 and both
    // bend at 1 + 19 = 39 - 19 = 20. The triangles put their tip at mid height.
    const std::vector<Case> cases{
        {2, 152, 32, {{1, 16}, {151, 1}, {151, 31}}},
        {2, 40, 40, {{1, 20}, {39, 1}, {39, 39}}},
        {3, 152, 32, {{151, 16}, {1, 1}, {1, 31}}},
        {3, 40, 40, {{39, 20}, {1, 1}, {1, 39}}},
        {4, 152, 32, {{151, 1}, {16, 1}, {1, 16}, {16, 31}, {151, 31}}},
        {4, 40, 40, {{39, 1}, {20, 1}, {1, 20}, {20, 39}, {39, 39}}},
        {5, 152, 32, {{1, 1}, {136, 1}, {151, 16}, {136, 31}, {1, 31}}},
        {5, 40, 40, {{1, 1}, {20, 1}, {39, 20}, {20, 39}, {1, 39}}},
        {6, 152, 32, {{151, 1}, {16, 1}, {1, 16}, {16, 31}, {151, 31}}},
        {6, 40, 40, {{39, 1}, {20, 1}, {1, 20}, {20, 39}, {39, 39}}},
        {7, 152, 32, {{1, 1}, {136, 1}, {151, 16}, {136, 31}, {1, 31}}},
        {7, 40, 40, {{1, 1}, {20, 1}, {39, 20}, {20, 39}, {1, 39}}},
        {2, 102, 22, {{1, 11}, {101, 1}, {101, 21}}},
    };
    for (auto& c : cases)
    {
        layOut (c.shape, 0, c.w, c.h);
        const auto what = "shape " + juce::String (c.shape) + " at " + juce::String (c.w) + "x" + juce::String (c.h);
        expectPoints (pointsOf (tkf::PushButton::createShapeOutline (c.shape, button.getShapeBounds())), c.points,
                      what);
    }

    // The rectangles fill the shape bounds; the rounded one is made of curves.
    for (int shape : {0, 1})
        for (auto size : {juce::Point<int> (152, 32), juce::Point<int> (40, 40)})
        {
            layOut (shape, 0, size.x, size.y);
            const auto outline = tkf::PushButton::createShapeOutline (shape, button.getShapeBounds());
            EXPECT_EQ (outline.getBounds(), button.getShapeBounds()) << shape;
            // A plain rectangle has exactly four points, while the curves of the rounded one add
            // control points, so the count tells them apart.
            EXPECT_EQ (pointsOf (outline).size() > 4, shape == 1) << shape;
        }
    // Numbers just outside the table, 8 above and -1 below, give an empty path instead of falling
    // back to some default shape.
    EXPECT_TRUE (tkf::PushButton::createShapeOutline (8, {0, 0, 10, 10}).isEmpty());
    EXPECT_TRUE (tkf::PushButton::createShapeOutline (-1, {0, 0, 10, 10}).isEmpty());
}

TEST_F (PushButtonFixture, contentBoundsAreNarrowedByTheShape)
{
    layOut (4, 0);
    // Shape 4 gives up a strip as wide as its height on the slanted side: 1 + 30 = 31, leaving 150
    // - 30 = 120. Shape 5 loses the same 30 on the right, so its left edge stays at 1.
    EXPECT_EQ (button.getContentBounds(), juce::Rectangle<float> (31.0f, 1.0f, 120.0f, 30.0f));
    layOut (2, 0, 102, 22);
    // The bounds are 100 wide here and the left triangle gives up 33 of them, leaving 67. The
    // right edge stays at 34 + 67 = 101.
    EXPECT_NEAR (button.getContentBounds().getX(), 34.0f, 1e-4);
    EXPECT_NEAR (button.getContentBounds().getWidth(), 67.0f, 1e-4);
    layOut (5, 0);
    EXPECT_EQ (button.getContentBounds(), juce::Rectangle<float> (1.0f, 1.0f, 120.0f, 30.0f));
}

TEST_F (PushButtonFixture, trianglesAreStretchedAboutTheirPointsButTheirFaceIsNot)
{
    // Triangle left, stretched about (150, 0): its tip at x 1 goes past the left edge, its
    // right edge at 151 moves only 0.04 out.
    layOut (2, 0);
    // The stretch factor is 1.04: the unrounded tip goes to 150 - 149 * 1.04 = -4.96, and the
    // right edge to 150 + 1 * 1.04 = 151.04.
    auto outline = button.getOutlinePath().getBounds();
    EXPECT_LT (outline.getX(), 0.0f);
    EXPECT_NEAR (outline.getRight(), 151.04f, 0.01f);
    // Triangle right, stretched about (0, 0): x 1 becomes 1.04, x 151 becomes 157.04.
    layOut (3, 0);
    outline = button.getOutlinePath().getBounds();
    EXPECT_NEAR (outline.getX(), 1.04f, 0.01f);
    EXPECT_GT (outline.getRight(), 155.0f);
    // The inner path is the face. It keeps to the shape bounds even though the outline around it
    // is stretched past them.
    EXPECT_TRUE (button.getShapeBounds().contains (button.getInnerPath().getBounds()));
    // Other shapes stay inside their bounds.
    layOut (4, 0);
    EXPECT_TRUE (button.getShapeBounds().contains (button.getOutlinePath().getBounds()));
}

TEST_F (PushButtonFixture, dotLightSitsTenPixelsInAndMovesTheTextRight)
{
    layOut (1, 0);
    const float plainX = glyphs (record()).front().bounds.getX();
    layOut (1, tkf::PushButton::dotLight);
    // The dot is 6 high and centred on y 16, so it starts at 13. Its right edge, 10 + 5 = 15, is
    // where the content begins.
    EXPECT_EQ (button.getLightPath().getBounds(), juce::Rectangle<float> (10.0f, 13.0f, 5.0f, 6.0f));
    EXPECT_EQ (button.getContentBounds().getX(), 15.0f);
    // The label is centred in content bounds 14 narrower and 14 further right.
    EXPECT_NEAR (glyphs (record()).front().bounds.getX() - plainX, 7.0f, 0.01f);

    // The dot is the same 10 pixels in whatever the shape.
    layOut (4, tkf::PushButton::dotLight);
    EXPECT_EQ (button.getLightPath().getBounds().getX(), 10.0f);

    layOut (1, tkf::PushButton::dotLight);
    auto dark = render();
    // Pixel (12, 16) lies inside the dot, which spans x 10 to 15 and y 13 to 19, so it shows the
    // light itself and not the glow around it.
    EXPECT_LT (dark.getPixelAt (12, 16).getBrightness(), 0.1f);
    button.setToggleState (true, juce::dontSendNotification);
    auto lit = render();
    EXPECT_TRUE (tkftest::coloursMatch (lit.getPixelAt (12, 16), light, 12));
}

TEST_F (PushButtonFixture, barLightIsDrawnAndMovesTheTextDown)
{
    layOut (1, 0);
    const float plainBaseline = glyphs (record()).front().bounds.getY();
    layOut (1, tkf::PushButton::barLight);
    button.setToggleState (true, juce::dontSendNotification);
    // The bar takes 30% of the 30 pixel height, 9 pixels, from the top. The label is centred in
    // what remains and so moves down by half of that, 4.5.
    EXPECT_NEAR (glyphs (record()).front().bounds.getY() - plainBaseline, 0.3f * 30.0f / 2.0f, 0.01f);
    auto lit = render();
    EXPECT_TRUE (tkftest::coloursMatch (lit.getPixelAt (76, 6), light, 12));
    button.setToggleState (false, juce::dontSendNotification);
    EXPECT_LT (render().getPixelAt (76, 6).getBrightness(), 0.1f);
}

TEST_F (PushButtonFixture, litTextStyleLightsTheLabelItself)
{
    layOut (1, tkf::PushButton::litText);
    EXPECT_TRUE (button.getLightPath().isEmpty());
    const auto content = button.getContentBounds().toNearestInt();
    // The search is limited to the content bounds, where the label is drawn. Zero matches before
    // toggling make the later count meaningful.
    EXPECT_EQ (tkftest::countPixels (render(), content, light, 40), 0);
    for (auto& g : glyphs (record()))
        EXPECT_EQ (g.colour(), text);

    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_GT (tkftest::countPixels (render(), content, light, 40), 5);
    for (auto& g : glyphs (record()))
        EXPECT_EQ (g.colour(), light);
    // In this style the light consists of the label colour alone, so no glow is drawn even while
    // the button is on.
    EXPECT_FALSE (hasGlow (record()));
}

TEST_F (PushButtonFixture, styleZeroIsNeverLit)
{
    layOut (1, tkf::PushButton::noLight);
    const auto off = render();
    button.setToggleState (true, juce::dontSendNotification);
    // Both ways of switching the light on are active at once, so neither may change a pixel in
    // this style.
    button.setLightForcedOn (true);
    const auto on = render();
    for (int y = 0; y < off.getHeight(); ++y)
        for (int x = 0; x < off.getWidth(); ++x)
            ASSERT_EQ (off.getPixelAt (x, y), on.getPixelAt (x, y)) << x << "," << y;
    EXPECT_FALSE (hasGlow (record()));
}

TEST_F (PushButtonFixture, forcedLightLightsAnUntoggledButton)
{
    layOut (1, tkf::PushButton::dotLight);
    // The toggle state stays off, so the light and its glow can come only from the forced flag.
    button.setLightForcedOn (true);
    EXPECT_TRUE (tkftest::coloursMatch (render().getPixelAt (12, 16), light, 12));
    EXPECT_TRUE (hasGlow (record()));
}

TEST_F (PushButtonFixture, blinkAlternatesDimLightAndGlowOnTimerTicks)
{
    // Blinking is set before layOut and, further down, cleared before resized(), so the timer is
    // read after a layout in both cases.
    button.setBlink (true);
    layOut (1, tkf::PushButton::dotLight);
    EXPECT_TRUE (button.isBlinkTimerRunning());
    EXPECT_EQ (button.getBlinkTimerInterval(), 250);
    button.setToggleState (true, juce::dontSendNotification);

    for (int tick = 1; tick <= 4; ++tick)
    {
        // Calling the callback by hand moves the counter on without waiting 250 ms. Odd counts
        // show the dim phase, even counts the lit one with its glow.
        button.timerCallback();
        ASSERT_EQ (button.getBlinkCounter(), tick);
        const bool odd = tick % 2 != 0;
        EXPECT_EQ (hasGlow (record()), ! odd) << tick;
        const auto dot = render().getPixelAt (12, 16);
        if (odd)
            EXPECT_LT (dot.getBrightness(), 0.1f) << tick;
        else
            EXPECT_TRUE (tkftest::coloursMatch (dot, light, 12)) << tick;
    }

    button.setBlink (false);
    button.resized();
    EXPECT_FALSE (button.isBlinkTimerRunning());
}

TEST_F (PushButtonFixture, labelWrapsAtItsFirstSpaceOnly)
{
    auto baselines = [this]
    {
        // Rounded y positions go into a set, so glyphs on one baseline collapse into a single
        // entry and the set's size is the number of lines.
        std::set<int> ys;
        for (auto& g : glyphs (record()))
            ys.insert (juce::roundToInt (g.bounds.getY()));
        return ys;
    };
    layOut (1, 0);
    button.setButtonText ("Record Take");
    const auto twoLines = baselines();
    ASSERT_EQ (twoLines.size(), 2u);
    EXPECT_EQ (*twoLines.rbegin() - *twoLines.begin(), 9); // first line raised 5, second lowered 4
    // "Record Take" has 11 characters, and the space at the break is not drawn, leaving 10 glyphs.
    EXPECT_EQ (glyphs (record()).size(), 10u);

    button.setButtonText ("Stop");
    EXPECT_EQ (baselines().size(), 1u);
    button.setButtonText ("Play Loop Now");
    // Only the first space breaks, giving "Play" above "Loop Now". Both spaces are missing from
    // the 13 characters, hence 11 glyphs.
    EXPECT_EQ (baselines().size(), 2u);
    EXPECT_EQ (glyphs (record()).size(), 11u);
}
