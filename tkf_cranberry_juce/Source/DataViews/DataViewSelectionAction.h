#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

namespace tkf
{
class DataViewController;
class DVSelectionController;

/** An undoable change of a controller's selection: the selection before and after it.
    The owner of a gesture fills the after state when the gesture ends (or lets the
    constructor that runs the change do it), then hands the action to the undo manager.
*/
class DataViewSelectionAction : public juce::UndoableAction
{
public:
    struct State
    {
        double start = 0.0, end = 0.0;
        bool hasSelection = false;
        bool operator== (const State& o) const noexcept
        {
            return start == o.start && end == o.end && hasSelection == o.hasSelection;
        }
    };

    /** Takes the before state; the after state is empty until setAfter. */
    explicit DataViewSelectionAction (DataViewController&);
    /** Takes the before state, runs the change, takes the after state. An empty change is a
        programming error and throws std::bad_function_call. */
    DataViewSelectionAction (DataViewController&, std::function<void()> change);

    /** Takes the after state from the selection as it is now. */
    void takeAfterState();
    void setAfter (State state) noexcept { after = state; }
    const State& getBefore() const noexcept { return before; }
    const State& getAfter() const noexcept { return after; }

    bool perform() override;
    bool undo() override;

private:
    State currentState() const;

    DVSelectionController& selection;
    State before, after;
};
} // namespace tkf
