#pragma once

#include "DataViewSource.h"

namespace tkf
{
/** Draws one channel of a DataViewSource into a rectangle: a filled outline in a hard-stopped
    colour gradient when zoomed out, 2 px segments with one path per colour run when zoomed in.

    Keeps one point per pixel column, keyed by the start, the column width, the pixel width
    and the source's change count; when only the clip is stale it asks the source for the
    clipped columns alone. Owned by its channel view; message thread only.
*/
class DataChannelWaveformRenderer
{
public:
    DataChannelWaveformRenderer (DataViewSource* source, int channel);

    void paintWaveform (juce::Graphics&, const juce::Rectangle<int>&, const juce::Range<double>&);
    juce::ColourGradient buildColourGradient (const juce::Rectangle<int>&) const;

    void setVerticalZoom (float zoom) noexcept { verticalZoom = zoom; }
    float getVerticalZoom() const noexcept { return verticalZoom; }
    /** The maximum (before zoom) of the column as the zoomed-in view last drew it; 0 outside. */
    double getMaximumValueAtX (int x) const;
    /** height − ((value × zoom − minimum) / (maximum − minimum)) × height. */
    float getYPositionForValue (float value, float height) const;

    DataViewSource* getSource() const noexcept { return source; }
    int getChannel() const noexcept { return channel; }

private:
    void updateCachedData (const juce::Rectangle<int>& r, const juce::Rectangle<int>& refresh, double start,
                           double positionsPerColumn, bool dataChanged);
    void drawZoomedOutView (juce::Graphics&, const juce::Rectangle<int>&, float top, float height, int first, int last);
    void drawZoomedInView (juce::Graphics&, const juce::Rectangle<int>&, float top, float height, int first, int last);

    int cachedWidth = -1;
    double cachedStart = -1.0, cachedPositionsPerColumn = -1.0;
    float verticalZoom = 1.0f;
    int recordedChangeCount = -1;
    DataViewSource* source;
    int channel;
    std::vector<DataViewSource::DataPoint> points;
    std::vector<double> maximums;
    double minimumValue = 0.0, maximumValue = 0.0; // the source's, read at each paint
};
} // namespace tkf
