/*
 * Draws a source's data from a cache holding one point per pixel column. paintWaveform() compares
 * start, scale, width and change count with those of the cache, lets updateCachedData() fetch
 * columns if one differs, and then asks the source which of the two drawing styles suits the
 * scale. The value limits it stores feed getYPositionForValue(), and the zoomed-in style records
 * the maximums that getMaximumValueAtX() returns, so both rely on an earlier paint.
 */
#include "DataChannelWaveformRenderer.h"

#include <cmath>

namespace tkf
{
DataChannelWaveformRenderer::DataChannelWaveformRenderer (DataViewSource* s, int c) : source (s), channel (c) {}

double DataChannelWaveformRenderer::getMaximumValueAtX (int x) const
{
    return x >= 0 && x < (int) maximums.size() ? maximums[(size_t) x] : 0.0;
}

float DataChannelWaveformRenderer::getYPositionForValue (float value, float height) const
{
    // The zoom scales about the value 0. With limits -1 and 1 and a height of 100, the value 0.5
    // lands at 25, or at 0 with a zoom of 2. Equal limits give no finite result, so callers must
    // check.
    return height - (float) ((value * verticalZoom - minimumValue) / (maximumValue - minimumValue)) * height;
}

void DataChannelWaveformRenderer::paintWaveform (juce::Graphics& g, const juce::Rectangle<int>& r,
                                                 const juce::Range<double>& range)
{
    const int width = r.getWidth();
    if (source == nullptr || width <= 0)
        return;
    // Positions per pixel column: a range of 1000 over 500 pixels gives 2.
    const double perColumn = range.getLength() / width;
    const int changeCount = source->getChangeCount();
    const auto clip = g.getClipBounds();
    // Exact comparison is intended, since the cache keeps the very numbers it was filled with.
    const bool current = range.getStart() == cachedStart && perColumn == cachedPositionsPerColumn &&
                         width == cachedWidth && changeCount == recordedChangeCount;
    // Columns relative to the left edge of r; they can lie outside it until clamped below.
    int from = clip.getX() - r.getX(), to = clip.getRight() - r.getX();
    if (! current)
    {
        const auto refresh = r.getIntersection (clip);
        if (refresh.isEmpty())
            return;
        updateCachedData (r, refresh, range.getStart(), perColumn, changeCount != recordedChangeCount);
        // Stored only after the call above, which needs the old count to tell whether the data
        // changed.
        recordedChangeCount = changeCount;
        from = refresh.getX() - r.getX();
        to = refresh.getRight() - r.getX();
    }
    // The zoomed-in drawing writes by column index, so there must be an entry for each column of
    // r.
    maximums.resize ((size_t) width);

    minimumValue = source->getMinimumValue();
    maximumValue = source->getMaximumValue();
    // A value range of zero maps every value to no number: nothing to draw.
    if (! (maximumValue != minimumValue) || ! std::isfinite (maximumValue - minimumValue))
        return;
    // The clip may begin left of r, and the source may have supplied fewer points than there are
    // columns.
    const int first = std::max (0, from);
    const int last = std::min ({width, (int) points.size(), to});
    if (first >= last)
        return;
    const auto top = (float) r.getY(), height = (float) r.getHeight();
    if (source->isZoomedIn (perColumn))
        drawZoomedInView (g, r, top, height, first, last);
    else
        drawZoomedOutView (g, r, top, height, first, last);
}

// Either overwrites the clipped columns in place or refetches the full width. The first way needs
// a cache that already spans the width.
void DataChannelWaveformRenderer::updateCachedData (const juce::Rectangle<int>& r, const juce::Rectangle<int>& refresh,
                                                    double start, double perColumn, bool dataChanged)
{
    const int width = r.getWidth();
    // After a data change the columns outside the clip are stale too: refresh them all.
    if (refresh != r && (int) points.size() >= width && ! dataChanged)
    {
        // If only columns 100 to 149 are clipped, first is 100 and count 50, and fetching begins
        // 100 columns' worth of positions after start.
        const int first = std::max (0, refresh.getX() - r.getX());
        const int count = std::min (width - first, refresh.getWidth());
        std::vector<DataViewSource::DataPoint> fresh;
        fresh.reserve ((size_t) std::max (0, count));
        source->getDataPoints (start + first * perColumn, perColumn, fresh, count);
        // The source may return more or fewer points than asked. The limit keeps the copy inside
        // the cache, and columns it didn't supply keep their old points.
        const size_t given = std::min (fresh.size(), (size_t) std::max (0, count));
        std::copy (fresh.begin(), fresh.begin() + (std::ptrdiff_t) given, points.begin() + first);
    }
    else
    {
        points.clear();
        points.reserve ((size_t) width);
        source->getDataPoints (start, perColumn, points, width);
        if ((int) points.size() > width)
            points.resize ((size_t) width);
    }
    // These three form the key that the next paint compares, so they must describe the fetch just
    // made.
    cachedStart = start;
    cachedPositionsPerColumn = perColumn;
    cachedWidth = width;
}

// Runs horizontally over all of r, not just the clip, so a partial repaint gets the same colours
// at the same columns.
juce::ColourGradient DataChannelWaveformRenderer::buildColourGradient (const juce::Rectangle<int>& r) const
{
    const auto n = points.size();
    const auto firstColour = n > 0 ? points.front().colour : juce::Colour();
    juce::ColourGradient gradient (firstColour, (float) r.getX(), (float) r.getY(),
                                   n > 0 ? points.back().colour : juce::Colour(), (float) r.getRight(),
                                   (float) r.getY(), false);
    auto inForce = firstColour;
    for (size_t j = 1; j + 1 < n; ++j)
        if (points[j].colour != inForce)
        {
            // Two stops close together make a sharp edge instead of a fade. A change at column 100
            // of 500 puts the old colour at 0.1999 and the new one at 0.2.
            const double at = (double) j / (double) n;
            gradient.addColour (at - 0.0001, inForce);
            gradient.addColour (at, points[j].colour);
            inForce = points[j].colour;
        }
    return gradient;
}

// Builds one closed shape, going right along the maximums and back along the minimums, and fills
// it with the colour gradient.
void DataChannelWaveformRenderer::drawZoomedOutView (juce::Graphics& g, const juce::Rectangle<int>& r, float top,
                                                     float height, int first, int last)
{
    juce::Path outline;
    outline.preallocateSpace (5 * (last - first) + 50);
    std::vector<juce::Point<float>> wayBack;
    wayBack.reserve ((size_t) (last - first));
    outline.startNewSubPath ((float) (r.getX() + first), top + 0.5f * height);
    for (int i = first; i < last; ++i)
    {
        const auto& point = points[(size_t) i];
        const float yMin = top + getYPositionForValue (point.minimum, height);
        const float yMax = top + getYPositionForValue (point.maximum, height);
        // A skipped column adds no point, so the outline runs straight between its neighbours.
        if (! std::isfinite (yMin) || ! std::isfinite (yMax))
            continue;
        const auto x = (float) (r.getX() + i);
        // The quarter pixels keep flat data visible: with both values at 50, the shape spans 49.75
        // to 50.25.
        outline.lineTo (x, yMax - 0.25f);
        wayBack.push_back ({x, yMin + 0.25f});
    }
    // Walking back in reverse order keeps the outline from crossing itself.
    for (auto p = wayBack.rbegin(); p != wayBack.rend(); ++p)
        outline.lineTo (*p);
    outline.closeSubPath();
    g.setGradientFill (buildColourGradient (r));
    g.fillPath (outline);
}

// Draws one short line per column, collecting neighbours of equal colour into a single path to
// save fills.
void DataChannelWaveformRenderer::drawZoomedInView (juce::Graphics& g, const juce::Rectangle<int>& r, float top,
                                                    float height, int first, int last)
{
    juce::Path run;
    run.preallocateSpace (5 * (last - first) + 50);
    auto colour = juce::Colours::transparentBlack;
    int previousStartRow = 0, previousEndRow = 0;
    auto fillRun = [&]
    {
        if (run.isEmpty())
            return;
        g.setColour (colour);
        g.fillPath (run);
        run.clear();
    };
    for (int i = first; i < last; ++i)
    {
        const auto& point = points[(size_t) i];
        const float px = (float) (r.getX() + i) + 0.5f;
        const float y0 = top + getYPositionForValue (point.minimum, height);
        const float y1 = top + getYPositionForValue (point.maximum, height);
        // Rows of values that map to no number are not drawn (rounding them is undefined).
        if (! std::isfinite (y0) || ! std::isfinite (y1))
            continue;
        const int startRow = juce::roundToInt (y0);
        if (point.colour != colour)
        {
            // The lambda reads colour by reference, so the pending run must be filled before the
            // colour changes.
            fillRun();
            colour = point.colour;
        }
        juce::Line<float> segment;
        // This column's minimum begins on the row where the previous maximum ended, so the data is
        // rising and the line leans right to join it.
        if (startRow == previousEndRow)
        {
            segment = {px, y0, px + 1.0f, y1};
            previousEndRow = juce::roundToInt (y1);
        }
        else
        {
            previousEndRow = juce::roundToInt (y1);
            // previousEndRow now holds this column's end. If that meets the previous column's
            // start row, the data is falling and the line leans the other way. Otherwise, values
            // within one pixel get a line one pixel wide, as a vertical one would have almost no
            // length, and the rest are drawn vertically.
            if (previousEndRow == previousStartRow)
                segment = {px + 1.0f, y0, px, y1};
            else if ((int) y0 == (int) y1)
                segment = {px, y0, px + 1.0f, y1};
            else
                segment = {px, y0, px, y1};
        }
        run.addLineSegment (segment, 2.0f);
        // Set last because the test above needs the previous column's row. Skipped columns leave
        // both rows as they were.
        previousStartRow = startRow;
        maximums[(size_t) i] = point.maximum;
    }
    // No colour change follows the last run, so it has to be filled here.
    fillRun();
}
} // namespace tkf
