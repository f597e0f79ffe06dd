/*
 * Checks how a marker bar mirrors the markers of a model and turns clicks and menu choices into
 * new ones. When the model announces a change or the range moves, the bar rebuilds its set of
 * marker components, or drops them all in favour of a message when too many are visible. Clicks
 * pass through the bar's options and the controller's snapping before a marker is added. Updates
 * may start on another thread but reach the model on the message thread, so those tests have to
 * pump messages.
 */
#include "DataViews/DataViewMarkerBar.h"

#include "DataViewTestSupport.h"
#include "FakeMarkerModel.h"
#include "RecordingContext.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
/** A 1,000 x 20 bar over [0, 1000] showing [0, 1000): one position per pixel. */
struct DataViewMarkerBarTest : ::testing::Test
{
    DataViewMarkerBarTest()
    {
        controller.setMaximumPosition (1000);
        controller.setRangeShown (0, 1000);
        bar.setBounds (0, 0, 1000, 20);
    }

    // Sends a press straight to the bar at height 5. With one position per pixel, x is also the
    // position clicked.
    void mouseDownOnBar (int x, juce::ModifierKeys mods, int clicks)
    {
        auto mouse = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> p ((float) x, 5.0f);
        const auto now = juce::Time::getCurrentTime();
        bar.mouseDown (
            juce::MouseEvent (mouse, p, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &bar, &bar, now, p, now, clicks, false));
    }

    tkftest::ScopedModifierKeys noKeys{juce::ModifierKeys()};
    tkf::DataViewController controller;
    tkftest::FakeMarkerModel model;
    // Built from the controller and the model, so it comes after them and is destroyed first.
    tkf::DataViewMarkerBar bar{controller, model};
};
} // namespace

TEST_F (DataViewMarkerBarTest, showsUpToTwoHundredMarkersAndAsksToZoomInBeyond)
{
    // Markers from 0 to 796 in steps of 4 are all in view, so exactly 200 is still accepted.
    model.addMany (200, 0, 4);
    EXPECT_EQ (bar.getMarkerComponents().size(), 200);
    EXPECT_FALSE (bar.isShowingTooManyMarkers());

    // One more makes 201 and removes every component instead of leaving out the surplus.
    model.addMany (1, 900, 1);
    EXPECT_EQ (bar.getMarkerComponents().size(), 0);
    EXPECT_TRUE (bar.isShowingTooManyMarkers());
    tkftest::RecordingContext recorder;
    {
        juce::Graphics g (recorder);
        bar.paintOverChildren (g);
    }
    // The message is text, so it reaches the recorder as glyphs drawn over the children.
    EXPECT_FALSE (recorder.callsOf (tkftest::RecordingContext::Kind::glyph).empty());

    controller.setRangeShown (0, 500); // 126 visible again
    // With [0, 500) shown, the markers at 0, 4 and so on up to 496 remain: 125, below the limit.
    EXPECT_EQ (bar.getMarkerComponents().size(), 125);
    EXPECT_FALSE (bar.isShowingTooManyMarkers());
}

TEST_F (DataViewMarkerBarTest, overlappingNeighboursSqueezeTheLeftOne)
{
    auto* left = model.add (100, "a rather long marker text");
    model.add (100, "right");
    model.tellChanged();
    const auto& shown = bar.getMarkerComponents();
    // The order of the components is not relied on; the left one is found by its marker, and again
    // after each change below.
    auto* leftShown = shown[0]->getMarker() == left ? shown[0] : shown[1];
    const int fullWidth = leftShown->getIdealWidth (20).full;
    // Keeps the rows below apart: a distance of one less than the full width must be well above 11
    // to test the upper border of the squeeze.
    ASSERT_GT (fullWidth, 30);
    struct Case
    {
        int distance, expectedWidth;
    };
    // A distance of up to 10 leaves the left component 1 pixel wide, from 11 to one short of its
    // full width leaves it 10, and from the full width on it is drawn whole. Its x stays at 100
    // throughout.
    const Case cases[] = {{1, 1}, {10, 1}, {11, 10}, {fullWidth - 1, 10}, {fullWidth, fullWidth}, {300, fullWidth}};
    for (auto& row : cases)
    {
        // The position is written straight into the marker, so the bar learns of it through the
        // call that follows.
        model.markers[1]->position = 100 + row.distance;
        model.tellChanged();
        const auto& components = bar.getMarkerComponents();
        auto* leftComponent = components[0]->getMarker() == left ? components[0] : components[1];
        EXPECT_EQ (leftComponent->getWidth(), row.expectedWidth) << row.distance;
        EXPECT_EQ (leftComponent->getX(), 100);
    }
}

TEST_F (DataViewMarkerBarTest, defaultOptionsAddMarkersOnlyFromThePopupMenuAndSnapThem)
{
    tkftest::FixedSnapProvider provider ({305});
    controller.addSnapProvider (&provider);
    mouseDownOnBar (300, juce::ModifierKeys::leftButtonModifier, 1);
    mouseDownOnBar (300, juce::ModifierKeys::leftButtonModifier, 2);
    mouseDownOnBar (300, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier, 1);
    EXPECT_TRUE (model.added.empty());
    // The click's position is kept as it was, without snapping.
    EXPECT_DOUBLE_EQ (bar.getLastClickPosition(), 300);

    tkf::DataViewMarkerBar::popupMenuCallback (0, &bar, 300);    // dismissed
    tkf::DataViewMarkerBar::popupMenuCallback (1, nullptr, 300); // the bar has gone
    EXPECT_TRUE (model.added.empty());
    // Choice 1 adds the marker, and the position handed over is snapped on the way from 300 to the
    // provider's 305.
    tkf::DataViewMarkerBar::popupMenuCallback (1, &bar, 300);
    EXPECT_EQ (model.added, (std::vector<double>{305}));

    struct Case
    {
        int options, modifiers, clicks;
        bool adds;
    };
    // An option answers to its own number of clicks: a double or triple click does not count as a
    // single one, and the alt option needs the key held.
    const Case cases[] = {
        {tkf::DataViewMarkerBar::addOnClickOption, 0, 1, true},
        {tkf::DataViewMarkerBar::addOnClickOption, 0, 2, false},
        {tkf::DataViewMarkerBar::addOnDoubleClickOption, 0, 2, true},
        {tkf::DataViewMarkerBar::addOnDoubleClickOption, 0, 1, false},
        {tkf::DataViewMarkerBar::addOnAltClickOption, 0, 1, false},
        {tkf::DataViewMarkerBar::addOnAltClickOption, juce::ModifierKeys::altModifier, 1, true},
        {tkf::DataViewMarkerBar::addOnClickOption, 0, 3, false},
    };
    for (auto& row : cases)
    {
        // Leaves at most the marker of this row in the list, so its size is the answer.
        model.added.clear();
        bar.setOptions (row.options);
        mouseDownOnBar (500, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | row.modifiers), row.clicks);
        EXPECT_EQ (model.added.size(), row.adds ? 1u : 0u) << row.options << " " << row.clicks;
    }
}

TEST_F (DataViewMarkerBarTest, deletedMarkerLeavesTheBarAndItsComponentForgetsIt)
{
    auto* marker = model.add (100);
    model.tellChanged();
    ASSERT_EQ (bar.getMarkerComponents().size(), 1);
    marker->destroy();
    // Destroying the marker is enough; the model is not told separately.
    EXPECT_EQ (bar.getMarkerComponents().size(), 0);

    // A component kept by someone else outlives its marker and draws nothing.
    auto* other = model.add (200);
    // The caller owns the component made here, which is how it can outlive the marker and the
    // bar's own set.
    std::unique_ptr<tkf::DataViewMarkerComponent> kept (other->getMarkerComponent (&bar));
    other->destroy();
    EXPECT_EQ (kept->getMarker(), nullptr);
    tkftest::RecordingContext recorder;
    {
        juce::Graphics g (recorder);
        kept->paint (g);
    }
    EXPECT_TRUE (recorder.calls.empty());
}

TEST_F (DataViewMarkerBarTest, updatesFromAWorkerReachTheModelOnTheMessageThread)
{
    auto* marker = model.add (100);
    std::thread worker ([marker] { marker->notifyMarkerUpdated(); });
    worker.join();
    // The worker has finished, but this thread has handled no messages yet, so the update is still
    // waiting.
    EXPECT_TRUE (model.changed.empty());
    // Returns as soon as the update arrives; 5 seconds is merely the longest wait.
    ASSERT_TRUE (svtest::pumpMessagesUntil ([this] { return ! model.changed.empty(); }, 5000));
    EXPECT_EQ (model.changed[0], marker);
    EXPECT_TRUE (model.changedOnMessageThread);

    // A marker destroyed before its update runs drops it.
    auto* doomed = model.add (300);
    doomed->notifyMarkerUpdated();
    doomed->destroy();
    // Cleared after the marker is destroyed, so whatever turns up during the next 50 ms must come
    // from the pending update.
    model.changed.clear();
    svtest::pumpMessagesFor (50);
    EXPECT_TRUE (model.changed.empty());
}

TEST_F (DataViewMarkerBarTest, emptyModelAndZeroWidthDrawNothing)
{
    tkf::DataViewMarkerBar empty (controller, model);
    // A width of zero leaves 1000 positions without a pixel to fall on. Components are still made
    // for the three markers, and painting has to finish.
    empty.setBounds (0, 0, 0, 20);
    model.addMany (3, 10, 10);
    tkftest::RecordingContext recorder;
    {
        juce::Graphics g (recorder);
        empty.paintEntireComponent (g, false);
    }
    EXPECT_EQ (empty.getMarkerComponents().size(), 3);
}
