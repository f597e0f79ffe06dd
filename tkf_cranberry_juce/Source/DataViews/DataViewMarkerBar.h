#pragma once

#include "DataViewController.h"
#include "DataViewMarkerComponent.h"
#include "DataViewMarkerModel.h"

namespace tkf
{
/** The strip that shows the markers in the controller's shown range, as components sorted by
    x and squeezed where their labels would overlap, and adds markers (from a popup menu by
    default, by clicks when the options say so). More than 200 visible markers are not shown:
    the bar asks the user to zoom in. Message thread only.
*/
class DataViewMarkerBar : public juce::Component,
                          private DataViewController::Listener,
                          private DataViewMarkerModel::Listener
{
public:
    enum Options
    {
        popupMenuOption = 1,
        addOnClickOption = 2,
        addOnDoubleClickOption = 4,
        addOnAltClickOption = 8
    };
    static constexpr int maximumShownMarkers = 200;

    DataViewMarkerBar (DataViewController&, DataViewMarkerModel&);
    ~DataViewMarkerBar() override;

    void setOptions (int newOptions) noexcept { options = newOptions; }
    int getOptions() const noexcept { return options; }

    DataViewController& getController() noexcept { return controller; }
    double getPositionAtX (double x) const;
    int getXForPosition (double position) const;
    double getLastClickPosition() const noexcept { return lastClickPosition; }
    bool isShowingTooManyMarkers() const noexcept { return tooMany; }
    const juce::OwnedArray<DataViewMarkerComponent>& getMarkerComponents() const noexcept { return components; }

    void markerNowOnScreen (DataViewMarker*);
    void markerNowOffScreen (DataViewMarker*);
    void updateMarkerLocation (DataViewMarkerComponent*);
    void sortMarkers();
    void updateCurrentlyVisibleMarkers();
    void updateAllMarkerLocations();
    /** The popup menu's result handler: adds a marker at the snapped position for result 1,
        unless the bar has gone (null). */
    static void popupMenuCallback (int result, DataViewMarkerBar*, double position);

    virtual void showMenu();
    void markersChanged() override;
    void markerDeleted (DataViewMarker*) override;
    void dataViewEndPointsChanged() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

private:
    void addSnappedMarker (double position);

    double lastClickPosition = 0.0;
    juce::OwnedArray<DataViewMarkerComponent> components;
    DataViewController& controller;
    DataViewMarkerModel& model;
    bool tooMany = false;
    int options = popupMenuOption;
};
} // namespace tkf
