/*
 * Holds the shared pieces of the data view tests: a listener that writes events down, a provider
 * with fixed locations, a holder for the modifier keys and ready-made controllers. The controller
 * structs build on the other pieces: the keys are pinned first, the controller then gets its known
 * range, and the listener joins last to record what a test causes.
 */
#pragma once

#include "DataViews/DataViewController.h"
#include "DataViews/DataViewCursors.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <string>
#include <vector>

namespace tkftest
{
/** Records what a controller's listeners hear, with the shown range at each call. */
struct RecordingDataViewListener : tkf::DataViewController::Listener, tkf::DataViewCursors::Listener
{
    // Registers with the controller alone; the owner of the cursors adds and removes it there. The
    // controller must outlive this object, since the destructor unregisters from it.
    explicit RecordingDataViewListener (tkf::DataViewController& c) : controller (c) { controller.addListener (this); }
    ~RecordingDataViewListener() override { controller.removeListener (this); }

    void dataViewEndPointsChanged() override
    {
        events.push_back ("range");
        ranges.push_back (controller.getRangeShown());
    }
    void selectionChanged() override { events.push_back ("selection"); }
    void trackingModeChanged() override { events.push_back ("tracking"); }
    void cursorPositionChanged (tkf::DataViewCursors::Cursor&, int cause) override
    {
        // The cause becomes part of the text, so count matches one cause at a time: "cursor 2"
        // does not find "cursor 0".
        events.push_back ("cursor " + std::to_string (cause));
    }
    void cursorsChanged() override { events.push_back ("cursors"); }

    int count (const std::string& event) const
    {
        int n = 0;
        for (auto& e : events)
            n += e == event ? 1 : 0;
        return n;
    }

    tkf::DataViewController& controller;
    std::vector<std::string> events;
    std::vector<juce::Range<double>> ranges;
};

/** A snap provider at fixed locations. */
struct FixedSnapProvider : tkf::DataViewSnapLocationProvider
{
    explicit FixedSnapProvider (std::vector<double> l) : locations (std::move (l)) {}

    std::optional<double> getClosestMarkerTo (double position, Direction direction) override
    {
        ++calls;
        std::optional<double> best;
        for (double l : locations)
        {
            // A location equal to the position passes both tests, and a direction of zero rules
            // out neither side. From 50 with 49.5, 50.3 and 51.2, a negative direction leaves only
            // 49.5.
            if ((direction < 0 && l > position) || (direction > 0 && l < position))
                continue;
            // Strictly less, so of two equally near locations the one listed first stays.
            if (! best || std::abs (l - position) < std::abs (*best - position))
                best = l;
        }
        return best;
    }

    std::vector<double> locations;
    int calls = 0;
};

/** Holds the modifier keys the controller reads for the object's lifetime. */
struct ScopedModifierKeys
{
    explicit ScopedModifierKeys (juce::ModifierKeys keys)
    {
        tkf::DataViewController::setModifierKeysSource ([keys] { return keys; });
    }
    // Clears the source instead of putting an earlier one back, so the lifetimes of two holders
    // must not overlap.
    ~ScopedModifierKeys() { tkf::DataViewController::setModifierKeysSource ({}); }
};

/** A controller over positions [0, 100] (minimum width 1) showing [40, 60], no keys held. */
struct HundredController
{
    HundredController()
    {
        controller.setMaximumPosition (100.0);
        controller.setRangeShown (40.0, 60.0);
    }
    ScopedModifierKeys noKeys{juce::ModifierKeys()};
    // Declared before the controller, which is given its address, so that it is destroyed after
    // it.
    juce::UndoManager undo;
    tkf::DataViewController controller{&undo};
};

/** HundredController with cursors and a listener that hears both. */
struct HundredControllerWithCursors : HundredController
{
    HundredControllerWithCursors() { cursors.addListener (&listener); }
    ~HundredControllerWithCursors() { cursors.removeListener (&listener); }

    tkf::DataViewCursors cursors{controller};
    // Built after the base has set the range, so the setup calls are not among the recorded
    // events.
    RecordingDataViewListener listener{controller};
};
} // namespace tkftest
