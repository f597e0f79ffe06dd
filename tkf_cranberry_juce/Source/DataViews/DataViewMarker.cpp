#include "DataViewMarker.h"

#include "DataViewMarkerComponent.h"

namespace tkf
{
DataViewMarker::DataViewMarker (DataViewMarkerModel& m) : model (m) {}

DataViewMarker::~DataViewMarker()
{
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
} // namespace tkf
