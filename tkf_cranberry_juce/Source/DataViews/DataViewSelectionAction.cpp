/*
 * Captures a controller's selection before and after a change and writes either state back whole,
 * so undo and redo don't depend on what happened in between.
 */
#include "DataViewSelectionAction.h"

#include "DVSelectionController.h"
#include "DataViewController.h"

namespace tkf
{
// The before state is read through the selection reference, which therefore has to stay declared
// ahead of it in the class.
DataViewSelectionAction::DataViewSelectionAction (DataViewController& controller)
    : selection (controller.getSelection()), before (currentState())
{
}

DataViewSelectionAction::DataViewSelectionAction (DataViewController& controller, std::function<void()> change)
    : DataViewSelectionAction (controller)
{
    change();
    takeAfterState();
}

DataViewSelectionAction::State DataViewSelectionAction::currentState() const
{
    const auto range = selection.getSelectedRange();
    return {range.getStart(), range.getEnd(), selection.hasSelection()};
}

void DataViewSelectionAction::takeAfterState()
{
    after = currentState();
}

// Needs the after state filled in first; otherwise it would apply the default, an empty selection
// at 0.
bool DataViewSelectionAction::perform()
{
    selection.setSelectedRange ({after.start, after.end}, after.hasSelection);
    return true;
}

bool DataViewSelectionAction::undo()
{
    selection.setSelectedRange ({before.start, before.end}, before.hasSelection);
    return true;
}
} // namespace tkf
