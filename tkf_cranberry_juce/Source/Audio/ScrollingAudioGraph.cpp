/*
 * Draws audio as a graph that scrolls left as new samples arrive. Producers put blocks into FIFOs;
 * the updater thread moves them into each layer's sample ring, and update() reduces them to one
 * pair of y positions per pixel column. The count of new columns collects in pendingColumns until
 * paint() takes it on the message thread and draws just those columns into an image used as a
 * ring. The graph's lock guards the layer list and that count, each cache's lock its ring and
 * columns; where both are held, the graph's is taken first.
 */
#include "Audio/ScrollingAudioGraph.h"

#include <cfloat>
#include <cmath>

namespace tkf
{
namespace
{
constexpr int firstStepDelayMs = 20;
// Returned from the time slices as the wait before the next one, so there are at most about 100
// updates a second.
constexpr int stepIntervalMs = 10;
constexpr int paintsPerRateLine = 1000;

int ringSizeFor (int bufferLength)
{
    // A power of two lets positions wrap with a bit mask: 44100 becomes 65536 with mask 65535.
    return juce::nextPowerOfTwo (juce::jmax (1, bufferLength));
}
} // namespace

//==============================================================================
ScrollingAudioGraph::UiDataCache::UiDataCache (Layer& owner, int bufferLength)
    : columns (1), bufferSize (ringSizeFor (bufferLength)), mask (bufferSize - 1), buffer (0, bufferSize),
      writePosition (bufferSize), layer (owner)
{
}

void ScrollingAudioGraph::UiDataCache::recomputeShown()
{
    // The time shown cannot exceed what the ring holds. At 48000 Hz, 2 seconds ask for 96000
    // samples, but a ring of 65536 shows 65536; over 800 columns that is 81.92 samples each. The
    // caller holds the lock.
    samplesShown = (juce::int64) juce::jmin (sampleRate * secondsShown, (double) bufferSize);
    samplesPerColumn = numColumns > 0 ? (double) samplesShown / numColumns : 0.0;
}

void ScrollingAudioGraph::UiDataCache::setSize (int width, int newHeight)
{
    const juce::ScopedLock sl (lock);
    numColumns = juce::jmax (0, width);
    height = newHeight;
    // Columns that remain keep their old y positions until update() shifts or recomputes them;
    // added ones start at 0.
    columns.resize ((size_t) numColumns, Column (0.0f, 0.0f));
    recomputeShown();
}

void ScrollingAudioGraph::UiDataCache::prepareToPlay (double newSampleRate, double newSecondsShown)
{
    const juce::ScopedLock sl (lock);
    sampleRate = newSampleRate;
    secondsShown = newSecondsShown;
    // Ring and columns are left as they are; the new scale takes effect with the columns the next
    // update() computes.
    samplesShown = juce::jmin ((juce::int64) (sampleRate * secondsShown), (juce::int64) bufferSize);
    samplesPerColumn = numColumns > 0 ? (double) samplesShown / numColumns : 0.0;
}

void ScrollingAudioGraph::UiDataCache::useChannels (int channels)
{
    const juce::ScopedLock sl (lock);
    if (numChannels == channels)
        return;
    // A changed channel count discards the history: the old samples are not kept, and the cleared
    // ring reads as silence.
    buffer.setSize (channels, bufferSize, false, true, false);
    buffer.clear();
    numChannels = channels;
}

// Does not move writePosition, so that all channels of a block land at the same place; the caller
// advances once after the last channel. In a ring of 8 at position 6, the fourth sample goes to 9
// & 7 = 1.
void ScrollingAudioGraph::UiDataCache::write (int channel, const float* samples, int numSamples)
{
    const juce::ScopedLock sl (lock);
    if (channel < 0 || channel >= numChannels)
        return;
    float* ring = buffer.getWritePointer (channel);
    for (int j = 0; j < numSamples; ++j)
        ring[(writePosition + j) & mask] = samples[j];
}

// Turns the unread samples into columns and returns how many are new. The result can exceed the
// graph's width, which paint() handles as a full redraw.
int ScrollingAudioGraph::UiDataCache::update()
{
    const juce::ScopedLock sl (lock);
    auto& scale = *layer.scale;
    scale.height = (float) height;
    scale.halfHeight = (float) height / 2.0f;
    if (samplesPerColumn < 1.0 || columns.empty())
        return 0;

    const float zeroY = scale.getYPositionForValue (0.0f);
    // Counts whole columns only. With 100 samples per column and 250 unread, n is 2 and the last
    // 50 samples wait for the next update.
    const int n = (int) std::floor ((double) (writePosition - readPosition) / samplesPerColumn);
    if (n <= 0 || numColumns <= 0)
        return n;

    // The position of the leftmost column's first sample after scrolling. With 80000 samples
    // shown, readPosition 100000 and n = 2 at 100 per column, base is 20200; the last column then
    // ends at 100200, the new readPosition.
    const auto base = (juce::int64) ((double) n * samplesPerColumn + (double) readPosition - (double) samplesShown);
    for (int i = 0; i < numColumns; ++i)
    {
        if (i + n < numColumns)
        {
            // Going upwards makes the shift work in place, as each source lies to the right of its
            // target and has not been overwritten yet.
            columns[(size_t) i] = columns[(size_t) (i + n)];
            continue;
        }
        // Rounding the start down and the end up leaves no gap between columns. At 2.5 samples per
        // column, column 0 covers samples 0 to 2 and column 1 covers 2 to 4, sharing sample 2.
        const auto s0 = (juce::int64) std::floor (i * samplesPerColumn);
        const auto s1 = (juce::int64) std::ceil ((i + 1) * samplesPerColumn);
        readPosition = base + s1;
        float lo = FLT_MAX, hi = -FLT_MAX;
        for (int c = 0; c < numChannels; ++c)
        {
            const float* ring = buffer.getReadPointer (c);
            for (auto k = base + s0; k < base + s1; ++k)
            {
                const float v = ring[k & mask];
                lo = juce::jmin (lo, v);
                hi = juce::jmax (hi, v);
            }
        }
        // Magnitude columns reach from the zero line to the larger absolute value: a low of -0.8
        // and a high of 0.5 give 0.8. Otherwise first is the y of the lowest sample and second
        // that of the highest.
        columns[(size_t) i] =
            layer.magnitude ? Column (zeroY, scale.getYPositionForValue (juce::jmax (std::abs (lo), std::abs (hi))))
                            : Column (scale.getYPositionForValue (lo), scale.getYPositionForValue (hi));
    }
    return n;
}

//==============================================================================
ScrollingAudioGraph::Layer::Layer (GraphScale* s, juce::Colour c, int styleFlags, float thickness, int bufferLength)
    : colour (c), filled ((styleFlags & paintFilled) != 0), magnitude ((styleFlags & paintMagnitude) != 0), scale (s),
      lineThickness (thickness)
{
    // The cache refers back to this layer for its scale and magnitude flag, so the layer has to
    // outlive it.
    cache = std::make_unique<UiDataCache> (*this, bufferLength);
}

//==============================================================================
ScrollingAudioGraph::ScrollingAudioGraph (int length)
    : bufferLength (juce::jmax (1, length)),
      paintCounter (std::make_unique<juce::PerformanceCounter> ("Scrolling Audio Graph paint()", paintsPerRateLine)),
      lastRateTime (juce::Time::currentTimeMillis())
{
    setOpaque (false);
}

ScrollingAudioGraph::~ScrollingAudioGraph()
{
    // The order matters: no new slice may start, then the thread ends, and only then is the
    // pending update cancelled, since a running slice could still trigger one.
    updater.removeTimeSliceClient (this);
    updater.stopThread (2000);
    cancelPendingUpdate();
}

void ScrollingAudioGraph::addLayer (GraphScale* scale, const juce::Colour& c, int styleFlags, float lineThickness)
{
    // Keeps the updater thread from walking the list while it grows. Sizes and sample rates reach
    // just the layers present when they are set, so add layers before that.
    const juce::ScopedLock sl (lock);
    layers.add (new Layer (scale, c, styleFlags, lineThickness, bufferLength));
}

void ScrollingAudioGraph::start()
{
    updater.addTimeSliceClient (this, firstStepDelayMs);
    if (! updater.isThreadRunning())
        updater.startThread();
}

void ScrollingAudioGraph::prepareToPlay (double sampleRate, double secondsShown)
{
    const juce::ScopedLock sl (lock);
    for (auto* layer : layers)
        layer->cache->prepareToPlay (sampleRate, secondsShown);
}

void ScrollingAudioGraph::setBufferLength (int length)
{
    const juce::ScopedLock sl (lock);
    bufferLength = juce::jmax (1, length);
    for (auto* layer : layers)
    {
        // The new cache starts without the old one's samples, rate or time shown, so
        // prepareToPlay() has to be called again. The size is passed on here because resized()
        // will not run for this.
        layer->cache = std::make_unique<UiDataCache> (*layer, bufferLength);
        if (getWidth() > 0 && getHeight() > 0)
            layer->cache->setSize (getWidth(), getHeight());
    }
}

// Queues a block for one layer; an unknown index is ignored. These per-layer FIFOs are emptied by
// useTimeSliceOld(), while useTimeSlice() reads bulkFifo.
void ScrollingAudioGraph::send (int layerIndex, const juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (juce::isPositiveAndBelow (layerIndex, layers.size()))
        layers.getUnchecked (layerIndex)->fifo.send (buffer, numSamples);
}

void ScrollingAudioGraph::bulkSend (const float** layerSamples, int numSamples)
{
    // Layer i's samples travel as channel i, so layerSamples needs a pointer for each layer. The
    // FIFO refuses the block when there are more than 16 layers.
    bulkFifo.send (layerSamples, layers.size(), numSamples);
}

int ScrollingAudioGraph::getPendingColumns() const
{
    const juce::ScopedLock sl (lock);
    return pendingColumns;
}

// Spreads each bulk block over the layers, one channel each, and updates their columns block by
// block. The graph's lock is held throughout, so no layer or cache can be replaced meanwhile.
int ScrollingAudioGraph::useTimeSlice()
{
    const juce::ScopedLock sl (lock);
    while (auto block = bulkFifo.receive())
    {
        // A block has a channel per layer as there were at its send; use only what both have.
        const int usable = juce::jmin (block->getNumChannels(), layers.size());
        const int numSamples = block->getNumSamples();
        int fewestNew = 0;
        for (int i = 0; i < usable; ++i)
        {
            auto& cache = *layers.getUnchecked (i)->cache;
            {
                // Held across all three calls so that nothing resizes the columns or changes the
                // ring between writing and advancing. The calls lock it again themselves, which a
                // re-entrant CriticalSection allows.
                const juce::ScopedLock cl (cache.lock);
                cache.useChannels (1);
                cache.write (0, block->getReadPointer (i), numSamples);
                cache.advance (numSamples);
            }
            const int newColumns = cache.update();
            // Takes the smallest count above zero: layers reporting 3, 0 and 2 new columns give 2.
            if (newColumns > 0 && (fewestNew == 0 || newColumns < fewestNew))
                fewestNew = newColumns;
        }
        pendingColumns += fewestNew;
        // Has to wait until the last layer has copied its channel, because the block lies in the
        // FIFO's memory. Without it, the next receive() would return the same block again.
        bulkFifo.fifo.finishedRead (bulkFifo.lastReadSize);
    }
    // Also true while earlier columns still wait for a paint, so the request is repeated at each
    // slice until paint() resets the count.
    if (pendingColumns > 0)
        triggerAsyncUpdate();
    return stepIntervalMs;
}

// Serves the per-layer FIFOs, where each channel of a block goes to its own ring channel. It
// drains a layer's FIFO completely before a single update(), and layers that received nothing do
// not take part in the column count.
int ScrollingAudioGraph::useTimeSliceOld()
{
    const juce::ScopedLock sl (lock);
    int fewestNew = 0;
    for (auto* layer : layers)
    {
        auto& cache = *layer->cache;
        bool received = false;
        while (auto block = layer->fifo.receive())
        {
            const int channels = block->getNumChannels();
            const int numSamples = block->getNumSamples();
            {
                const juce::ScopedLock cl (cache.lock);
                cache.useChannels (channels);
                for (int c = 0; c < channels; ++c)
                    cache.write (c, block->getReadPointer (c), numSamples);
                cache.advance (numSamples);
            }
            layer->fifo.fifo.finishedRead (layer->fifo.lastReadSize);
            received = true;
        }
        if (! received)
            continue;
        const int newColumns = cache.update();
        if (newColumns > 0 && (fewestNew == 0 || newColumns < fewestNew))
            fewestNew = newColumns;
    }
    // While hidden, the columns are still computed but not counted; visibilityChanged() asks for a
    // full redraw instead.
    if (fewestNew > 0 && isVisible())
    {
        pendingColumns += fewestNew;
        triggerAsyncUpdate();
    }
    return stepIntervalMs;
}

void ScrollingAudioGraph::handleAsyncUpdate()
{
    // Runs on the message thread, where repaint() belongs; the updater thread merely triggers it.
    repaint();
}

//==============================================================================
void ScrollingAudioGraph::updateOpacity()
{
    // An opaque component promises to cover its whole area, and JUCE then skips painting what lies
    // behind it. So this holds only for a fill without any transparency, and for a gradient both
    // ends must be opaque.
    const bool opaque = (backgroundType == colour && backgroundColour.isOpaque()) ||
                        (backgroundType == gradient && gradientTop.isOpaque() && gradientBottom.isOpaque());
    if (opaque != isOpaque())
    {
        setOpaque (opaque);
        needsFullRepaint = true;
    }
}

void ScrollingAudioGraph::setBackgroundType (BackgroundType type)
{
    if (type == backgroundType)
        return;
    needsFullRepaint = true;
    backgroundType = type;
    updateOpacity();
}

void ScrollingAudioGraph::setBackgroundColour (const juce::Colour& c)
{
    if (c == backgroundColour)
        return;
    backgroundColour = c;
    updateOpacity();
}

void ScrollingAudioGraph::setBackgroundGradient (const juce::Colour& top, const juce::Colour& bottom)
{
    if (top == gradientTop && bottom == gradientBottom)
        return;
    gradientTop = top;
    gradientBottom = bottom;
    updateOpacity();
    // The gradient spans the component's height, so resized() rebuilds it as well.
    makeBgGradient();
}

void ScrollingAudioGraph::makeBgGradient()
{
    backgroundGradient =
        juce::ColourGradient (gradientTop, 0.0f, 0.0f, gradientBottom, 0.0f, (float) getHeight(), false);
}

void ScrollingAudioGraph::resized()
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    {
        const juce::ScopedLock sl (lock);
        for (auto* layer : layers)
            layer->cache->setSize (getWidth(), getHeight());
    }
    // The new image is blank, and the ring position no longer fits its width; the flag makes
    // paint() start over at x = 0.
    image = juce::Image (juce::Image::RGB, getWidth(), getHeight(), true);
    makeBgGradient();
    needsFullRepaint = true;
}

void ScrollingAudioGraph::visibilityChanged()
{
    if (isVisible())
    {
        needsFullRepaint = true;
        repaint();
    }
}

//==============================================================================
float ScrollingAudioGraph::paintAsFilledAudio (juce::Graphics& g, juce::Rectangle<int> bounds,
                                               const std::vector<Column>& columns, int startX, int numNew) const
{
    // Draws the newest m columns from startX on, wrapping at the right edge. With 800 columns, 3
    // new ones and startX 799, columns 797 to 799 go to x = 799, 0 and 1.
    const int n = juce::jmin ((int) columns.size(), getWidth());
    const int m = juce::jmin (numNew, n);
    const float top = (float) bounds.getY(), bottom = (float) bounds.getBottom();
    int x = startX;
    float lastY = 0.0f;
    for (int i = n - m; i < n; ++i)
    {
        const auto& column = columns[(size_t) i];
        const float from = juce::jlimit (top, bottom, column.second + top);
        // The extra pixel keeps a column visible when both ends meet: y 50 to 50 is drawn as 50 to
        // 51.
        const float to = juce::jlimit (top, bottom, column.first + top) + 1.0f;
        g.drawVerticalLine (x, from, to);
        lastY = from;
        if (++x >= n)
            x = 0;
    }
    return lastY;
}

float ScrollingAudioGraph::paintAsLine (juce::Graphics& g, juce::Rectangle<int> bounds,
                                        const std::vector<Column>& columns, int startX, int numNew, float lineThickness,
                                        float lastY) const
{
    const int n = juce::jmin ((int) columns.size(), getWidth());
    const int m = juce::jmin (numNew, n);
    const float top = (float) bounds.getY(), bottom = (float) bounds.getBottom();
    auto yOf = [&] (int i) { return juce::jlimit (top, bottom, columns[(size_t) i].second + top); };
    if (m <= 0)
        return lastY;

    // Normally the line continues from the height where the previous call stopped. When the whole
    // width is redrawn there is nothing to join, so it starts at the first column's own height.
    const float startY = n <= numNew ? yOf (0) : lastY;
    const juce::PathStrokeType stroke (lineThickness);
    juce::Path path;
    path.startNewSubPath ((float) startX - 1.0f, startY);
    float y = startY;
    int x = startX;
    for (int i = n - m; i < n; ++i)
    {
        y = yOf (i);
        path.lineTo ((float) x, y);
        if (x + 1 >= n && i + 1 < n)
        {
            // The ring image wraps here: finish this part at the right edge, go on from the left.
            path.lineTo ((float) n, yOf (i + 1));
            g.strokePath (path, stroke);
            path.clear();
            // Starting one pixel left of the image with the current height repeats the segment
            // across the seam. At width 800 it is drawn from x = 799 to 800 on the right and from
            // -1 to 0 on the left, so the line shows no gap once the halves are joined.
            path.startNewSubPath (-1.0f, y);
            x = 0;
            continue;
        }
        ++x;
    }
    g.strokePath (path, stroke);
    return y;
}

void ScrollingAudioGraph::paintNewColumns (juce::Graphics& g, const std::vector<std::vector<Column>>& copies, int k)
{
    const int width = getWidth();
    if (k <= 0 || width <= 0)
        return;
    // The part that does not fit before the right edge goes to the left. With width 800, writeX
    // 790 and k = 25, the regions are x 790 to 799 and 0 to 14, and writeX ends at 15. This relies
    // on k being no more than the width.
    const int overflow = juce::jmax (0, writeX + k - width);
    const juce::Rectangle<int> regions[2] = {{writeX, 0, k - overflow, getHeight()}, {0, 0, overflow, getHeight()}};
    // The strip still holds the oldest columns, so it gets a fresh background before the new ones
    // are drawn over it.
    for (auto& region : regions)
    {
        if (region.isEmpty())
            continue;
        if (backgroundType == gradient)
        {
            g.setGradientFill (backgroundGradient);
            g.fillRect (region);
        }
        else if (backgroundType == colour)
        {
            g.setColour (backgroundColour);
            g.fillRect (region);
        }
        else if (useCachedImage)
        {
            image.clear (region);
        }
    }

    for (size_t i = 0; i < copies.size() && (int) i < layers.size(); ++i)
    {
        auto& layer = *layers.getUnchecked ((int) i);
        g.setColour (layer.colour);
        if (layer.filled)
            paintAsFilledAudio (g, getLocalBounds(), copies[i], writeX, k);
        else
            layer.lastLineY =
                paintAsLine (g, getLocalBounds(), copies[i], writeX, k, layer.lineThickness, layer.lastLineY);
    }
    writeX = (writeX + k) % width;
}

void ScrollingAudioGraph::paint (juce::Graphics& g)
{
    paintCounter->start();
    if (++paintCount >= paintsPerRateLine)
    {
        const auto now = juce::Time::currentTimeMillis();
        // At least 1 ms, which avoids dividing by zero. 1000 paints in 16000 ms are logged as
        // 62.5/s.
        const double seconds = juce::jmax (1, (int) (now - lastRateTime)) / 1000.0;
        lastRateTime = now;
        debugOutput ("ScrollingAudioGraph::paint() average " + juce::String (paintsPerRateLine / seconds) + "/s");
        paintCount = 0;
    }

    std::vector<std::vector<Column>> copies;
    int k;
    {
        // Columns and count are taken together, so that they belong to the same state. Drawing
        // then works on the copies and does not hold up the updater thread.
        const juce::ScopedLock sl (lock);
        copies.reserve ((size_t) layers.size());
        for (auto* layer : layers)
        {
            const juce::ScopedLock cl (layer->cache->lock);
            copies.push_back (layer->cache->columns);
        }
        k = pendingColumns;
        pendingColumns = 0;
    }

    const int width = getWidth();
    if (! useCachedImage)
    {
        // Without the image nothing remains from the last paint, so the full width is drawn each
        // time.
        k = width;
        writeX = 0;
        needsFullRepaint = false;
        paintNewColumns (g, copies, k);
    }
    else
    {
        // With more new columns than the image is wide, or stale contents, the ring is refilled
        // from the left.
        if (k > width || needsFullRepaint)
        {
            k = width;
            writeX = 0;
            needsFullRepaint = false;
        }
        if (image.isValid())
        {
            {
                // The inner scope ends the image's drawing context before the image itself is
                // drawn.
                juce::Graphics ig (image);
                paintNewColumns (ig, copies, k);
            }
            const int h = getHeight();
            // writeX is where the oldest column lies, so the image is drawn in two parts. At width
            // 800 and writeX 15, pixels 15 to 799 go to x = 0 and pixels 0 to 14 to x = 785, which
            // puts the newest column at the right edge.
            g.drawImage (image, 0, 0, width - writeX, h, writeX, 0, width - writeX, h);
            if (writeX > 0)
                g.drawImage (image, width - writeX, 0, writeX, h, 0, 0, writeX, h);
        }
    }
    paintCounter->stop();
}
} // namespace tkf
