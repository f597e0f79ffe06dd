/*
 * Checks the arithmetic of the range shown, the notices that listeners get, and the following of a
 * cursor. Most tests start from a helper controller spanning [0, 100] and showing [40, 60], apply
 * operations, and compare the range and the recorded events. An operation computes a new range,
 * the limits adjust it, and a scope object decides at its end whether listeners hear of it.
 * Following links this to the cursors: moving the followed cursor out of view moves the range,
 * while some operations end the following.
 */
#include "DataViews/DVSelectionController.h"
#include "DataViews/DataViewController.h"
#include "DataViews/DataViewCursors.h"

#include "DataViewTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using tkf::DataViewController;
using Direction = DataViewController::ScrollDirection;

namespace
{
// One row of the table: a preparation, the operation under test, the range expected afterwards,
// and whether the controller still follows its cursor.
struct RangeCase
{
    const char* name;
    std::function<void (DataViewController&)> setUp; // after [0, 100] showing [40, 60]
    std::function<void (DataViewController&)> operation;
    double start, end;
    bool stillFollowing;
};

// For rows that start directly from [40, 60].
void noSetUp (DataViewController&) {}
} // namespace

// Each row worked out by hand from the operation's formula, then the limits.
TEST (DataViewControllerTest, operationsShowTheRangesWorkedOutByHand)
{
    // Starting from a width of 20, zooming in takes 3 off each side and zooming out adds 6. A zoom
    // fraction is a share of the whole span and is applied from the start shown: 0.25 gives 10 to
    // 35, while 1 from 10 gives 10 to 110, which the limits shift to 0 to 100. Margins of 0.1
    // widen the limits to -10 and 110. For setTimeAtX, pixel 50 of 200 is a quarter of the way
    // across, so 30 lies 5 after the start, at 25.
    const RangeCase cases[] = {
        {"zoomIn narrows by 15% a side", noSetUp, [] (auto& c) { c.zoomIn(); }, 43, 57, false},
        {"zoomOut widens by 30% a side", noSetUp, [] (auto& c) { c.zoomOut(); }, 34, 66, true},
        {"zoomIn below the minimum width does nothing", [] (auto& c) { c.setMinimumZoomDelta (5); },
         [] (auto& c) { c.zoomIn(); }, 40, 60, false},
        {"zoom fraction keeps the start", [] (auto& c) { c.setRangeShown (10, 30); },
         [] (auto& c) { c.setZoomAsPercentage (0.25); }, 10, 35, true},
        {"zoom fraction above 1 is clamped, then the limits shift", [] (auto& c) { c.setRangeShown (10, 30); },
         [] (auto& c) { c.setZoomAsPercentage (5); }, 0, 100, true},
        {"zoom fraction clamped to 1 plus the margins", [] (auto& c) { c.setMargins (0.1, 0.1); },
         [] (auto& c) { c.setZoomAsPercentage (5); }, -10, 110, true},
        {"zoom fraction below the minimum width", noSetUp, [] (auto& c) { c.setZoomAsPercentage (1.0e-9); }, 40, 41,
         true},
        {"zoom width clamped to the largest shown range", [] (auto& c) { c.setMaximumShownTimeRange (30); },
         [] (auto& c) { c.setZoomAsPercentage (0.9); }, 40, 70, true},
        {"zoomAll with margins", [] (auto& c) { c.setMargins (0.1, 0.1); }, [] (auto& c) { c.zoomAll(); }, -10, 110,
         true},
        {"zoomToSelection adds 5% of the width a side",
         [] (auto& c) {
             // One position is added on each side, which turns 20 to 30 into 19 to 31.
             c.getSelection().setSelectedRange ({20, 30}, true);
         },
         [] (auto& c) { EXPECT_TRUE (c.zoomToSelection()); }, 19, 31, false},
        {"zoomToSelection without a selection", noSetUp, [] (auto& c) { EXPECT_FALSE (c.zoomToSelection()); }, 40, 60,
         true},
        {"setCentrePos keeps the width", noSetUp, [] (auto& c) { c.setCentrePos (70); }, 60, 80, false},
        {"setCentrePos with a width", noSetUp, [] (auto& c) { c.setCentrePos (70, 10); }, 65, 75, false},
        {"setTimeAtX puts the position at the pixel", noSetUp, [] (auto& c) { c.setTimeAtX (200, 50, 30); }, 25, 45,
         false},
        {"scroll right", [] (auto& c) { c.setRangeShown (0, 10); },
         [] (auto& c) { c.scroll (Direction::right, 0.5, false); }, 5, 15, true},
        {"scroll right, stretch only", [] (auto& c) { c.setRangeShown (0, 10); },
         [] (auto& c) { c.scroll (Direction::right, 0.5, true); }, 0, 15, true},
        {"scroll right at the end", [] (auto& c) { c.setRangeShown (90, 100); },
         [] (auto& c) { c.scroll (Direction::right, 0.5, false); }, 90, 100, true},
        {"scroll left", [] (auto& c) { c.setRangeShown (50, 60); },
         [] (auto& c) { c.scroll (Direction::left, 0.5, false); }, 45, 55, true},
        {"scroll left, stretch only", [] (auto& c) { c.setRangeShown (50, 60); },
         [] (auto& c) { c.scroll (Direction::left, 0.5, true); }, 45, 60, true},
        {"scroll left clamps at the start", [] (auto& c) { c.setRangeShown (2, 12); },
         [] (auto& c) { c.scroll (Direction::left, 0.5, false); }, 0, 10, true},
        {"reset", noSetUp, [] (auto& c) { c.reset(); }, 0, 0.0000001, true},
        {"an inverted range gets the minimum width from its start", noSetUp, [] (auto& c) { c.setRangeShown (60, 40); },
         60, 61, true},
        {"an inverted span only shifts: the start wins", noSetUp, [] (auto& c) { c.setMinimumPosition (150); }, 150,
         170, true},
    };
    for (auto& row : cases)
    {
        SCOPED_TRACE (row.name);
        // A fresh controller for every row keeps limits, margins and selections from leaking into
        // the next one.
        tkftest::HundredController h;
        auto& c = h.controller;
        tkf::DataViewCursors cursors (c);
        // Position 50 is inside [40, 60), so starting to follow this cursor leaves the range as it
        // is.
        cursors.getOrCreateCursorWithId (3).setPos (50, 0);
        c.trackCursor (&cursors, 3);
        ASSERT_EQ (c.getTrackedCursorId(), 3);
        row.setUp (c);
        row.operation (c);
        EXPECT_DOUBLE_EQ (c.getShownStart(), row.start);
        EXPECT_DOUBLE_EQ (c.getShownEnd(), row.end);
        // Compared for both outcomes, so a row fails if following ends unexpectedly as well as if
        // it goes on too long. Zooming in, a successful zoom to the selection, centring and
        // setTimeAtX end it; zooming out, scrolling and setting a range or a fraction do not.
        EXPECT_EQ (c.getTrackedCursorId() == 3, row.stillFollowing);
    }
}

TEST (DataViewControllerTest, newControllerShowsZeroToOneAndZoomInLeavesIt)
{
    DataViewController c;
    EXPECT_EQ (c.getRangeShown(), juce::Range<double> (0, 1));
    c.zoomIn();
    EXPECT_EQ (c.getRangeShown(), juce::Range<double> (0, 1));
    EXPECT_DOUBLE_EQ (c.getZoomAsPercentage(), 1.0);
    // With minimum and maximum both 0 there is no span to divide by, and the fraction is given as
    // 1.
    c.setMaximumPosition (0);
    EXPECT_DOUBLE_EQ (c.getZoomAsPercentage(), 1.0); // empty span
}

TEST (DataViewControllerTest, listenersHearOfTheRangeOnlyWhenItMoved)
{
    tkftest::HundredController h;
    tkftest::RecordingDataViewListener listener (h.controller);
    h.controller.setRangeShown (40, 60);
    h.controller.setZoomAsPercentage (0.2); // already 0.2
    h.controller.zoomIn();                  // stops no following: none started
    // The range is the same after the first two calls, and 20 / 100 is the 0.2 already shown. The
    // one event comes from zooming in to [43, 57].
    EXPECT_EQ (listener.events, (std::vector<std::string>{"range"}));

    listener.events.clear();
    {
        // Remembers [43, 57], the range left by the zoom above. The second call below returns to
        // just that range, so this scope finds no difference when it closes.
        DataViewController::CallbackOnChange outer (h.controller);
        h.controller.setRangeShown (41, 61); // its own scope: heard
        h.controller.setRangeShown (43, 57); // heard
        EXPECT_EQ (listener.count ("range"), 2);
    } // the outer scope compares with its own start, where the range is again: not heard
    EXPECT_EQ (listener.count ("range"), 2);

    listener.events.clear();
    {
        DataViewController::CallbackOnChange outer (h.controller);
        {
            // Opens and closes without any change in between, so it tells nothing, even inside
            // another scope.
            DataViewController::CallbackOnChange inner (h.controller);
        }
        // The new minimum takes effect when the outer scope closes: 57 - 43 = 14 is less than 20,
        // so the range is widened from its start to 43 + 20 = 63.
        h.controller.setMinimumZoomDelta (20); // no scope of its own
        EXPECT_TRUE (listener.events.empty());
    } // the limits applied at the end widen [43, 57]
    EXPECT_EQ (listener.events, (std::vector<std::string>{"range"}));
    EXPECT_EQ (h.controller.getRangeShown(), juce::Range<double> (43, 63));
}

TEST (DataViewControllerTest, listenersAddedOnceAndCalledLastAddedFirst)
{
    DataViewController c;
    std::vector<int> order;
    // Writes its number into a shared list when called, which records both who was called and in
    // what order.
    struct Numbered : DataViewController::Listener
    {
        Numbered (int n, std::vector<int>& o) : number (n), order (o) {}
        void dataViewEndPointsChanged() override { order.push_back (number); }
        int number;
        std::vector<int>& order;
    } one (1, order), two (2, order);
    c.addListener (&one);
    c.addListener (&two);
    // Adding the same listener twice must not give it two calls, and a null listener is ignored;
    // the expected list holds two entries.
    c.addListener (&one);
    c.addListener (nullptr);
    // Makes room for a range ending at 1.5. The expected list shows that this step calls no
    // listener by itself.
    c.setMaximumPosition (10);
    c.setRangeShown (0.5, 1.5);
    EXPECT_EQ (order, (std::vector<int>{2, 1}));
    // The listeners are destroyed before the controller, which was declared first, so they are
    // taken off while all three exist.
    c.removeListener (&two);
    c.removeListener (&one);
}

TEST (DataViewControllerTest, followedCursorThatLeavesTheViewLandsAtNinetyPercent)
{
    struct Case
    {
        // Starts with 10 positions shown. For a cursor that leaves the view, the new start is its
        // position minus 9, nine tenths of the width: 12 gives 3 and 40 gives 31.
        double shownStart, moveTo, expectedStart, expectedEnd;
        std::vector<double> rangesHeard; // the starts the listener saw, in order
    };
    // For 150 the start is first 141, which listeners hear, and the limits then bring it back to
    // 90. That equals the range before the move, so the end of the scope adds no second notice.
    const Case cases[] = {
        {0, 12, 3, 13, {3, 3}},     // told at once, then again when the scope ends
        {0, 5, 0, 10, {}},          // still in view
        {0, 10, 1, 11, {1, 1}},     // the end is outside
        {0, -5, 0, 10, {0}},        // never before the minimum: the range did not move
        {90, 150, 90, 100, {141}},  // at once before the limits, which bring it back
        {50, 40, 31, 41, {31, 31}}, // left of the view
    };
    for (auto& row : cases)
    {
        SCOPED_TRACE (row.moveTo);
        tkftest::HundredControllerWithCursors h;
        auto& listener = h.listener;
        h.controller.setRangeShown (row.shownStart, row.shownStart + 10);
        // One position after the start is in view, so following can begin without moving the
        // range.
        h.cursors.getOrCreateCursorWithId (3).setPos (row.shownStart + 1, 0);
        h.controller.trackCursor (&h.cursors, 3);
        // Drops what the preparation caused, leaving just the notices of the move under test.
        listener.events.clear();
        listener.ranges.clear();

        h.cursors.getOrCreateCursorWithId (3).setPos (row.moveTo, 7);
        EXPECT_EQ (h.controller.getRangeShown(), juce::Range<double> (row.expectedStart, row.expectedEnd));
        std::vector<double> starts;
        for (auto& r : listener.ranges)
            starts.push_back (r.getStart());
        EXPECT_EQ (starts, row.rangesHeard);
        // The 7 passed to setPos comes back in the event's name. Being the last event shows that a
        // listener told of the cursor already sees the controller's new range.
        EXPECT_EQ (listener.events.back(), "cursor 7"); // after the controller moved
    }
}

TEST (DataViewControllerTest, followingStartsAndStopsWithOneNoticeEach)
{
    tkftest::HundredControllerWithCursors h;
    auto& listener = h.listener;
    auto& cursors = h.cursors;

    h.controller.trackCursor (&cursors, 4); // creates the cursor at 0: the view jumps to it
    EXPECT_EQ (listener.count ("tracking"), 1);
    EXPECT_EQ (listener.count ("cursors"), 1);
    // The new cursor at 0 is outside [40, 60). Nine tenths of the width before 0 would be -18, so
    // the minimum holds the start at 0 and the width stays 20.
    EXPECT_EQ (h.controller.getRangeShown(), juce::Range<double> (0, 20));
    h.controller.trackCursor (&cursors, 4);
    EXPECT_EQ (listener.count ("tracking"), 1);

    // Shifts the range by 2 to [2, 22], which leaves the cursor at 0 out of view. Following is not
    // given up for that.
    h.controller.scroll (Direction::right, 0.1, false); // scrolling goes on following
    EXPECT_EQ (h.controller.getTrackedCursorId(), 4);
    h.controller.setCentrePos (50);
    h.controller.zoomIn();
    // Centring ends the following and gives the second notice; zooming in afterwards has nothing
    // left to end and adds none.
    EXPECT_EQ (listener.count ("tracking"), 2);
    EXPECT_EQ (h.controller.getTrackedCursorId(), DataViewController::noCursor);

    // Not followed any more: moving the cursor out of view moves nothing.
    cursors.getOrCreateCursorWithId (4).setPos (99, 0);
    // Centring on 50 gave [40, 60] and zooming in took 3 off each side. The cursor at 99 is
    // outside, yet the range holds.
    EXPECT_EQ (h.controller.getRangeShown(), juce::Range<double> (43, 57));
}

TEST (DataViewControllerTest, cursorsNotifyOnlyForNewIdsAndMapToPixels)
{
    tkftest::HundredControllerWithCursors h;
    auto& listener = h.listener;
    auto& cursors = h.cursors;

    auto& first = cursors.getOrCreateCursorWithId (1);
    EXPECT_EQ (first.getColour(), juce::Colours::white);
    EXPECT_TRUE (first.isVisible());
    EXPECT_EQ (first.getPosition(), 0.0);
    cursors.getOrCreateCursorWithId (1);
    // Asking again for an id that exists returns the same cursor without another notice. Asking
    // whether id 2 exists does not create it either.
    EXPECT_EQ (listener.count ("cursors"), 1);
    EXPECT_FALSE (cursors.hasCursor (2));
    cursors.getOrCreateCursorWithId (2).setPos (45, 0);
    EXPECT_EQ (listener.count ("cursors"), 2);
    EXPECT_TRUE (cursors.hasCursor (2));

    auto& cursor = cursors.getOrCreateCursorWithId (2);
    cursor.setPos (45, 1); // same position: nothing
    EXPECT_EQ (listener.count ("cursor 1"), 0);
    // 45 is a quarter of the way through [40, 60), which is pixel 50 of 200.
    EXPECT_EQ (cursor.getX (200), 50);
    EXPECT_EQ (cursor.getX (201), 50); // 50.25 rounds to 50
    EXPECT_TRUE (cursor.isShowing());
    // Both borders are tried: the end, 60, does not count as shown, while the start, 40, does.
    cursor.setPos (60, 0); // the end is outside [40, 60)
    EXPECT_FALSE (cursor.isShowing());
    cursor.setPos (40, 0);
    EXPECT_TRUE (cursor.isShowing());
    cursor.setVisible (false);
    EXPECT_FALSE (cursor.isShowing());
    // Creating ids 1 and 2 gave two notices and hiding the cursor gave the third; the moves in
    // between added none of this kind.
    EXPECT_EQ (listener.count ("cursors"), 3);
}
