/*
 * Drags and clicks a ruler through a real window and checks the controller's range, the undo
 * history and the click listeners. A vertical drag zooms, a horizontal one pans, and a short press
 * in place is a click. Time comes from a variable that the tests advance by hand, so click lengths
 * are exact. At the starting range one pixel is 100 / 800 = 0.125 positions.
 */
#include "DataViews/DataViewRuler.h"
#include "DataViews/TimeRulerModel.h"

#include "DesktopMouse.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** A desktop window holding an 800 x 30 ruler over [0, 1000] showing [400, 500), driven by
    mouse events fed to the window's peer as the window system would send them. */
struct RulerWindow
{
    explicit RulerWindow (juce::UndoManager* undoManager) : controller (undoManager)
    {
        controller.setMaximumPosition (1000);
        controller.setRangeShown (400, 500);
        ruler.setClock ([this] { return now; });
    }

    void send (juce::Point<int> local, bool buttonDown) { mouse.send (local, buttonDown); }
    void drag (juce::Point<int> from, std::initializer_list<juce::Point<int>> through) { mouse.drag (from, through); }

    // Maps a pixel to a position in the range shown at the time of the call: x = 400 gives 450 at
    // the start, and must give 450 again after a zoom that was grabbed there.
    double positionAtX (double x) const
    {
        const auto r = controller.getRangeShown();
        return r.getStart() + r.getLength() / 800.0 * x;
    }

    tkf::DataViewController controller;
    tkf::TimeRulerModel model;
    tkf::DataViewRuler ruler{controller, model};
    tkftest::DesktopMouse mouse{ruler, 800, 30};
    juce::uint32 now = 1000;
};

// Bases are built in the order they are listed, so keeping the undo manager in a base ahead of
// RulerWindow makes it exist before the controller gets its address, and outlive the controller.
struct UndoManagerHolder
{
    juce::UndoManager undo;
};

struct DataViewRulerDragTest : ::testing::Test, UndoManagerHolder, RulerWindow
{
    DataViewRulerDragTest() : RulerWindow (&undo) {}
};

struct Clicks : tkf::DataViewRuler::Listener
{
    Clicks (std::vector<int>& o, int n) : order (o), number (n) {}
    void rulerClicked (int width, int x) override
    {
        order.push_back (number);
        lastWidth = width;
        lastX = x;
    }
    std::vector<int>& order;
    int number, lastWidth = 0, lastX = 0;
};
} // namespace

TEST_F (DataViewRulerDragTest, verticalDragZoomsBeyondADeadZoneOfFortyPixels)
{
    drag ({400, 15}, {{400, 0}, {400, -24}}); // 39 px up
    EXPECT_EQ (controller.getRangeShown(), juce::Range<double> (400, 500));
    EXPECT_FALSE (undo.canUndo());

    drag ({400, 15}, {{400, -30}}); // 45 px up: 1.04^5 wider
    // Only the 5 px beyond the 40 count. The power is taken in float, since a double 1.04 would
    // give a width about 2e-5 away, more than the tolerance allows.
    const double expectedWidth = 100.0 * std::pow (1.04f, 5.0f);
    EXPECT_NEAR (controller.getRangeShown().getLength(), expectedWidth, 1e-6);
    EXPECT_NEAR (positionAtX (400), 450, 1e-6); // the grabbed position stays under the pointer
    EXPECT_EQ (undo.getUndoDescription(), "Mouse move or zoom");

    controller.setMargins (0.5, 0.5);
    drag ({400, 15}, {{400, -400}}); // far up: never more than 1.1 of the span
    EXPECT_NEAR (controller.getZoomAsPercentage(), 1.1, 1e-9);
}

TEST_F (DataViewRulerDragTest, horizontalDragPansWithOneTransactionPerDrag)
{
    drag ({200, 15}, {{250, 15}, {300, 15}});
    // 100 px × 0.125 = 12.5 positions; dragging right moves the range towards lower positions.
    EXPECT_EQ (controller.getRangeShown(), juce::Range<double> (387.5, 487.5));
    EXPECT_NEAR (positionAtX (300), 425, 1e-9); // what was under the pointer at 200 px
    ASSERT_TRUE (undo.canUndo());
    EXPECT_EQ (undo.getUndoDescription(), "Mouse move or zoom");
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 1);

    // A drag that comes back to where it started records nothing.
    drag ({200, 15}, {{300, 15}, {200, 15}});
    undo.undo();
    // One undo goes back to before the first drag, which shows that the second left no transaction
    // of its own.
    EXPECT_EQ (controller.getRangeShown(), juce::Range<double> (400, 500));
    EXPECT_FALSE (undo.canUndo());
}

TEST_F (DataViewRulerDragTest, shortClicksReachTheListenersLastAddedFirst)
{
    std::vector<int> order;
    Clicks first (order, 1), second (order, 2);
    ruler.addListener (&first);
    ruler.addListener (&second);
    // Adding it again neither moves it to the end nor makes it hear twice: the order stays 2, 1.
    ruler.addListener (&first);

    send ({123, 10}, false);
    send ({123, 10}, true);
    now += 299;
    send ({123, 10}, false);
    EXPECT_EQ (order, (std::vector<int>{2, 1}));
    EXPECT_EQ (first.lastWidth, 800);
    EXPECT_EQ (first.lastX, 123);
    EXPECT_FALSE (undo.canUndo()); // a click moves nothing

    send ({123, 10}, true);
    // 299 ms still made a click; 300 ms is too long, so the listeners hear nothing more.
    now += 300;
    send ({123, 10}, false);
    EXPECT_EQ (order.size(), 2u);
    // The listeners are destroyed before the fixture's ruler, so they are taken off it first.
    ruler.removeListener (&first);
    ruler.removeListener (&second);
}

TEST (DataViewRulerDragWithoutUndoTest, dragsWorkAndRecordNothing)
{
    RulerWindow w (nullptr);
    w.drag ({200, 15}, {{300, 15}});
    EXPECT_EQ (w.controller.getRangeShown(), juce::Range<double> (387.5, 487.5));
}
