#pragma once

#include "DataViewMarkerModel.h"
#include "Threads/MultiAsyncUpdater.h"

#include <memory>
#include <set>
#include <vector>

namespace tkf
{
class DataViewController;
class DataViewMarkerBar;
class DataViewMarkerComponent;

/** A named position on the data axis, owned by its model. Components on the marker bar hold
    weak references to it. Message thread only, except notifyMarkerUpdated.
*/
class DataViewMarker
{
public:
    explicit DataViewMarker (DataViewMarkerModel&);
    /** Tells the model's listeners markerDeleted (last registered first), then clears the weak
        references and drops queued updates. */
    virtual ~DataViewMarker();

    /** The component that shows the marker on the bar (owned by the bar), or null for none. */
    virtual DataViewMarkerComponent* getMarkerComponent (DataViewMarkerBar*);
    virtual juce::String getText() = 0;
    virtual bool isDraggable() { return draggable; }
    virtual bool isDeletable() { return deletable; }
    /** Called when the user drags the marker. */
    virtual void setPosition (double) = 0;
    virtual double getPosition() = 0;

    void setDraggable (bool);
    void setDeletable (bool);
    /** Tells the model markerChanged on the message thread; callable from any thread. */
    void notifyMarkerUpdated();
    /** Asks the model to delete this marker. */
    void destroy();

    DataViewMarkerModel& getModel() noexcept { return model; }

private:
    MultiAsyncUpdater updates;
    bool draggable = true, deletable = true;
    DataViewMarkerModel& model;

    JUCE_DECLARE_WEAK_REFERENCEABLE (DataViewMarker)
    JUCE_DECLARE_NON_COPYABLE (DataViewMarker)
};

/** A marker that keeps its own position and text. */
class NamedDataViewMarker : public DataViewMarker
{
public:
    NamedDataViewMarker (DataViewMarkerModel& model, double startPosition, juce::String name)
        : DataViewMarker (model), position (startPosition), text (std::move (name))
    {
    }

    juce::String getText() override { return text; }
    void setPosition (double p) override { position = p; }
    double getPosition() override { return position; }

    double position;
    juce::String text;
};

/** The markers whose positions lie in the controller's shown range [start, end). */
std::set<DataViewMarker*> markersInShownRange (const std::vector<std::unique_ptr<NamedDataViewMarker>>& markers,
                                               const DataViewController& controller);
} // namespace tkf
