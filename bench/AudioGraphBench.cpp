// The audio FIFOs and the scrolling audio graph: block FIFO throughput between a producer and
// a consumer thread, heap allocations in send (counted by replacing operator new), the
// updater's cost per block with 4 layers, and a paint with the cached image as a function of
// the number of new columns.
#include "Audio/AudioStreamFifo.h"
#include "Audio/ScrollingAudioGraph.h"
#include "HeapAllocationCounter.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace
{
constexpr int blockSamples = 512;

// The benchmark's thread sends while a second thread receives, and both yield when the FIFO is
// full or empty. A pass moves 20,000 blocks, which spreads the cost of starting and joining the
// thread thinly.
void blockFifoThroughput (benchmark::State& state)
{
    tkf::AudioStreamFifo fifo (524288);
    juce::AudioBuffer<float> block (2, blockSamples);
    block.clear();
    for (auto _ : state)
    {
        constexpr int blocks = 20000;
        std::thread consumer (
            [&fifo]
            {
                for (int received = 0; received < blocks;)
                {
                    if (auto b = fifo.receive())
                    {
                        benchmark::DoNotOptimize (b->getSample (1, blockSamples - 1));
                        // Comes after the sample is read, because it gives the space of this block
                        // back to the sender.
                        fifo.fifo.finishedRead (fifo.lastReadSize);
                        ++received;
                    }
                    else
                    {
                        std::this_thread::yield();
                    }
                }
            });
        for (int sent = 0; sent < blocks;)
        {
            // A refused block is sent again, not dropped: the consumer waits for exactly 20,000
            // blocks, and join would never return if one were lost.
            if (fifo.send (block, blockSamples))
                ++sent;
            else
                std::this_thread::yield();
        }
        consumer.join();
        state.SetItemsProcessed (state.items_processed() + blocks);
    }
    state.counters["blocks/s"] = benchmark::Counter ((double) state.items_processed(), benchmark::Counter::kIsRate);
}
// Wall-clock time is used because the CPU time of the sending thread would leave out the
// consumer's work.
BENCHMARK (blockFifoThroughput)->Unit (benchmark::kMillisecond)->UseRealTime();

void blockFifoSendAllocations (benchmark::State& state)
{
    tkf::AudioStreamFifo fifo (524288);
    juce::AudioBuffer<float> block (2, blockSamples);
    block.clear();
    long long allocated = 0, sends = 0;
    for (auto _ : state)
    {
        // The count is taken directly around send, so allocations made by receive or by the
        // benchmark library stay out of it.
        const auto before = heapAllocationCount();
        const bool sent = fifo.send (block, blockSamples);
        allocated += heapAllocationCount() - before;
        ++sends;
        state.PauseTiming();
        // Emptying the FIFO after each send keeps it from filling up, so that the next send
        // measures a real transfer.
        if (sent)
        {
            auto b = fifo.receive();
            fifo.fifo.finishedRead (fifo.lastReadSize);
        }
        state.ResumeTiming();
    }
    // A mean over all sends: 3 allocations in 6 sends would show as 0.5.
    state.counters["allocs/send"] = benchmark::Counter ((double) allocated / (double) sends);
}
BENCHMARK (blockFifoSendAllocations);

struct Scale : tkf::GraphScale
{
    // Puts positive values above the middle: with a halfHeight of 100, 1 gives 0, 0 gives 100 and
    // -1 gives 200.
    float getYPositionForValue (float v) override { return halfHeight - v * halfHeight; }
};

std::unique_ptr<tkf::ScrollingAudioGraph> makeGraph (int layers)
{
    auto graph = std::make_unique<tkf::ScrollingAudioGraph> (48000 * 4);
    // Layers with an even index are filled and the others aren't, so both ways of painting take
    // part once there are two layers.
    for (int i = 0; i < layers; ++i)
        graph->addLayer (new Scale(), juce::Colours::white, i % 2 == 0 ? tkf::ScrollingAudioGraph::paintFilled : 0,
                         1.0f);
    graph->setSize (800, 200);
    // Four seconds at 48,000 Hz are 192,000 samples, spread over 800 pixels.
    graph->prepareToPlay (48000.0, 4.0); // 240 samples a column
    return graph;
}

void updaterStepPerBlock (benchmark::State& state)
{
    auto graph = makeGraph (4);
    std::vector<float> samples (blockSamples);
    juce::Random random (1);
    for (auto& s : samples)
        s = random.nextFloat() * 2.0f - 1.0f;
    // All four layers read the same samples; only the work per layer matters here.
    const float* layers[4] = {samples.data(), samples.data(), samples.data(), samples.data()};
    for (auto _ : state)
    {
        graph->bulkSend (layers, blockSamples);
        // Called directly, so the updater's work runs on this thread and is timed together with
        // the send. Each block of 512 samples is a little over two columns.
        graph->useTimeSlice();
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (updaterStepPerBlock)->Unit (benchmark::kMicrosecond);

void cachedImagePaint (benchmark::State& state)
{
    auto graph = makeGraph (2);
    graph->useCachedImage = true;
    juce::Image target (juce::Image::RGB, 800, 200, true);
    const int newColumns = (int) state.range (0); // at most 200: a larger block would not fit the FIFO
    // With 0 columns this is empty, and the benchmark then times a repaint without new data.
    std::vector<float> samples ((size_t) newColumns * 240, 0.25f);
    const float* layers[2] = {samples.data(), samples.data()};
    {
        // Done before the loop so that the timed paints start from a filled cached image.
        juce::Graphics g (target);
        graph->paint (g); // the first, full paint
    }
    for (auto _ : state)
    {
        // Sending and updating are left out of the time, so only the paint and its Graphics object
        // are measured.
        state.PauseTiming();
        graph->bulkSend (layers, (int) samples.size());
        graph->useTimeSlice();
        state.ResumeTiming();
        juce::Graphics g (target);
        graph->paint (g);
    }
}
BENCHMARK (cachedImagePaint)
    ->Arg (0)
    ->Arg (1)
    ->Arg (8)
    ->Arg (64)
    ->Arg (200)
    ->ArgNames ({"columns"})
    ->Unit (benchmark::kMicrosecond);
} // namespace
