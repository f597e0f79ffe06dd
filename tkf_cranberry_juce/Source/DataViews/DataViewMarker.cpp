/*
 * Ties a marker to its model, which hears of changed settings at once and of notifyMarkerUpdated()
 * through a queue. Deletion goes through the model too, as the owner, and the destructor then
 * announces it to the model's listeners.
 */
#include "DataViewMarker.h"

#include "DataViewController.h"
#include "DataViewMarkerComponent.h"

namespace tkf
{
DataViewMarker::DataViewMarker (DataViewMarkerModel& m) : model (m) {}

DataViewMarker::~DataViewMarker()
{
    // The weak references must still resolve here, because the bar finds the component to remove
    // by comparing its getMarker() with this pointer. The derived part is already destroyed, so
    // listeners may use the pointer for identity only.
    model.sendMarkerDeleted (this);
    masterReference.clear();
}

DataViewMarkerComponent* DataViewMarker::getMarkerComponent (DataViewMarkerBar* bar)
{
    return new DataViewMarkerComponent (bar, this);
}

void DataViewMarker::setDraggable (bool shouldBeDraggable)
{
    draggable = shouldBeDraggable;
    model.markerChanged (this);
}

void DataViewMarker::setDeletable (bool shouldBeDeletable)
{
    deletable = shouldBeDeletable;
    model.markerChanged (this);
}

void DataViewMarker::notifyMarkerUpdated()
{
    // The queue belongs to the marker, so a destroyed marker's pending update is dropped.
    updates.callOnMessageThread ([this] { model.markerChanged (this); });
}

void DataViewMarker::destroy()
{
    model.deleteMarker (this);
}

std::set<DataViewMarker*> markersInShownRange (const std::vector<std::unique_ptr<NamedDataViewMarker>>& markers,
                                               const DataViewController& controller)
{
    std::set<DataViewMarker*> visible;
    for (auto& m : markers)
        if (m->position >= controller.getShownStart() && m->position < controller.getShownEnd())
            visible.insert (m.get());
    return visible;
}
} // namespace tkf
