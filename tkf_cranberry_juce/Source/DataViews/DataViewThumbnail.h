#pragma once

#include "DataViewController.h"

namespace tkf
{
/** An overview strip: outlines the shown range within everything there is to show, and
    recentres the shown range where it is clicked or dragged. paintThumbnail draws what lies
    under the outline (nothing by default). Message thread only.
*/
class DataViewThumbnail : public juce::Component, private DataViewController::Listener, private juce::Timer
{
public:
    explicit DataViewThumbnail (DataViewController&);
    ~DataViewThumbnail() override;

    /** x over the component's width of [min (shown start, minimum), max (shown end, maximum)];
        0 when that span is empty. */
    double getXForPosition (double position) const;
    /** The inverse; 0 when the width or the span is 0. */
    double getPositionForX (double x) const;

    virtual void paintThumbnail (juce::Graphics&) {}

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void timerCallback() override { repaint(); }

private:
    void dataViewEndPointsChanged() override { repaint(); }
    void centreOn (int x);
    juce::Range<double> wholeRange() const;

    DataViewController& controller;
};
} // namespace tkf
