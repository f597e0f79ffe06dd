/*
 * Checks how a ruler lays out its ticks, paints them and offers them for snapping. With 800 px
 * over 100 positions a tick falls every 2.5 positions and a major one every 10, and the expected
 * pixels and positions follow from that. The ruler follows changes of the controller's range by
 * itself, and its ticks serve both as drawn lines and as snap locations. Painting is checked by
 * sampling pixels of a rendered image, in normal and in overlay mode.
 */
#include "DataViews/DataViewColours.h"
#include "DataViews/DataViewRuler.h"
#include "DataViews/TimeRulerModel.h"

#include "RenderHelpers.h"

#include <gtest/gtest.h>

namespace
{
const juce::Colour background (0xff203040);
const juce::Colour foreground (0xffe8d000);

/** An 800 x 30 ruler over [0, 1000] showing [0, 100): majors every 80 px, ticks every 20 px. */
struct DataViewRulerTest : ::testing::Test
{
    DataViewRulerTest()
    {
        controller.setMaximumPosition (1000);
        controller.setRangeShown (0, 100);
        ruler.setColour (tkf::dataViewBackgroundColourId, background);
        ruler.setColour (tkf::dataViewForegroundColourId, foreground);
        ruler.setBounds (0, 0, 800, 30);
    }

    tkf::DataViewController controller;
    tkf::TimeRulerModel model;
    tkf::DataViewRuler ruler{controller, model};
};

bool isGrey (juce::Colour c)
{
    return tkftest::coloursMatch (c, juce::Colours::grey, 8);
}
} // namespace

TEST_F (DataViewRulerTest, followsTheControllerAndKeepsItsGridAtZeroWidth)
{
    // 100 / 2.5 = 40 ticks, from 0 to 97.5; a tick at 100 would be the forty-first and is left
    // out.
    ASSERT_EQ (ruler.getGrid().ticks.size(), 40);
    controller.setRangeShown (10, 110);
    EXPECT_EQ (ruler.getGrid().ticks.getFirst().position, 10.0);

    ruler.setSize (0, 30);
    controller.setRangeShown (500, 600);
    // Without a width no new grid is made: the ticks of [10, 110) stay although the controller now
    // shows 500 onwards.
    EXPECT_EQ (ruler.getGrid().ticks.getFirst().position, 10.0);
}

TEST_F (DataViewRulerTest, majorTicksRunFullHeightAndMinorTicksFromTwoThirds)
{
    const auto image = tkftest::renderComponent (ruler);
    // Major tick at 80 px, minor ticks at 20 px and 100 px.
    for (int y : {0, 10, 29})
        EXPECT_TRUE (isGrey (image.getPixelAt (80, y))) << y;
    for (int x : {20, 100})
    {
        EXPECT_TRUE (isGrey (image.getPixelAt (x, 21))) << x;
        EXPECT_TRUE (isGrey (image.getPixelAt (x, 29))) << x;
        // Minor ticks start at 30 × 2 / 3 = 20, so y = 18 is just above them and y = 21 just
        // inside.
        EXPECT_EQ (image.getPixelAt (x, 18), background) << x;
    }
    EXPECT_EQ (image.getPixelAt (50, 25), background);

    // Labels in the foreground colour, only beside major ticks and above the minor ticks' top.
    const int labelPixels = tkftest::countPixels (image, {83, 0, 70, 20}, foreground, 60);
    // The exact pixels depend on the font, so only a lower bound is tested.
    EXPECT_GT (labelPixels, 10);
    EXPECT_EQ (tkftest::countPixels (image, {0, 20, 800, 10}, foreground, 60), 0);
    // The strip lies beyond the label of the major tick at 80 px and ends before the next major at
    // 160 px; the minor tick at 140 px is inside it.
    EXPECT_EQ (tkftest::countPixels (image, {124, 0, 36, 30}, foreground, 60), 0); // no minor labels
}

TEST_F (DataViewRulerTest, overlayModeDrawsOnlyLabelsOnATranslucentBacking)
{
    ruler.setOverlayMode (true);
    const auto image = tkftest::renderComponent (ruler);
    EXPECT_TRUE (image.getPixelAt (50, 5).isTransparent());
    EXPECT_TRUE (image.getPixelAt (80, 5).isTransparent()); // no tick line
    int greys = 0;
    for (int y = 0; y < 30; ++y)
        greys += isGrey (image.getPixelAt (100, y)) ? 1 : 0;
    EXPECT_EQ (greys, 0);

    // The backing starts at the tick, the text 3 px to its right, both in the lower two thirds.
    const auto backing = image.getPixelAt (81, 12);
    // 178 of 255 is about 70% opaque.
    EXPECT_NEAR (backing.getAlpha(), 178, 3);
    EXPECT_TRUE (tkftest::coloursMatch (backing.withAlpha (1.0f), background, 3));
    // The lower two thirds of 30 px start at y = 10, so y = 8 is still clear.
    EXPECT_TRUE (image.getPixelAt (81, 8).isTransparent());
    EXPECT_GT (tkftest::countPixels (image, {83, 10, 70, 20}, foreground, 60), 10);
    EXPECT_EQ (tkftest::countPixels (image, {0, 0, 800, 9}, foreground, 60), 0);
}

TEST_F (DataViewRulerTest, offersItsTicksAsSnapLocations)
{
    using Direction = tkf::DataViewSnapLocationProvider::Direction;
    struct Case
    {
        double position;
        // Held as an int so that values outside the enum can be tried: -7 acts as backwards and 3
        // as forwards, like any value of the same sign in the table.
        int direction;
        std::optional<double> expected;
    };
    // For nearest, 11.2 is 1.2 from 10 and 1.3 from 12.5, so 10 wins. A position inside the shown
    // range is answered from the shown ticks alone, hence nothing after 98, while 251 and -0.1 lie
    // outside that range and still get an answer.
    const Case cases[] = {
        {10, Direction::backwards, 10},
        {11, Direction::backwards, 10},
        {11, Direction::forwards, 12.5},
        {11.2, Direction::nearest, 10},
        {11, -7, 10},
        {11, 3, 12.5},
        {98, Direction::forwards, std::nullopt}, // the last tick is 97.5
        {251, Direction::nearest, 250},
        {251, Direction::forwards, 252.5}, // a grid made around it
        {-0.1, Direction::backwards, -2.5},
    };
    for (auto& row : cases)
        EXPECT_EQ (ruler.getClosestMarkerTo (row.position, (Direction) row.direction), row.expected)
            << row.position << " " << row.direction;

    // As a provider of the controller: pulled to the tick within 5% of the width.
    controller.addSnapProvider (&ruler);
    // Pins the keys to none, as a held Shift would turn snapping off. The source is static, so it
    // is cleared again below and does not outlast this test.
    tkf::DataViewController::setModifierKeysSource ([] { return juce::ModifierKeys(); });
    EXPECT_EQ (controller.getSnappedPosition (11.2, Direction::nearest), 10.0);
    tkf::DataViewController::setModifierKeysSource ({});
}

TEST_F (DataViewRulerTest, aGridWithNoTickGivesNoSnapLocation)
{
    tkf::DataViewController empty;
    // A minimum of zero permits the empty range [5, 5), in which no tick fits.
    empty.setMinimumZoomDelta (0);
    empty.setRangeShown (5, 5);
    tkf::DataViewRuler flat (empty, model);
    flat.setBounds (0, 0, 800, 30);
    EXPECT_TRUE (flat.getGrid().ticks.isEmpty());
    EXPECT_EQ (flat.getClosestMarkerTo (5, tkf::DataViewSnapLocationProvider::nearest), std::nullopt);
}

TEST_F (DataViewRulerTest, zoomForMouseMovementIsClamped)
{
    EXPECT_DOUBLE_EQ (ruler.getZoomForMouseMovement (0), 1.0); // before any mouse-down: 1
    // 1.04^50 is about 7.1, so the upper limit of 1.1 applies; 1.04^-5, about 0.82, passes
    // unchanged.
    EXPECT_DOUBLE_EQ (ruler.getZoomForMouseMovement (50), 1.1);
    EXPECT_NEAR (ruler.getZoomForMouseMovement (-5), std::pow (1.04f, -5.0f), 1e-7);
}

TEST_F (DataViewRulerTest, anActiveRulerUnsetsItselfWhenDestroyed)
{
    // Held by a pointer so that it can be destroyed while the controller lives on.
    auto other = std::make_unique<tkf::DataViewRuler> (controller, model);
    controller.setActiveRuler (other.get());
    other.reset();
    EXPECT_EQ (controller.getActiveRuler(), nullptr);
    controller.setRangeShown (1, 2); // the destroyed ruler is no listener any more
}
