#pragma once

#include "Audio/AudioStreamFifo.h"
#include "Audio/GraphScale.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace tkf
{
/** The recent history of several signal layers, scrolling from right to left.

    Threads: the audio thread feeds blocks with bulkSend() (or send()) and never waits or
    allocates; the graph's own time-slice thread "scrolling graph updater" moves them into
    each layer's ring and reduces them to one pair of y values per pixel column; the message
    thread sets the graph up and only paints. Layers are added before start(); the layer list
    must not change while blocks are in flight.
*/
class ScrollingAudioGraph : public juce::Component, private juce::AsyncUpdater, private juce::TimeSliceClient
{
public:
    enum BackgroundType
    {
        none = 0,
        colour,
        gradient
    };

    enum StyleFlags
    {
        paintFilled = 1,
        paintMagnitude = 4
    };

    using Column = std::pair<float, float>; ///< y of the low end (or the zero line), y of the high end

    struct Layer;

    /** One layer's ring of recent samples and its columns. Fields guarded by lock; taken
        after the graph's lock. */
    class UiDataCache
    {
    public:
        UiDataCache (Layer& owner, int bufferLength);

        void setSize (int width, int height);
        void prepareToPlay (double sampleRate, double secondsShown);
        /** Computes the columns of the samples written since the last update; the count of new
            columns (0 or less when none). */
        int update();
        /** Makes the ring hold this many channels, clearing it when the count changes. */
        void useChannels (int channels);
        /** Appends samples to one ring channel (writePosition moves with advance()). */
        void write (int channel, const float* samples, int numSamples);
        void advance (int numSamples) { writePosition += numSamples; }

        juce::CriticalSection lock;
        int numColumns = 1;
        int height = 1;
        std::vector<Column> columns;
        int bufferSize = 1;
        int mask = 0;
        juce::AudioBuffer<float> buffer;
        int numChannels = 0;
        juce::int64 writePosition = 0;
        juce::int64 readPosition = 1;
        double sampleRate = 1.0;
        double secondsShown = 4.0;
        juce::int64 samplesShown = 0;
        double samplesPerColumn = 1.0;
        Layer& layer;

    private:
        void recomputeShown();
    };

    struct Layer
    {
        Layer (GraphScale* s, juce::Colour c, int styleFlags, float thickness, int bufferLength);

        std::unique_ptr<UiDataCache> cache;
        AudioStreamFifo fifo{layerFifoBytes};
        juce::Colour colour;
        bool filled;
        bool magnitude;
        std::unique_ptr<GraphScale> scale;
        float lineThickness = 1.0f;
        float lastLineY = 0.0f;
    };

    static constexpr int layerFifoBytes = 524288;

    /** @param bufferLength samples of history per layer, at least 1. */
    explicit ScrollingAudioGraph (int bufferLength);
    ~ScrollingAudioGraph() override;

    /** Appends a layer drawn over the earlier ones; it owns the scale. Message thread, before start(). */
    void addLayer (GraphScale* scale, const juce::Colour& colour, int styleFlags, float lineThickness);
    /** Starts the updater: a first step after 20 ms, then every 10 ms. */
    void start();
    void prepareToPlay (double sampleRate, double secondsShown);
    /** Drops all history; prepareToPlay must be called again. */
    void setBufferLength (int bufferLength);
    void clear() { setBufferLength (bufferLength); }

    /** Audio thread: one block into the layer's own FIFO (read by useTimeSliceOld). An unknown
        layer is ignored. */
    void send (int layerIndex, const juce::AudioBuffer<float>& buffer, int numSamples);
    /** Audio thread: one block with a channel per layer into the graph's FIFO. */
    void bulkSend (const float** layerSamples, int numSamples);

    void setBackgroundType (BackgroundType);
    void setBackgroundColour (const juce::Colour&);
    void setBackgroundGradient (const juce::Colour& top, const juce::Colour& bottom);
    void updateOpacity();
    void makeBgGradient();

    int useTimeSlice() override;
    /** The step over the layers' own FIFOs; nothing calls it but an application that feeds send(). */
    int useTimeSliceOld();
    void handleAsyncUpdate() override;

    float paintAsFilledAudio (juce::Graphics&, juce::Rectangle<int> bounds, const std::vector<Column>& columns,
                              int startX, int numNew) const;
    float paintAsLine (juce::Graphics&, juce::Rectangle<int> bounds, const std::vector<Column>& columns, int startX,
                       int numNew, float lineThickness, float lastY) const;

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    /** Keeps a ring image and paints only the new columns into it. Message thread. */
    bool useCachedImage = false;
    /** Where the paint-rate line goes; the framework's debug output unless replaced. */
    std::function<void (const juce::String&)> debugOutput = [] (const juce::String& s)
    { juce::Logger::outputDebugString (s); };

    int getNumLayers() const { return layers.size(); }
    Layer& getLayer (int index) { return *layers[index]; }
    AudioStreamFifo& getBulkFifo() noexcept { return bulkFifo; }
    int getWriteX() const noexcept { return writeX; }
    int getPendingColumns() const;
    const juce::Image& getCachedImage() const noexcept { return image; }
    const juce::TimeSliceThread& getUpdaterThread() const noexcept { return updater; }
    int getBufferLength() const noexcept { return bufferLength; }

private:
    void paintNewColumns (juce::Graphics&, const std::vector<std::vector<Column>>& copies, int k);

    juce::CriticalSection lock;
    int bufferLength;
    int pendingColumns = 0;
    bool needsFullRepaint = true;
    juce::Image image;
    int writeX = 0;
    juce::Colour backgroundColour{0xff0f1217};
    juce::Colour gradientTop{0xff0f1217};
    juce::Colour gradientBottom{0xff171a21};
    juce::ColourGradient backgroundGradient;
    BackgroundType backgroundType = none;
    juce::TimeSliceThread updater{"scrolling graph updater"};
    juce::OwnedArray<Layer> layers;
    AudioStreamFifo bulkFifo{layerFifoBytes};
    std::unique_ptr<juce::PerformanceCounter> paintCounter;
    int paintCount = 0;
    juce::int64 lastRateTime;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScrollingAudioGraph)
};
} // namespace tkf
