#pragma once

#include "DataChannelWaveformRenderer.h"
#include "DataViewController.h"
#include "DataViewRulerModel.h"

namespace tkf
{
class DataChannelVerticalAxis;

/** One channel of data along the controller's shown range: background, the active ruler's
    ticks as grid lines, the waveform, and the selection as a light band with the rest dimmed.
    Clicks pass through to the parent (the track view). It does not repaint itself when the
    range or the selection changes: its holder does. Message thread only.
*/
class DataChannelView : public juce::Component, private DataViewController::Listener
{
public:
    DataChannelView (DataViewController&, int channel, DataViewSource*);
    ~DataChannelView() override;

    void paint (juce::Graphics&) override;
    /** Grid lines, waveform and selection into r, without the background. */
    void drawWithin (juce::Graphics&, const juce::Rectangle<int>& r);
    void paintWaveform (juce::Graphics&, const juce::Rectangle<int>& r);
    virtual void paintSelection (juce::Graphics&, const juce::Rectangle<int>& r) const;
    void paintGridLine (juce::Graphics&, const DataViewRulerModel::GridTick&, float y1, float y2, double x);

    juce::Rectangle<float> getRectangleForRange (const juce::Range<double>&) const;
    /** Shows the axis' tick lines across the view (while the mouse is over the axis). */
    void highlight (DataChannelVerticalAxis*);
    void removeHighlight();

    double getMaximumValueAtX (int x) const { return renderer.getMaximumValueAtX (x); }
    DataChannelWaveformRenderer& getRenderer() noexcept { return renderer; }
    DataViewSource* getSource() const noexcept { return renderer.getSource(); }

private:
    void dataViewEndPointsChanged() override {}
    void paintGridLines (juce::Graphics&, const juce::Rectangle<int>& r);
    double xForPosition (double position) const;
    juce::Range<double> shownRange() const;

    DataViewController& controller;
    DVSelectionController& selection;
    DataChannelVerticalAxis* highlightedAxis = nullptr;
    bool highlightOn = false;
    DataChannelWaveformRenderer renderer;
};
} // namespace tkf
