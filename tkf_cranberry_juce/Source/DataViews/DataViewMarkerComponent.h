#pragma once

#include "DataViewMarker.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tkf
{
class DataViewMarkerBar;

/** Shows one marker on the marker bar: a line at its left edge and the marker's text. Drag it
    (beyond 4 px) to move the marker, double-click it to delete the marker. Owned by the bar;
    holds the marker weakly. Message thread only.
*/
class DataViewMarkerComponent : public juce::Component
{
public:
    struct IdealWidth
    {
        int full = 0;     ///< room for the whole text
        int squeezed = 0; ///< when a neighbour overlaps it
    };

    DataViewMarkerComponent (DataViewMarkerBar*, DataViewMarker*);

    DataViewMarker* getMarker() const noexcept { return marker.get(); }
    void setMarkerColour (juce::Colour c) { colour = c; }

    virtual IdealWidth getIdealWidth (int height);
    /** How far left of the component's x the marker's line is. */
    virtual int getXOffset() { return 0; }

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

private:
    juce::Colour colour{juce::Colours::white};
    int dragStartX = 0;
    juce::WeakReference<DataViewMarker> marker;
    DataViewMarkerBar* bar;
    bool dragging = false;
};
} // namespace tkf
