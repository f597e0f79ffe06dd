/*
 * Keeps one component for each marker the model reports as visible and lays them out along the
 * bar. Changes of the markers, the shown range or the bar's size all run through markersChanged(),
 * which first settles which components exist and then places them. Clicks and the popup menu add
 * markers through the model at a snapped position, so a new component appears only when the model
 * announces the change.
 */
#include "DataViewMarkerBar.h"

#include <algorithm>
#include <cmath>

namespace tkf
{
namespace
{
// Markers this close or closer, in pixels, leave the left one just 1 pixel wide.
constexpr int squeezeDistance = 10;
}

DataViewMarkerBar::DataViewMarkerBar (DataViewController& c, DataViewMarkerModel& m) : controller (c), model (m)
{
    controller.addListener (this);
    model.addListener (this);
    // The bar has no width yet, so the components land at x 0 until resized() places them.
    for (auto* marker : model.getVisibleMarkers (controller))
        markerNowOnScreen (marker);
}

DataViewMarkerBar::~DataViewMarkerBar()
{
    // Unregistering first keeps callbacks from reaching the bar while its components go.
    model.removeListener (this);
    controller.removeListener (this);
    components.clear();
}

double DataViewMarkerBar::getPositionAtX (double x) const
{
    return controller.getPositionAtX (x, getWidth());
}

int DataViewMarkerBar::getXForPosition (double position) const
{
    return controller.getXForPosition (position, getWidth());
}

void DataViewMarkerBar::markerNowOnScreen (DataViewMarker* marker)
{
    auto* component = marker != nullptr ? marker->getMarkerComponent (this) : nullptr;
    if (component == nullptr)
        return;
    addAndMakeVisible (component);
    updateMarkerLocation (component);
    // The array owns the component; addAndMakeVisible() does not. The location is set before
    // sorting because the sort compares x.
    components.add (component);
    sortMarkers();
}

void DataViewMarkerBar::markerNowOffScreen (DataViewMarker* marker)
{
    for (int i = 0; i < components.size(); ++i)
        if (components[i]->getMarker() == marker)
        {
            components.remove (i);
            return;
        }
}

void DataViewMarkerBar::markerDeleted (DataViewMarker* marker)
{
    markerNowOffScreen (marker);
}

void DataViewMarkerBar::updateMarkerLocation (DataViewMarkerComponent* component)
{
    auto* marker = component->getMarker();
    if (marker == nullptr)
        return;
    const int x = getXForPosition (marker->getPosition());
    // Gives back the full width each time, which lets a squeezed component grow again once its
    // neighbour has moved away.
    component->setBounds (x - component->getXOffset(), 0, component->getIdealWidth (getHeight()).full, getHeight());
}

void DataViewMarkerBar::sortMarkers()
{
    std::sort (components.begin(), components.end(), [] (auto* a, auto* b) { return a->getX() < b->getX(); });
}

void DataViewMarkerBar::updateCurrentlyVisibleMarkers()
{
    auto visible = model.getVisibleMarkers (controller);
    // 200 markers are still shown; with 201 the set is emptied, so the code below removes every
    // component and paintOverChildren() draws the message instead.
    tooMany = (int) visible.size() > maximumShownMarkers;
    if (tooMany)
        visible.clear();

    // Collected first, because adding and removing change the array being searched. A component
    // whose marker has gone reports null and is removed by that null.
    std::vector<DataViewMarker*> toAdd, toRemove;
    for (auto* marker : visible)
        if (std::none_of (components.begin(), components.end(),
                          [marker] (auto* c) { return c->getMarker() == marker; }))
            toAdd.push_back (marker);
    for (auto* component : components)
        if (visible.count (component->getMarker()) == 0)
            toRemove.push_back (component->getMarker());

    for (auto* marker : toAdd)
        markerNowOnScreen (marker);
    for (auto* marker : toRemove)
        markerNowOffScreen (marker);
    repaint();
}

void DataViewMarkerBar::updateAllMarkerLocations()
{
    sortMarkers();
    for (auto* component : components)
        updateMarkerLocation (component);
    // The new locations can change the order, and the loop below compares direct neighbours only.
    sortMarkers();
    for (int i = 1; i < components.size(); ++i)
    {
        auto* previous = components[i - 1];
        auto* next = components[i];
        if (previous->getRight() > next->getX())
        {
            // For example, a component at x 100 that is 50 wide ends at 150. A neighbour at 130 is
            // 30 away, so the squeezed width is used; one at 108 is 8 away, so 1 pixel is left.
            const int width =
                next->getX() - previous->getX() > squeezeDistance ? previous->getIdealWidth (getHeight()).squeezed : 1;
            previous->setSize (width, previous->getHeight());
        }
    }
}

void DataViewMarkerBar::markersChanged()
{
    updateCurrentlyVisibleMarkers();
    updateAllMarkerLocations();
}

void DataViewMarkerBar::dataViewEndPointsChanged()
{
    markersChanged();
}

void DataViewMarkerBar::resized()
{
    markersChanged();
}

void DataViewMarkerBar::addSnappedMarker (double position)
{
    model.addMarker (controller.getSnappedPosition (position, DataViewSnapLocationProvider::nearest));
}

void DataViewMarkerBar::popupMenuCallback (int result, DataViewMarkerBar* bar, double position)
{
    if (result != 1 || bar == nullptr)
        return;
    bar->addSnappedMarker (position);
}

void DataViewMarkerBar::showMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, "Add Marker");
    const juce::Component::SafePointer<DataViewMarkerBar> bar (this);
    // The menu answers later, when another click may have changed lastClickPosition or the bar may
    // be gone; hence the copy and the safe pointer.
    const double position = lastClickPosition;
    menu.showMenuAsync (juce::PopupMenu::Options(),
                        [bar, position] (int result) { popupMenuCallback (result, bar.getComponent(), position); });
}

void DataViewMarkerBar::mouseDown (const juce::MouseEvent& e)
{
    // Stored before the menu opens, since showMenu() reads it.
    lastClickPosition = getPositionAtX (e.x);
    if (e.mods.isPopupMenu())
    {
        if ((options & popupMenuOption) != 0)
            showMenu();
        return;
    }
    if (! e.mods.isLeftButtonDown())
        return;
    // With addOnClickOption alone, a double click adds one marker: its second press counts 2 and
    // is refused.
    const int clicks = e.getNumberOfClicks();
    const bool allowed = (clicks == 2 && (options & addOnDoubleClickOption) != 0) ||
                         (clicks == 1 && ((options & addOnClickOption) != 0 ||
                                          ((options & addOnAltClickOption) != 0 && e.mods.isAltDown())));
    if (allowed)
        addSnappedMarker (lastClickPosition);
}

void DataViewMarkerBar::mouseMove (const juce::MouseEvent& e)
{
    const bool copying = e.mods.isAltDown() && (options & addOnAltClickOption) != 0;
    setMouseCursor (copying ? juce::MouseCursor::CopyingCursor : juce::MouseCursor::ParentCursor);
}

void DataViewMarkerBar::paintOverChildren (juce::Graphics& g)
{
    if (! tooMany)
        return;
    g.setColour (juce::Colours::grey);
    g.drawText ("too many markers to display: zoom in", getLocalBounds(), juce::Justification::centred, true);
}
} // namespace tkf
