/*
 * Delivers the model's announcements synchronously, so listeners are done with a marker before its
 * destructor continues.
 */
#include "DataViewMarkerModel.h"

namespace tkf
{
void DataViewMarkerModel::sendMarkersChanged()
{
    listeners.call ([] (Listener& l) { l.markersChanged(); });
}

void DataViewMarkerModel::sendMarkerDeleted (DataViewMarker* marker)
{
    listeners.call ([marker] (Listener& l) { l.markerDeleted (marker); });
}
} // namespace tkf
