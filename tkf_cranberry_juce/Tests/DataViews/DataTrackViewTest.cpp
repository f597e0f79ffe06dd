/*
 * Checks how a track view lays out its channel views, the strips over the selection's edges and
 * the cursor lines, and how holding a drag near a side stretches the range. The controller holds
 * the range and the selection, the cursors object holds the positions, and the view turns these
 * into pixels. At 100 pixels wide and 100 positions shown, pixels and positions are equal until a
 * test changes the range. The fixture sets no bounds, because the order of adding channels and
 * resizing is itself under test.
 */
#include "DataViews/DVSelectionController.h"
#include "DataViews/DataTrackView.h"

#include "FakeDataViewSource.h"
#include "RenderHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** A 100 x 100 track view over [0, 1000] showing [0, 100), with cursors. */
struct DataTrackViewTest : ::testing::Test
{
    DataTrackViewTest()
    {
        controller.setMaximumPosition (1000);
        controller.setRangeShown (0, 100);
    }

    // Adds channels numbered from 0 which share one source. When the view already has a size,
    // adding a channel also lays it out.
    void addChannels (int n)
    {
        for (int i = 0; i < n; ++i)
            view.add (new tkf::DataChannelView (controller, i, &source));
    }

    /** What the framework sends while the button is held (drag events and their auto-repeat). */
    void dragEvent (int downX, int x)
    {
        auto mouse = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> p ((float) x, 50.0f), down ((float) downX, 50.0f);
        const auto now = juce::Time::getCurrentTime();
        // The view receives the drag directly, with no press before it, so the first such event
        // has to begin the selection. The press position is passed along in the event, as is the
        // flag saying that the mouse was dragged.
        view.mouseDrag (juce::MouseEvent (mouse, p, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f,
                                          0.0f, &view, &view, now, down, now, 1, true));
    }

    juce::UndoManager undo;
    tkf::DataViewController controller{&undo};
    tkf::DataViewCursors cursors{controller};
    tkftest::FakeDataViewSource source;
    tkf::DataTrackView view{controller, &cursors};
};
} // namespace

TEST_F (DataTrackViewTest, channelViewsShareTheHeightAndTheLastTakesTheRest)
{
    addChannels (3);
    view.setBounds (0, 0, 100, 100);
    std::vector<int> heights;
    for (int i = 0; i < view.getNumChannelViews(); ++i)
        heights.push_back (view.getChannelView (i)->getHeight());
    // 100 / 3 is 33 rounded down; the last view gets 100 - 2 * 33 = 34, so no row of pixels is
    // left uncovered.
    EXPECT_EQ (heights, (std::vector<int>{33, 33, 34}));
    EXPECT_EQ (view.getChannelView (2)->getY(), 66);
}

TEST_F (DataTrackViewTest, withoutChannelViewsAResizeMovesNeitherStripsNorCursorLines)
{
    cursors.getOrCreateCursorWithId (0).setPos (50, 0);
    controller.getSelection().setSelectedRange ({20, 30}, true);
    // Taken before the resize, so the check compares with whatever value the line had then.
    const int lineX = view.getCursorPainter()->getPainters()[0]->x;
    view.setBounds (0, 0, 100, 100);
    EXPECT_EQ (view.getCursorPainter()->getPainters()[0]->x, lineX);
    EXPECT_EQ (view.getEdge (true).getHeight(), 0);

    addChannels (1); // lays out: strips and lines move in
    EXPECT_EQ (view.getCursorPainter()->getPainters()[0]->x, 50);
    // Position 20 is pixel 20, and the strip of 5 pixels starts 2 before it, at 18.
    EXPECT_EQ (view.getEdge (true).getBounds(), juce::Rectangle<int> (18, 0, 5, 100));
}

TEST_F (DataTrackViewTest, edgeOutsideTheShownRangeHidesItsStrip)
{
    addChannels (1);
    view.setBounds (0, 0, 100, 100);
    EXPECT_FALSE (view.getEdge (true).isVisible()); // no selection
    // The start at 50 is within [0, 100) and the end at 150 is not. Showing [60, 160) turns this
    // round: the end falls on pixel 90, which puts its strip at 88.
    controller.getSelection().setSelectedRange ({50, 150}, true);
    EXPECT_TRUE (view.getEdge (true).isVisible());
    EXPECT_FALSE (view.getEdge (false).isVisible());
    controller.setRangeShown (60, 160);
    EXPECT_FALSE (view.getEdge (true).isVisible());
    EXPECT_TRUE (view.getEdge (false).isVisible());
    EXPECT_EQ (view.getEdge (false).getX(), 88);
}

TEST_F (DataTrackViewTest, holdingNearASideStretchesTwoPercentPerRepeat)
{
    addChannels (1);
    view.setBounds (0, 0, 100, 100);
    controller.setRangeShown (400, 500);
    // Pixel 60 is far enough from both sides to leave the range alone.
    dragEvent (50, 60); // starts the selection
    for (int repeat = 0; repeat < 3; ++repeat)
        dragEvent (50, 95);
    EXPECT_NEAR (controller.getShownStart(), 400, 1e-9);
    // The range grows by 2% of its present length per event, so the steps compound: 100, 102,
    // 104.04, 106.1208. The start stays put.
    EXPECT_NEAR (controller.getShownEnd(), 400 + 100 * std::pow (1.02, 3), 1e-9);

    // Towards the left the start goes from 5 to 3 and 0.96, and the third step would pass 0. Ten
    // repeats are more than enough to run into the bound.
    controller.setRangeShown (5, 105);
    for (int repeat = 0; repeat < 10; ++repeat)
        dragEvent (50, 3);
    EXPECT_EQ (controller.getShownStart(), 0.0); // never past the lower bound
    controller.setRangeShown (895, 995);
    for (int repeat = 0; repeat < 10; ++repeat)
        dragEvent (50, 99);
    EXPECT_EQ (controller.getShownEnd(), 1000.0);
    // The selection's end is the position under pixel 99 in the range as stretched, not in the one
    // shown before the event.
    EXPECT_EQ (controller.getSelection().getEnd(),
               controller.getShownStart() + 99 * controller.getRangeShown().getLength() / 100);
}

TEST_F (DataTrackViewTest, cursorPainterRepaintsFromTheOldLineToPastTheNewOne)
{
    addChannels (1);
    view.setBounds (0, 0, 100, 100);
    auto& cursor = cursors.getOrCreateCursorWithId (0);
    cursor.setPos (10, 0);
    cursor.setColour (juce::Colours::red);
    // Rendering comes before the move, as the area to repaint depends on where the line was last
    // painted.
    const auto image = tkftest::renderComponent (view); // paints the line, remembers x 10
    EXPECT_GT (image.getPixelAt (10, 5).getRed(), 110); // the 1 px line straddles pixels 9 and 10
    EXPECT_LT (image.getPixelAt (20, 5).getRed(), 60);

    cursor.setPos (30, 0);
    auto* painter = view.getCursorPainter()->getPainters()[0];
    EXPECT_EQ (painter->x, 30);
    // The area runs from 9, one pixel left of the old line at 10, up to 30 + 19 = 49, hence a
    // width of 40.
    EXPECT_EQ (painter->getLastRepaintArea(), juce::Rectangle<int> (9, 0, 40, 100)); // to 30 + 19

    // The painter pointer above must not be used after this, since the rebuild replaces the
    // painters.
    cursors.getOrCreateCursorWithId (1); // painters are rebuilt, one per cursor
    EXPECT_EQ (view.getCursorPainter()->getPainters().size(), 2);
}

TEST_F (DataTrackViewTest, withoutCursorsThereAreNoLines)
{
    // A track view may be built with no cursors object. It then has no cursor painter, and
    // rendering has to manage without one.
    tkf::DataTrackView bare (controller, nullptr);
    bare.add (new tkf::DataChannelView (controller, 0, &source));
    bare.setBounds (0, 0, 100, 100);
    EXPECT_EQ (bare.getCursorPainter(), nullptr);
    tkftest::renderComponent (bare);
}
