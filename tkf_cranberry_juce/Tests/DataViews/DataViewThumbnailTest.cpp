/*
 * Checks the thumbnail's mapping between pixels and positions, the outline it paints for the shown
 * range and what a click does. Painting goes to a recording context, so the drawn rectangles are
 * compared as numbers and not as pixels. A click centres the shown range on the clicked position,
 * as far as the limits allow, and ends cursor tracking.
 */
#include "DataViews/DataViewColours.h"
#include "DataViews/DataViewCursors.h"
#include "DataViews/DataViewThumbnail.h"

#include "RecordingContext.h"

#include <gtest/gtest.h>

namespace
{
/** Sends a mouse-down at x to the component, without a desktop. */
void clickAt (juce::Component& c, int x)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> p ((float) x, 5.0f);
    c.mouseDown (juce::MouseEvent (source, p, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c,
                                   &c, juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false));
}
} // namespace

TEST (DataViewThumbnailTest, outlinesTheShownRangeAndRecentresOnAClick)
{
    tkf::DataViewController controller;
    controller.setMinimumPosition (100);
    controller.setMaximumPosition (300);
    // 400 px over 200 positions make 2 px per position, so 150 lies at (150 - 100) × 2 = 100 px.
    controller.setRangeShown (150, 170);
    tkf::DataViewCursors cursors (controller);
    cursors.getOrCreateCursorWithId (1).setPos (160, 0);
    // Tracking is turned on so that the click below can be seen to end it.
    controller.trackCursor (&cursors, 1);
    tkf::DataViewThumbnail thumbnail (controller);
    thumbnail.setBounds (0, 0, 400, 20);
    thumbnail.setColour (tkf::dataViewForegroundColourId, juce::Colours::yellow);

    EXPECT_DOUBLE_EQ (thumbnail.getXForPosition (150), 100);
    EXPECT_DOUBLE_EQ (thumbnail.getPositionForX (100), 150);
    tkftest::RecordingContext recorder;
    {
        juce::Graphics g (recorder);
        thumbnail.paint (g);
    }
    const auto outline = recorder.callsOf (tkftest::RecordingContext::Kind::fillRect);
    ASSERT_FALSE (outline.empty());
    // The outline may arrive as several rectangles, so their union is compared: 20 positions are
    // 40 px wide.
    juce::Rectangle<float> drawn;
    for (auto& call : outline)
        drawn = drawn.isEmpty() ? call.bounds : drawn.getUnion (call.bounds);
    EXPECT_EQ (drawn, juce::Rectangle<float> (100, 0, 40, 20));
    EXPECT_EQ (outline[0].colour(), juce::Colours::yellow);

    clickAt (thumbnail, 200); // lo + 200 / 400 × (hi − lo) = 200
    EXPECT_EQ (controller.getRangeShown(), juce::Range<double> (190, 210));
    EXPECT_EQ (controller.getTrackedCursorId(), tkf::DataViewController::noCursor);
    clickAt (thumbnail, 0); // the limits keep the range inside
    // Centring on 100 would give [90, 110); the range is shifted to the limit and keeps its width
    // of 20.
    EXPECT_EQ (controller.getRangeShown(), juce::Range<double> (100, 120));
}

// Mended: an empty span divided by zero.
TEST (DataViewThumbnailTest, emptySpanMapsToZero)
{
    tkf::DataViewController controller;
    controller.setMaximumPosition (0);
    // Permits a range without width; with the maximum at 0 as well, the whole span is empty.
    controller.setMinimumZoomDelta (0);
    controller.setRangeShown (0, 0);
    tkf::DataViewThumbnail thumbnail (controller);
    thumbnail.setBounds (0, 0, 400, 20);
    EXPECT_EQ (thumbnail.getXForPosition (5), 0.0);
    EXPECT_EQ (thumbnail.getPositionForX (5), 0.0);
    // With no width, x / width has a zero divisor too; the answer is still 0.
    thumbnail.setSize (0, 20);
    EXPECT_EQ (thumbnail.getPositionForX (5), 0.0);
}
