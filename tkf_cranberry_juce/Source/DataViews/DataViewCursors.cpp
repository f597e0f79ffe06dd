/*
 * Keeps a set of cursors and announces what happens to them. A move is stored, then handed to the
 * controller, which may shift the shown range, and last to the listeners; a new cursor or a change
 * of colour or visibility is announced as cursorsChanged. Setters given the current value announce
 * nothing. Cursors reach the controller and the listeners through their owner.
 */
#include "DataViewCursors.h"

#include "DataViewController.h"

namespace tkf
{
DataViewCursors::Cursor::Cursor (DataViewCursors& o, int cursorId) : id (cursorId), owner (&o) {}

void DataViewCursors::Cursor::setPos (double newPosition, CursorMoveCauses cause)
{
    if (newPosition == position)
        return;
    position = newPosition;
    // Comes before the listeners so that one calling getX() already gets the pixel in the shifted
    // range.
    owner->controller.notifyCursorMoved (id, position);
    owner->listeners.call ([this, cause] (Listener& l) { l.cursorPositionChanged (*this, cause); });
}

void DataViewCursors::Cursor::setColour (juce::Colour newColour)
{
    if (newColour == colour)
        return;
    colour = newColour;
    owner->notifyCursorsChanged();
}

void DataViewCursors::Cursor::setVisible (bool shouldBeVisible)
{
    if (shouldBeVisible == visible)
        return;
    visible = shouldBeVisible;
    owner->notifyCursorsChanged();
}

bool DataViewCursors::Cursor::isShowing() const
{
    const auto& c = owner->controller;
    // The end is excluded: with [0, 10) shown, a cursor at 0 shows and one at 10 does not.
    return visible && c.getShownStart() <= position && position < c.getShownEnd();
}

int DataViewCursors::Cursor::getX (int width) const
{
    return owner->controller.getXForPosition (position, width);
}

DataViewCursors::DataViewCursors (DataViewController& c) : controller (c) {}

DataViewCursors::Cursor& DataViewCursors::getOrCreateCursorWithId (int id)
{
    for (auto& cursor : cursors)
        if (cursor.getId() == id)
            return cursor;
    cursors.emplace_back (*this, id);
    notifyCursorsChanged();
    // A listener may have made cursors of its own: find ours again.
    for (auto& cursor : cursors)
        if (cursor.getId() == id)
            return cursor;
    return cursors.back();
}

bool DataViewCursors::hasCursor (int id) const
{
    for (auto& cursor : cursors)
        if (cursor.getId() == id)
            return true;
    return false;
}

void DataViewCursors::notifyCursorsChanged()
{
    listeners.call ([] (Listener& l) { l.cursorsChanged(); });
}
} // namespace tkf
