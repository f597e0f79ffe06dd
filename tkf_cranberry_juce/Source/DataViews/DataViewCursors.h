#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace tkf
{
class DataViewController;

/** The cursors drawn over the data views of one controller (play position, edit point ...),
    kept in creation order. Moving a cursor applies the controller's follow rule before the
    listeners hear of it. Message thread only.
*/
class DataViewCursors
{
public:
    /** Why a cursor moved, handed to the listeners unchanged (0 is a click in the track view). */
    using CursorMoveCauses = int;

    class Cursor
    {
    public:
        Cursor (DataViewCursors& owner, int id);

        int getId() const noexcept { return id; }
        double getPosition() const noexcept { return position; }
        juce::Colour getColour() const noexcept { return colour; }
        bool isVisible() const noexcept { return visible; }

        /** Moves the cursor (nothing when the position is the same). */
        void setPos (double position, CursorMoveCauses cause);
        void setColour (juce::Colour);
        void setVisible (bool);
        /** Visible and inside the shown range [start, end). */
        bool isShowing() const;
        /** The cursor's pixel in a view of the given width. */
        int getX (int width) const;

    private:
        int id;
        double position = 0.0;
        juce::Colour colour{juce::Colours::white};
        bool visible = true;
        DataViewCursors* owner;
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void cursorPositionChanged (Cursor&, CursorMoveCauses) = 0;
        /** A cursor was added or its colour or visibility changed. */
        virtual void cursorsChanged() = 0;
    };

    explicit DataViewCursors (DataViewController&);

    DataViewController& getController() noexcept { return controller; }

    /** The cursor with the id, made (at 0, white, visible) when there is none. A reference stays
        valid until the next cursor is created. */
    Cursor& getOrCreateCursorWithId (int id);
    bool hasCursor (int id) const;
    const std::vector<Cursor>& getCursors() const noexcept { return cursors; }
    std::vector<Cursor>& getCursors() noexcept { return cursors; }

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

private:
    void notifyCursorsChanged();

    DataViewController& controller;
    std::vector<Cursor> cursors;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE (DataViewCursors)
};
} // namespace tkf
