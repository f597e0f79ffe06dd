/*
 * Plays whole mouse gestures on a track view and checks the selection, cursor zero and the undo
 * history they leave. Presses, moves and releases go through a desktop mouse helper to the view,
 * which changes the selection held by the controller; the undo manager given to that controller
 * then shows how many transactions came of it. With 10 pixels to a position, a pixel divided by 10
 * gives the expected position. Gestures within a test build on one another, so its transaction
 * counts are running totals.
 */
#include "DataViews/DVSelectionController.h"
#include "DataViews/DataTrackView.h"

#include "DesktopMouse.h"
#include "FakeDataViewSource.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** A 400 x 100 track view of two channels over [0, 1000] showing [0, 40): 10 px per position. */
struct DataTrackViewDragTest : ::testing::Test
{
    DataTrackViewDragTest()
    {
        controller.setMaximumPosition (1000);
        // Showing 40 positions in the 400 pixels the mouse helper is given makes 10 pixels per
        // position.
        controller.setRangeShown (0, 40);
        view.add (new tkf::DataChannelView (controller, 0, &source));
        view.add (new tkf::DataChannelView (controller, 1, &source));
    }

    // The undo manager lists one description per transaction that can be undone, so the length of
    // the list is their number.
    int transactions() const { return undo.getUndoDescriptions().size(); }

    // Comes before the controller, which is given its address, and is therefore destroyed after
    // it.
    juce::UndoManager undo;
    tkf::DataViewController controller{&undo};
    tkf::DataViewCursors cursors{controller};
    tkftest::FakeDataViewSource source;
    tkf::DataTrackView view{controller, &cursors};
    tkftest::DesktopMouse mouse{view, 400, 100};
};
} // namespace

TEST_F (DataTrackViewDragTest, dragMakesASelectionAsOneTransaction)
{
    // Rounds positions down to whole numbers, which lets the second drag start and end on other
    // pixels and still mean the same positions.
    controller.getSelection().setPositionFilter ([] (double x) { return std::floor (x); });
    mouse.drag ({100, 50}, {{150, 50}, {200, 50}});
    EXPECT_EQ (controller.getSelection().getSelectedRange(), juce::Range<double> (10, 20));
    EXPECT_EQ (transactions(), 1);
    EXPECT_EQ (undo.getUndoDescription(), "Change selection");
    EXPECT_TRUE (view.getEdge (true).isVisible());
    // The end lies at pixel 200 and the strip starts 2 pixels to its left.
    EXPECT_EQ (view.getEdge (false).getX(), 198);

    // Pressed beside the start strip, at a position the filter puts on the same start, and
    // released on the same end: the selection is what it was.
    mouse.drag ({104, 50}, {{120, 50}, {205, 50}});
    EXPECT_EQ (transactions(), 1) << undo.getUndoDescriptions().joinIntoString (", ");

    ASSERT_TRUE (undo.undo());
    EXPECT_FALSE (controller.getSelection().hasSelection());
}

TEST_F (DataTrackViewDragTest, plainClickDeselectsAndMovesAnExistingCursorZero)
{
    mouse.drag ({100, 50}, {{200, 50}});
    mouse.click ({50, 50});
    EXPECT_FALSE (controller.getSelection().hasSelection());
    EXPECT_EQ (undo.getUndoDescription(), "Deselect all");
    EXPECT_FALSE (cursors.hasCursor (0)); // no cursor is made

    mouse.click ({60, 50}); // nothing selected: still recorded
    // The drag, the first click and this click make three.
    EXPECT_EQ (transactions(), 3);

    cursors.getOrCreateCursorWithId (0);
    mouse.click ({70, 50});
    // Once cursor 0 exists, a plain click moves it: pixel 70 is position 7.
    EXPECT_DOUBLE_EQ (cursors.getOrCreateCursorWithId (0).getPosition(), 7.0);
}

TEST_F (DataTrackViewDragTest, clickWithAModifierDoesNothing)
{
    mouse.drag ({100, 50}, {{200, 50}});
    // Position 1 is away from the clicks at pixel 50, which is position 5, so a cursor moved by a
    // click would show.
    cursors.getOrCreateCursorWithId (0).setPos (1, 0);
    for (auto key : {juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier,
                     juce::ModifierKeys::altModifier, juce::ModifierKeys::commandModifier})
    {
        mouse.click ({50, 50}, juce::ModifierKeys (key));
        EXPECT_TRUE (controller.getSelection().hasSelection()) << key;
    }
    // The one transaction is the drag at the start; the four clicks added none.
    EXPECT_EQ (transactions(), 1);
    EXPECT_EQ (cursors.getOrCreateCursorWithId (0).getPosition(), 1.0);
}

TEST_F (DataTrackViewDragTest, draggingAnEdgeIsOneTransaction)
{
    mouse.drag ({100, 50}, {{200, 50}});
    // The press at 200 lands on the strip over the selection's end, so the start stays at 10 while
    // the end follows the mouse to 250 / 10 = 25. Two moves within one press still make one
    // transaction.
    mouse.drag ({200, 50}, {{230, 50}, {250, 50}});
    EXPECT_EQ (controller.getSelection().getSelectedRange(), juce::Range<double> (10, 25));
    EXPECT_EQ (undo.getUndoDescription(), "Drag selection edge");
    EXPECT_EQ (transactions(), 2);
    EXPECT_EQ (view.getEdge (false).getX(), 248);
    // Undoing takes back the edge drag as a whole and leaves the selection that the first drag
    // made.
    undo.undo();
    EXPECT_EQ (controller.getSelection().getSelectedRange(), juce::Range<double> (10, 20));
}
