#include "Sections.h"

#include "Audio/ScrollingAudioGraph.h"

#include <cmath>

namespace gallery
{
namespace
{
/** +1 at the top, -1 at the bottom of the graph. */
struct CentredScale : tkf::GraphScale
{
    float getYPositionForValue (float v) override { return halfHeight - v * halfHeight * 0.9f; }
};

/** A scrolling graph with a filled band and a line over it, fed with a generated signal by a
    timer that stands in for the audio thread. */
class ScrollingGraph : public juce::Component, private juce::Timer
{
public:
    ScrollingGraph() : graph (sampleRate * 4)
    {
        graph.addLayer (new CentredScale(), juce::Colour (0xff3a7bd5), tkf::ScrollingAudioGraph::paintFilled, 1.0f);
        graph.addLayer (new CentredScale(), juce::Colour (0xffffd040), 0, 1.5f);
        graph.setBackgroundType (tkf::ScrollingAudioGraph::gradient);
        addAndMakeVisible (graph);
    }

    ~ScrollingGraph() override { stopTimer(); }

    void resized() override
    {
        graph.setBounds (getLocalBounds().reduced (4));
        graph.prepareToPlay (sampleRate, 4.0);
        if (! started)
        {
            started = true;
            // A few seconds of history at once, so that the first screenshot shows a full graph.
            for (int i = 0; i < 4 * sampleRate / blockSize; ++i)
                sendBlock();
            graph.start();
            startTimer (blockSize * 1000 / sampleRate);
        }
    }

private:
    void timerCallback() override { sendBlock(); }

    void sendBlock()
    {
        for (int i = 0; i < blockSize; ++i, ++position)
        {
            const double t = (double) position / sampleRate;
            const double envelope = 0.5 + 0.5 * std::sin (juce::MathConstants<double>::twoPi * 0.5 * t);
            noise[(size_t) i] = (float) (envelope * (random.nextFloat() * 2.0f - 1.0f));
            level[(size_t) i] = (float) (0.8 * std::sin (juce::MathConstants<double>::twoPi * 0.25 * t));
        }
        const float* layers[2] = {noise.data(), level.data()};
        graph.bulkSend (layers, blockSize);
    }

    static constexpr int sampleRate = 8000;
    static constexpr int blockSize = 256;
    tkf::ScrollingAudioGraph graph;
    std::vector<float> noise = std::vector<float> (blockSize), level = std::vector<float> (blockSize);
    juce::Random random{42};
    juce::int64 position = 0;
    bool started = false;
};
} // namespace

GallerySection scrollingGraphSection()
{
    return {"scrolling audio graph", [] { return std::make_unique<ScrollingGraph>(); }};
}
} // namespace gallery
