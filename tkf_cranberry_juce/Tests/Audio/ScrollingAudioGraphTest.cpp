/*
 * Tests a scrolling audio graph from incoming samples to painted pixels. bulkSend queues a block
 * with one channel per layer; an updater step moves it into each layer's ring cache and works out
 * minimum and maximum columns; painting draws these, optionally through a cached image. The number
 * of samples per column follows from the component's width and prepareToPlay, so tests of column
 * contents set both before feeding. Only the thread test starts the updater; the others that need
 * a step call it themselves, which keeps their results free of timing.
 */
#include "Audio/ScrollingAudioGraph.h"

#include "RenderHelpers.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
using Graph = tkf::ScrollingAudioGraph;

/** y = value: columns hold the raw minimum and maximum. */
struct IdentityScale : tkf::GraphScale
{
    float getYPositionForValue (float v) override { return v; }
};

/** +1 at the top, -1 at the bottom. */
struct LinearScale : tkf::GraphScale
{
    // With a halfHeight of 20, the value 1 maps to y = 0, 0 to 20 and -1 to 40.
    float getYPositionForValue (float v) override { return halfHeight - v * halfHeight; }
};

/** Feeds one block through bulkSend and runs one updater step. */
void feed (Graph& graph, const std::vector<float>& samples)
{
    // One pointer is repeated for each layer, so all layers receive the same samples.
    std::vector<const float*> channels ((size_t) graph.getNumLayers(), samples.data());
    graph.bulkSend (channels.data(), (int) samples.size());
    graph.useTimeSlice();
}

// Two neighbouring samples always hold both values, so columns that span at least two samples all
// get the same minimum and maximum.
std::vector<float> alternating (int n, float a, float b)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = i % 2 == 0 ? a : b;
    return v;
}

const juce::Colour layerColour{0xff20e040};
} // namespace

TEST (ScrollingAudioGraphTest, ringIsTheNextPowerOfTwoOfTheBufferLength)
{
    for (auto [length, ring] : std::vector<std::pair<int, int>>{{1000, 1024}, {1024, 1024}, {1, 1}, {1025, 2048}})
    {
        Graph graph (length);
        graph.addLayer (new IdentityScale(), layerColour, 0, 1.0f);
        EXPECT_EQ (graph.getLayer (0).cache->bufferSize, ring) << length;
        EXPECT_EQ (graph.getLayer (0).cache->mask, ring - 1) << length;
        // The position starts one full ring in and is not wrapped afterwards: the thread test
        // below expects 128 in a ring of 64.
        EXPECT_EQ (graph.getLayer (0).cache->writePosition, ring) << length;
    }
}

TEST (ScrollingAudioGraphTest, samplesShownAreCappedAtTheRingAndNothingIsComputedBeforePrepare)
{
    Graph graph (1024);
    graph.addLayer (new IdentityScale(), layerColour, 0, 1.0f);
    graph.setSize (100, 20);
    feed (graph, std::vector<float> (512, 0.5f));
    EXPECT_EQ (graph.getPendingColumns(), 0) << "4 samples over 100 columns: less than one a column";

    // 44100 * 4 = 176400 samples would exceed the ring, so 1024 are shown: 1024 / 100 columns =
    // 10.24.
    graph.prepareToPlay (44100.0, 4.0);
    // This reference is used again after the second prepareToPlay, which must therefore update the
    // cache in place and not replace it.
    const auto& cache = *graph.getLayer (0).cache;
    EXPECT_EQ (cache.samplesShown, 1024);
    EXPECT_DOUBLE_EQ (cache.samplesPerColumn, 10.24);
    // 100 * 4 = 400 samples fit in the ring, so the cap does not apply: 400 / 100 = 4 a column.
    graph.prepareToPlay (100.0, 4.0);
    EXPECT_EQ (cache.samplesShown, 400);
    EXPECT_DOUBLE_EQ (cache.samplesPerColumn, 4.0);
}

TEST (ScrollingAudioGraphTest, columnsHoldMinimumAndMaximumAndMagnitudeRunsFromTheZeroLine)
{
    Graph graph (64);
    graph.addLayer (new IdentityScale(), layerColour, 0, 1.0f);
    graph.addLayer (new IdentityScale(), layerColour, Graph::paintMagnitude | Graph::paintFilled, 1.0f);
    graph.setSize (8, 10);
    graph.prepareToPlay (16.0, 4.0); // 64 samples over 8 columns
    // The two feeds add up to 128 samples, twice the 64 shown, so no column can still cover what
    // the ring held before them.
    feed (graph, alternating (64, -0.9f, 0.3f));
    feed (graph, alternating (64, -0.9f, 0.3f));
    for (auto& column : graph.getLayer (0).cache->columns)
        EXPECT_EQ (column, Graph::Column (-0.9f, 0.3f));
    // The larger distance from zero counts: max (0.9, 0.3) = 0.9, with the zero line as the other
    // end.
    for (auto& column : graph.getLayer (1).cache->columns)
        EXPECT_EQ (column, Graph::Column (0.0f, 0.9f));

    // 16 new samples make two new columns on the right; the rest scroll left.
    std::vector<float> quiet (16, 0.1f);
    const float* channels[2] = {quiet.data(), quiet.data()};
    graph.bulkSend (channels, 16);
    auto& cache = *graph.getLayer (0).cache;
    graph.useTimeSlice();
    EXPECT_EQ (cache.columns[7], Graph::Column (0.1f, 0.1f));
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (cache.columns[(size_t) i], Graph::Column (-0.9f, 0.3f)) << i;
}

TEST (ScrollingAudioGraphTest, cachedImageTakesNewColumnsAtWriteXAndWraps)
{
    Graph graph (100); // a ring of 128
    graph.useCachedImage = true;
    graph.addLayer (new LinearScale(), layerColour, Graph::paintFilled, 1.0f);
    graph.setSize (100, 40);
    graph.prepareToPlay (100.0, 1.0); // one sample a column
    feed (graph, std::vector<float> (98, 0.0f));
    tkftest::renderComponent (graph); // a full paint: writeX back to 0
    EXPECT_EQ (graph.getWriteX(), 0);
    // The full paint above used up the first 98 columns without moving writeX, so it is this
    // second batch that advances it to 98.
    feed (graph, std::vector<float> (98, 0.0f));
    tkftest::renderComponent (graph);
    EXPECT_EQ (graph.getWriteX(), 98);

    feed (graph, std::vector<float> (3, 1.0f));
    EXPECT_EQ (graph.getPendingColumns(), 3);
    const auto shown = tkftest::renderComponent (graph);
    // 98 + 3 = 101 wraps to 1 in an image 100 pixels wide, so the three new columns lie at 98, 99
    // and 0.
    EXPECT_EQ (graph.getWriteX(), 1);
    const auto& image = graph.getCachedImage();
    for (int x : {98, 99, 0})
        EXPECT_TRUE (tkftest::coloursMatch (image.getPixelAt (x, 0), layerColour)) << x;
    // Silent samples map to y = 20, the middle of the graph, so the top pixel of an older column
    // stays free of the layer colour.
    EXPECT_FALSE (tkftest::coloursMatch (image.getPixelAt (1, 0), layerColour));
    // Image column writeX lands at x = 0: the newest column is at the right edge.
    EXPECT_TRUE (tkftest::coloursMatch (shown.getPixelAt (99, 0), layerColour));
    // The three full-scale columns are shown at x = 97 to 99, which makes 96 the last silent one.
    EXPECT_FALSE (tkftest::coloursMatch (shown.getPixelAt (96, 0), layerColour));
}

TEST (ScrollingAudioGraphTest, backgroundsAndOpacity)
{
    Graph graph (64);
    graph.setSize (20, 50);
    EXPECT_FALSE (graph.isOpaque());
    auto clear = tkftest::renderComponent (graph, juce::Colours::white);
    EXPECT_EQ (clear.getPixelAt (10, 25), juce::Colours::white) << "no background: nothing drawn";

    graph.setBackgroundType (Graph::colour);
    EXPECT_TRUE (graph.isOpaque());
    // No colour has been set yet, so this is the graph's default background.
    EXPECT_TRUE (
        tkftest::coloursMatch (tkftest::renderComponent (graph).getPixelAt (10, 25), juce::Colour (0xff0f1217)));
    graph.setBackgroundColour (juce::Colour (0x80ff0000));
    // An opaque component tells JUCE not to paint what lies behind it, so a colour with an alpha
    // of 0x80 must clear the flag.
    EXPECT_FALSE (graph.isOpaque());

    graph.setBackgroundType (Graph::gradient);
    graph.setBackgroundGradient (juce::Colour (0xff0000ff), juce::Colour (0xffffff00));
    EXPECT_TRUE (graph.isOpaque());
    const auto shaded = tkftest::renderComponent (graph);
    // The middle of row 0 is half a pixel into a 50-pixel gradient, about 1% or 3 levels of 255
    // away from the end colour, so an exact match cannot be expected.
    EXPECT_TRUE (tkftest::coloursMatch (shaded.getPixelAt (10, 0), juce::Colour (0xff0000ff), 8));
    EXPECT_TRUE (tkftest::coloursMatch (shaded.getPixelAt (10, 49), juce::Colour (0xffffff00), 8));
    // One end that is not opaque is enough to make the whole graph not opaque.
    graph.setBackgroundGradient (juce::Colour (0xff0000ff), juce::Colour (0x00ffff00));
    EXPECT_FALSE (graph.isOpaque());
}

TEST (ScrollingAudioGraphTest, paintRateLineEveryThousandPaints)
{
    Graph graph (64);
    graph.setSize (4, 4);
    juce::StringArray lines;
    graph.debugOutput = [&lines] (const juce::String& s) { lines.add (s); };
    juce::Image image (juce::Image::ARGB, 4, 4, true);
    for (int i = 1; i <= 2000; ++i)
    {
        juce::Graphics g (image);
        // Called directly and not through repaint, which may merge requests, so the number of
        // paints is exactly i.
        graph.paint (g);
        if (i == 999)
        {
            EXPECT_EQ (lines.size(), 0);
        }
        if (i == 1000)
        {
            EXPECT_EQ (lines.size(), 1);
        }
    }
    ASSERT_EQ (lines.size(), 2);
    EXPECT_TRUE (lines[0].startsWith ("ScrollingAudioGraph::paint() average ")) << lines[0];
    EXPECT_TRUE (lines[0].endsWith ("/s")) << lines[0];
}

TEST (ScrollingAudioGraphTest, startRunsTheUpdaterThreadThatComputesColumns)
{
    auto graph = std::make_unique<Graph> (64);
    graph->addLayer (new IdentityScale(), layerColour, 0, 1.0f);
    graph->setSize (8, 10);
    graph->prepareToPlay (16.0, 4.0);
    EXPECT_FALSE (graph->getUpdaterThread().isThreadRunning());
    graph->start();
    EXPECT_TRUE (graph->getUpdaterThread().isThreadRunning());
    EXPECT_EQ (graph->getUpdaterThread().getThreadName(), "scrolling graph updater");

    const auto samples = alternating (64, -0.5f, 0.5f);
    const float* channels[1] = {samples.data()};
    graph->bulkSend (channels, 64);
    // Nothing here calls useTimeSlice, so only the running thread can take the position from 64 to
    // 64 + 64 = 128.
    EXPECT_TRUE (
        svtest::pumpMessagesUntil ([&graph] { return graph->getLayer (0).cache->writePosition == 128; }, 5000));
    graph.reset(); // stops and joins the updater
}

TEST (ScrollingAudioGraphTest, seventeenLayersAreRefusedAndLaterBlocksStillFlow)
{
    Graph graph (64);
    for (int i = 0; i < 17; ++i)
        graph.addLayer (new IdentityScale(), layerColour, 0, 1.0f);
    graph.setSize (8, 10);
    graph.prepareToPlay (16.0, 4.0);
    const auto samples = alternating (16, -0.5f, 0.5f);
    std::vector<const float*> channels (17, samples.data());
    // One channel per layer makes 17, one more than the FIFO accepts, so the block is counted as
    // failed and nothing is queued.
    graph.bulkSend (channels.data(), 16);
    EXPECT_EQ (graph.getBulkFifo().failedWrites, 1);
    EXPECT_EQ (graph.getBulkFifo().fifo.getNumReady(), 0);

    // Sending straight to the FIFO gets round the graph's layer count: the block has 16 channels
    // while the graph has 17 layers, so layer 16 has none to read.
    ASSERT_TRUE (graph.getBulkFifo().send (channels.data(), 16, 16));
    graph.useTimeSlice();
    EXPECT_EQ (graph.getBulkFifo().fifo.getNumReady(), 0);
    EXPECT_EQ (graph.getLayer (15).cache->writePosition, 64 + 16);
    EXPECT_EQ (graph.getLayer (16).cache->writePosition, 64) << "a layer without a channel is skipped";
}

TEST (ScrollingAudioGraphTest, layerAddedAfterASendReadsNothingOutOfBounds)
{
    Graph graph (64);
    graph.addLayer (new IdentityScale(), layerColour, 0, 1.0f);
    graph.setSize (8, 10);
    graph.prepareToPlay (16.0, 4.0);
    const auto samples = alternating (16, -0.5f, 0.5f);
    const float* channels[1] = {samples.data()};
    graph.bulkSend (channels, 16);
    // The queued block has one channel but the graph now has two layers. The step must go by the
    // channels in the block; going by layers would read past its end.
    graph.addLayer (new IdentityScale(), layerColour, 0, 1.0f);
    graph.useTimeSlice();
    EXPECT_EQ (graph.getLayer (0).cache->writePosition, 64 + 16);
    EXPECT_EQ (graph.getLayer (1).cache->writePosition, 64);
    EXPECT_EQ (graph.getLayer (1).cache->numChannels, 0);
}

TEST (ScrollingAudioGraphTest, sendToAnUnknownLayerIsIgnoredAndOldStepReadsLayerFifos)
{
    Graph graph (64);
    graph.addLayer (new IdentityScale(), layerColour, 0, 1.0f);
    graph.setSize (8, 10);
    graph.prepareToPlay (16.0, 4.0);
    juce::AudioBuffer<float> block (2, 32);
    block.clear();
    // Neither 5 nor -1 names a layer. If either block reached layer 0, its position below would be
    // more than 64 + 32.
    graph.send (5, block, 32);
    graph.send (-1, block, 32);
    graph.send (0, block, 32);
    graph.setVisible (true);
    graph.useTimeSliceOld();
    // send gives the whole stereo block to one layer, whereas bulkSend gives each layer a single
    // channel.
    EXPECT_EQ (graph.getLayer (0).cache->numChannels, 2);
    EXPECT_EQ (graph.getLayer (0).cache->writePosition, 64 + 32);
    EXPECT_GT (graph.getPendingColumns(), 0);
}
