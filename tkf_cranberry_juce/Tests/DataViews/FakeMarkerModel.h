/*
 * Keeps markers in memory in place of a real model, so tests can see which changes are asked of
 * it. The overrides that change markers record or apply the change and then notify the listeners.
 * Only add stays silent, so a test can set up its markers first and announce them once with
 * tellChanged.
 */
#pragma once

#include "DataViews/DataViewController.h"
#include "DataViews/DataViewMarker.h"

#include <memory>
#include <vector>

namespace tkftest
{
struct FakeMarkerModel;

using FakeMarker = tkf::NamedDataViewMarker;

/** Owns its markers; shows those in [start, end) of the shown range; records what it is told. */
struct FakeMarkerModel : tkf::DataViewMarkerModel
{
    // The returned pointer stays valid while more markers are added, since a growing vector moves
    // only the owning pointers; it ends with deleteMarker.
    FakeMarker* add (double position, const juce::String& text = "marker")
    {
        markers.push_back (std::make_unique<FakeMarker> (*this, position, text));
        return markers.back().get();
    }
    void addMany (int n, double from, double step)
    {
        for (int i = 0; i < n; ++i)
            add (from + i * step, juce::String (i));
        tellChanged();
    }
    void tellChanged() { sendMarkersChanged(); }

    void markerChanged (tkf::DataViewMarker* m) override
    {
        changed.push_back (m);
        changedOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        tellChanged();
    }
    void deleteMarker (tkf::DataViewMarker* m) override
    {
        for (auto it = markers.begin(); it != markers.end(); ++it)
            if (it->get() == m)
            {
                // Erasing invalidates the iterator, so the loop has to end here.
                markers.erase (it);
                break;
            }
        // Sent even when the marker was not found.
        tellChanged();
    }
    void addMarker (double position) override
    {
        added.push_back (position);
        add (position);
        tellChanged();
    }
    std::set<tkf::DataViewMarker*> getVisibleMarkers (tkf::DataViewController& c) override
    {
        return tkf::markersInShownRange (markers, c);
    }

    std::vector<std::unique_ptr<FakeMarker>> markers;
    std::vector<tkf::DataViewMarker*> changed;
    // Holds only positions given to addMarker, which tells them from markers a test set up with
    // add.
    std::vector<double> added;
    bool changedOnMessageThread = false;
};
} // namespace tkftest
