/*
 * Drives a marker bar with mouse events sent through a real window and checks the outcome in the
 * fake model and its marker. The fixture maps one position to one pixel, so expected positions can
 * be read straight from the mouse coordinates. Drags are judged by the marker's position, clicks
 * by the number of markers, menus or added positions.
 */
#include "DataViews/DataViewMarkerBar.h"

#include "DesktopMouse.h"
#include "FakeMarkerModel.h"

#include <gtest/gtest.h>

namespace
{
/** A 1,000 x 20 bar on the desktop over [0, 1000] showing [0, 1000): one position per pixel. */
struct DataViewMarkerDragTest : ::testing::Test
{
    // Snapping is off so that a dragged marker lands exactly where the mouse puts it. Adding a
    // marker sends no notification by itself, so tellChanged has to follow.
    DataViewMarkerDragTest()
    {
        controller.setMaximumPosition (1000);
        controller.setRangeShown (0, 1000);
        controller.setGlobalSnapEnabled (false);
        marker = model.add (100, "m");
        model.tellChanged();
    }

    // The order matters: the bar refers to the controller and the model, and the mouse's window
    // holds the bar, so each is destroyed before what it uses.
    tkf::DataViewController controller;
    tkftest::FakeMarkerModel model;
    tkftest::FakeMarker* marker = nullptr;
    tkf::DataViewMarkerBar bar{controller, model};
    tkftest::DesktopMouse mouse{bar, 1000, 20};
};
} // namespace

TEST_F (DataViewMarkerDragTest, aDragMovesTheMarkerOnlyPastFourPixels)
{
    mouse.send ({101, 10}, false);
    mouse.send ({101, 10}, true);
    mouse.send ({105, 10}, true); // 4 px
    EXPECT_EQ (marker->position, 100.0);
    mouse.send ({106, 10}, true); // the fifth pixel
    // The move counts from the press, not from where the threshold was passed: 100 + (106 - 101) =
    // 105.
    EXPECT_EQ (marker->position, 105.0);
    mouse.send ({104, 10}, true); // from then on every pixel
    EXPECT_EQ (marker->position, 103.0);
    mouse.send ({104, 10}, false);
}

TEST_F (DataViewMarkerDragTest, lockedMarkersIgnoreTheMouseAndSurviveDoubleClicks)
{
    marker->setDeletable (false);
    mouse.click ({102, 10});
    mouse.click ({102, 10});
    EXPECT_EQ (model.markers.size(), 1u);

    marker->setDraggable (false);
    model.tellChanged();
    bar.markerNowOffScreen (marker); // the component is made again for the locked marker
    model.tellChanged();
    mouse.drag ({101, 10}, {{120, 10}, {140, 10}});
    EXPECT_EQ (marker->position, 100.0);

    marker->setDeletable (true);
    marker->setDraggable (true);
    bar.markerNowOffScreen (marker);
    model.tellChanged();
    mouse.click ({102, 10});
    mouse.click ({102, 10});
    EXPECT_TRUE (model.markers.empty());
}

TEST_F (DataViewMarkerDragTest, rightClickOpensTheMenu)
{
    struct CountingBar : tkf::DataViewMarkerBar
    {
        using DataViewMarkerBar::DataViewMarkerBar;
        void showMenu() override
        {
            ++menus;
            DataViewMarkerBar::showMenu();
        }
        int menus = 0;
    };
    CountingBar counting (controller, model);
    tkftest::DesktopMouse countingMouse (counting, 1000, 20);
    countingMouse.click ({300, 10}, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (counting.menus, 1);
    EXPECT_DOUBLE_EQ (counting.getLastClickPosition(), 300);
    juce::PopupMenu::dismissAllActiveMenus();
    // Messages are pumped so that a late result of the menu could still arrive before the check.
    svtest::pumpMessagesFor (50);
    EXPECT_TRUE (model.added.empty()); // dismissed: no marker

    counting.setOptions (0);
    countingMouse.click ({300, 10}, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (counting.menus, 1);
}
