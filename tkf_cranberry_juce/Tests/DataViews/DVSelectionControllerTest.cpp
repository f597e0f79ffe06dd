/*
 * Checks how tkf::DVSelectionController sets, snaps, filters and reports the selected range, and
 * how tkf::DataViewSelectionAction makes such changes undoable. The fixture's tests reach the
 * selection through the controller in HundredController, and a recording listener counts the
 * "selection" notices. Positions given to setStart and setEnd pass through the snap providers,
 * while setSelectedRange takes them without snapping. An action holds the state before and after a
 * change, and perform and undo switch between the two.
 */
#include "DataViews/DVSelectionController.h"
#include "DataViews/DataViewSelectionAction.h"

#include "DataViewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The order of the members matters: h is built first because the other two refer to its
// controller, and it is destroyed last.
struct DVSelectionControllerTest : ::testing::Test
{
    tkftest::HundredController h;
    tkf::DVSelectionController& selection = h.controller.getSelection();
    tkftest::RecordingDataViewListener listener{h.controller};
};
} // namespace

TEST_F (DVSelectionControllerTest, setStartAndSetEndSnapAndFillAnEmptySelection)
{
    tkftest::FixedSnapProvider provider ({20.0, 45.5});
    h.controller.addSnapProvider (&provider);
    EXPECT_FALSE (selection.hasSelection());

    selection.setStart (45.0); // snaps to 45.5, both ends
    EXPECT_TRUE (selection.hasSelection());
    EXPECT_EQ (selection.getSelectedRange(), juce::Range<double> (45.5, 45.5));
    // 50 is too far from 20 and 45.5 to snap and is kept as it is, whereas 45 above was only 0.5
    // away.
    selection.setEnd (50.0);
    EXPECT_EQ (selection.getSelectedRange(), juce::Range<double> (45.5, 50.0));
    selection.setEnd (50.0); // no change, no notice
    EXPECT_EQ (listener.count ("selection"), 2);

    selection.setEnd (20.5); // snaps; the end before the start reads in order
    EXPECT_EQ (selection.getSelectedRange(), juce::Range<double> (20.0, 45.5));

    // Passing false clears the selection, so the next setEnd does not extend from 10 but puts both
    // ends at 30.
    selection.setSelectedRange ({10, 20}, false);
    selection.setEnd (30.0); // no selection: both ends again
    EXPECT_EQ (selection.getSelectedRange(), juce::Range<double> (30.0, 30.0));
}

TEST_F (DVSelectionControllerTest, setSelectedRangeDoesNotSnapAndNotifiesOnlyOnChange)
{
    tkftest::FixedSnapProvider provider ({20.0});
    h.controller.addSnapProvider (&provider);
    selection.setSelectedRange ({20.5, 30}, true);
    EXPECT_EQ (selection.getSelectedRange(), juce::Range<double> (20.5, 30));
    selection.setSelectedRange ({20.5, 30}, true);
    EXPECT_EQ (listener.count ("selection"), 1);
    // The range is unchanged but the selected flag is not, and that alone counts as a change worth
    // a notice.
    selection.setSelectedRange ({20.5, 30}, false);
    EXPECT_FALSE (selection.hasSelection());
    EXPECT_EQ (listener.count ("selection"), 2);
    // The provider was not even asked, although 20.5 is near enough to 20 to snap through setEnd.
    EXPECT_EQ (provider.calls, 0);
}

TEST_F (DVSelectionControllerTest, positionFilterAppliesOnTheWayInAndOut)
{
    selection.setPositionFilter ([] (double x) { return std::floor (x); });
    selection.setStart (8.7);
    selection.setEnd (2.2);
    EXPECT_EQ (selection.getSelectedRange(), juce::Range<double> (2, 8)); // start 8 after end 2
    selection.setStart (8.9); // filtered to the start it already is: nothing
    EXPECT_EQ (listener.count ("selection"), 2);

    // A filter that reverses order: the end is kept at or after the start.
    selection.setPositionFilter ([] (double x) { return 100 - x; });
    // Going in, 10 and 30 become 90 and 70, and the end is raised to the start, 90. Coming out,
    // 100 - 90 gives 10 for both.
    selection.setSelectedRange ({10, 30}, true);
    const auto range = selection.getSelectedRange();
    EXPECT_LE (range.getStart(), range.getEnd());
    EXPECT_EQ (range, juce::Range<double> (10, 10));
}

TEST_F (DVSelectionControllerTest, actionPerformsAndUndoesThroughTheUndoManager)
{
    selection.setSelectedRange ({10, 20}, true);
    h.undo.beginNewTransaction ("Change selection");
    // The function runs while the action is being constructed, with the state noted before and
    // after it. The undo manager takes ownership of the action, and its perform applies the after
    // state.
    h.undo.perform (new tkf::DataViewSelectionAction (h.controller, [this] { selection.setEnd (35); }));
    EXPECT_EQ (selection.getSelectedRange(), juce::Range<double> (10, 35));
    ASSERT_TRUE (h.undo.undo());
    EXPECT_EQ (selection.getSelectedRange(), juce::Range<double> (10, 20));
    ASSERT_TRUE (h.undo.redo());
    EXPECT_EQ (selection.getSelectedRange(), juce::Range<double> (10, 35));

    // Filled by its owner when a gesture ends; a change of nothing still records both states.
    tkf::DataViewSelectionAction unchanged (h.controller, [] {});
    EXPECT_TRUE (unchanged.getBefore() == unchanged.getAfter());
    // Without a function only the before state is taken, here 10 to 35, which is why undo can
    // restore it later.
    tkf::DataViewSelectionAction pending (h.controller);
    EXPECT_TRUE (pending.getAfter() == tkf::DataViewSelectionAction::State{});
    pending.perform(); // the empty after state clears the selection
    EXPECT_FALSE (selection.hasSelection());
    pending.undo();
    EXPECT_EQ (selection.getSelectedRange(), juce::Range<double> (10, 35));
}

TEST_F (DVSelectionControllerTest, actionWithAnEmptyFunctionIsAProgrammingError)
{
    // Constructing the action is enough to throw, since the constructor calls the function and an
    // empty std::function raises bad_function_call.
    EXPECT_THROW (tkf::DataViewSelectionAction (h.controller, std::function<void()>()), std::bad_function_call);
}
