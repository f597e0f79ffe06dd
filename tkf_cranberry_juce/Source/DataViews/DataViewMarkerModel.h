#pragma once

#include <juce_core/juce_core.h>

#include <set>

namespace tkf
{
class DataViewController;
class DataViewMarker;

/** The markers of an editor, supplied by the application: it owns them, creates and deletes
    them, and says which ones the marker bar should show for a shown range. Message thread only.
*/
class DataViewMarkerModel
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void markersChanged() = 0;
        /** The marker is being destroyed (called from its destructor). */
        virtual void markerDeleted (DataViewMarker*) = 0;
        virtual void markerCreated (DataViewMarker*) {}
    };

    virtual ~DataViewMarkerModel() = default;

    /** Removes every marker; the kit never calls it. */
    virtual void removeAllMarkers() {}
    /** A marker's properties or position changed. */
    virtual void markerChanged (DataViewMarker*) = 0;
    /** Removes and destroys the marker. */
    virtual void deleteMarker (DataViewMarker*) = 0;
    virtual void addMarker (double position) = 0;
    /** The markers the bar should show for the controller's shown range. */
    virtual std::set<DataViewMarker*> getVisibleMarkers (DataViewController&) = 0;

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }
    juce::ListenerList<Listener>& getListeners() noexcept { return listeners; }
    /** Tells the listeners markersChanged, the last added first. */
    void sendMarkersChanged();
    /** Tells the listeners the marker is going, the last added first. */
    void sendMarkerDeleted (DataViewMarker*);

private:
    juce::ListenerList<Listener> listeners;
};
} // namespace tkf
