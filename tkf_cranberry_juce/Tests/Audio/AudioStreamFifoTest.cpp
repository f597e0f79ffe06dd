/*
 * Tests two audio FIFOs: one stores whole blocks as bytes behind a small header, the other stores
 * interleaved float frames. The block FIFO hands out data without releasing it, so the tests call
 * finishedRead with lastReadSize before they receive again; the pointer form of the interleaved
 * FIFO releases its previous run by itself. Sample values encode channel and index, so a sample
 * that lands in the wrong place shows up as a wrong number.
 */
#include "Audio/AudioStreamFifo.h"
#include "Audio/AudioStreamFifoInterleaved.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace
{
/** A buffer whose sample (c, i) is first + c * 1000 + i. */
juce::AudioBuffer<float> numbered (int channels, int samples, float first = 0.0f)
{
    // Values are distinct only below 1000 samples a channel. Whole numbers of this size are exact
    // in a float, so the tests can compare for equality.
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, first + (float) (c * 1000 + i));
    return b;
}

void expectNumbered (const juce::AudioBuffer<float>& b, int channels, int samples, float first = 0.0f)
{
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_EQ (b.getNumChannels(), channels);
    ASSERT_EQ (b.getNumSamples(), samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            ASSERT_EQ (b.getSample (c, i), first + (float) (c * 1000 + i)) << c << "," << i;
}

int intAt (const tkf::AudioStreamFifo& fifo, int offset)
{
    // Copying the bytes avoids reading an int through a pointer that may not be aligned for it.
    int v;
    std::memcpy (&v, fifo.buffer.get() + offset, sizeof (v));
    return v;
}
} // namespace

TEST (AudioStreamFifoTest, blockIsLaidOutAsMarkerChannelsSamplesThenChannelAfterChannel)
{
    tkf::AudioStreamFifo fifo (262144);
    ASSERT_TRUE (fifo.send (numbered (3, 10), 10));
    // 12 header bytes plus 3 channels of 10 four-byte floats: 12 + 120 = 132.
    EXPECT_EQ (fifo.fifo.getNumReady(), 132);
    EXPECT_EQ (intAt (fifo, 0), 0x12341234);
    EXPECT_EQ (intAt (fifo, 4), 3);
    EXPECT_EQ (intAt (fifo, 8), 10);
    float sample;
    std::memcpy (&sample, fifo.buffer.get() + 12 + 4 * 10, sizeof (sample)); // channel 1, sample 0
    EXPECT_EQ (sample, 1000.0f);

    auto block = fifo.receive();
    ASSERT_NE (block, nullptr);
    expectNumbered (*block, 3, 10);
    EXPECT_EQ (fifo.lastReadSize, 132);
    EXPECT_EQ ((const char*) block->getReadPointer (0), fifo.buffer.get() + 12) << "read in place";
    EXPECT_EQ (fifo.fifo.getNumReady(), 132) << "the block stays until the consumer releases it";
    // Moves the read index past the block. The producer may overwrite those bytes from here on, so
    // the samples must be checked before this call.
    fifo.fifo.finishedRead (fifo.lastReadSize);
    EXPECT_EQ (fifo.fifo.getNumReady(), 0);
    EXPECT_EQ (fifo.receive(), nullptr);
}

TEST (AudioStreamFifoTest, blockAcrossTheRingsEndComesOutWholeAndInOrder)
{
    tkf::AudioStreamFifo fifo (1000);
    // Move the indices near the end: 900 bytes in and out.
    ASSERT_TRUE (fifo.send (numbered (1, 222), 222)); // 12 + 888 = 900
    auto first = fifo.receive();
    ASSERT_NE (first, nullptr);
    fifo.fifo.finishedRead (fifo.lastReadSize);

    ASSERT_TRUE (fifo.send (numbered (2, 50, 7.0f), 50)); // 412 bytes from 900: runs past 1000
    // This block takes 12 + 80 = 92 bytes. It is found only if the read index lands right behind
    // the wrapped block, at 900 + 412 - 1000 = 312.
    ASSERT_TRUE (fifo.send (numbered (1, 20, 3.0f), 20));
    auto wrapped = fifo.receive();
    ASSERT_NE (wrapped, nullptr);
    expectNumbered (*wrapped, 2, 50, 7.0f);
    fifo.fifo.finishedRead (fifo.lastReadSize);
    auto next = fifo.receive();
    ASSERT_NE (next, nullptr);
    expectNumbered (*next, 1, 20, 3.0f);
}

TEST (AudioStreamFifoTest, refusedSendsAreCountedInARowAndResetBySuccess)
{
    tkf::AudioStreamFifo fifo (200);
    const auto big = numbered (1, 100); // 412 bytes: never fits
    EXPECT_FALSE (fifo.send (big, 100));
    EXPECT_FALSE (fifo.send (big, 100));
    EXPECT_EQ (fifo.failedWrites, 2);
    EXPECT_EQ (fifo.fifo.getNumReady(), 0);
    // Ten samples need 12 + 40 = 52 bytes, which fit in the same ring.
    EXPECT_TRUE (fifo.send (big, 10));
    EXPECT_EQ (fifo.failedWrites, 0);
    EXPECT_FALSE (fifo.send (big, 101)) << "more samples than the buffer holds";
    EXPECT_EQ (fifo.failedWrites, 1);
}

TEST (AudioStreamFifoTest, blocksOfMoreThanSixteenChannelsAreRefusedAndLaterBlocksFlow)
{
    tkf::AudioStreamFifo fifo (262144);
    EXPECT_FALSE (fifo.send (numbered (17, 8), 8));
    EXPECT_EQ (fifo.failedWrites, 1);
    // Sixteen channels is the largest count accepted. This block must be the first one out, which
    // shows that the refused one left nothing in the ring.
    EXPECT_TRUE (fifo.send (numbered (16, 8), 8));
    auto block = fifo.receive();
    ASSERT_NE (block, nullptr);
    expectNumbered (*block, 16, 8);
}

TEST (AudioStreamFifoTest, headWithoutAMarkerIsLeftInPlace)
{
    tkf::AudioStreamFifo fifo (1024);
    ASSERT_TRUE (fifo.send (numbered (1, 4), 4));
    const int bad = 0x0badf00d;
    // The first block starts at offset 0, so this replaces its marker and leaves the rest of the
    // header intact.
    std::memcpy (fifo.buffer.get(), &bad, sizeof (bad));
    EXPECT_EQ (fifo.receive(), nullptr);
    // Nothing was released: 12 + 4 * 4 = 28 bytes are still queued.
    EXPECT_EQ (fifo.fifo.getNumReady(), 28);
}

TEST (AudioStreamFifoTest, producerAndConsumerThreadsLoseNothingAndKeepOrder)
{
    tkf::AudioStreamFifo fifo (65536);
    constexpr int blocks = 100000;
    std::thread producer (
        [&fifo]
        {
            juce::AudioBuffer<float> b (2, 16);
            for (int n = 0; n < blocks; ++n)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 16; ++i)
                        b.setSample (c, i, (float) n);
                // A refused block is sent again, so a full ring delays the producer but drops
                // nothing. Lengths cycle from 1 to 16 samples; 16 blocks take 1280 bytes, which
                // does not divide 65536, so the wrap falls at shifting points within a block.
                while (! fifo.send (b, 1 + n % 16))
                    std::this_thread::yield();
            }
        });
    int received = 0;
    bool inOrder = true;
    while (received < blocks)
    {
        auto block = fifo.receive();
        if (block == nullptr)
        {
            std::this_thread::yield();
            continue;
        }
        // Block n must hold 1 + n % 16 samples of value n: block 17 has 2 samples of 17.0. Counts
        // up to 100000 are exact in a float.
        inOrder = inOrder && block->getNumSamples() == 1 + received % 16 &&
                  block->getSample (1, block->getNumSamples() - 1) == (float) received;
        // Comes after the last look at the block, whose samples may lie in the ring itself.
        fifo.fifo.finishedRead (fifo.lastReadSize);
        ++received;
    }
    producer.join();
    EXPECT_TRUE (inOrder);
    EXPECT_EQ (fifo.fifo.getNumReady(), 0);
}

TEST (AudioStreamFifoInterleavedTest, bufferOfAnotherChannelCountIsRefused)
{
    tkf::AudioStreamFifoInterleaved fifo (2, 64);
    EXPECT_FALSE (fifo.send (numbered (3, 8), 8));
    // The channel count is right here, but the buffer holds 8 samples and 9 are asked for.
    EXPECT_FALSE (fifo.send (numbered (2, 8), 9));
    EXPECT_EQ (fifo.fifo.getNumReady(), 0);
    EXPECT_TRUE (fifo.send (numbered (2, 8), 8));
    EXPECT_EQ (fifo.buffer[2], 1.0f);    // frame 1, channel 0
    EXPECT_EQ (fifo.buffer[3], 1001.0f); // frame 1, channel 1
}

TEST (AudioStreamFifoInterleavedTest, pointerFormHandsOutTheContiguousRunThenTheWrappedRest)
{
    tkf::AudioStreamFifoInterleaved fifo (2, 16);
    ASSERT_TRUE (fifo.send (numbered (2, 12), 12));
    juce::AudioBuffer<float> sink (2, 12);
    ASSERT_TRUE (fifo.receive (sink));
    ASSERT_TRUE (fifo.send (numbered (2, 10, 100.0f), 10)); // frames 12..15, then 0..5

    float* frames = nullptr;
    EXPECT_EQ (fifo.receive (&frames), 4);
    // Frame 12 of two channels starts at float 12 * 2 = 24.
    EXPECT_EQ (frames, fifo.buffer.get() + 24);
    EXPECT_EQ (frames[0], 100.0f);
    EXPECT_EQ (frames[1], 1100.0f);
    EXPECT_EQ (fifo.receive (&frames), 6) << "the previous run is released first";
    EXPECT_EQ (frames, fifo.buffer.get());
    // The first run took samples 0 to 3 of the block, so the second starts with sample 4: 100 + 4.
    EXPECT_EQ (frames[0], 104.0f);
    // Even a call that finds no frames releases the run before it, which is why nothing is left
    // ready.
    EXPECT_EQ (fifo.receive (&frames), 0);
    EXPECT_EQ (fifo.fifo.getNumReady(), 0);
}

TEST (AudioStreamFifoInterleavedTest, bufferFormReadsNothingWhenTooFewFramesOrChannels)
{
    tkf::AudioStreamFifoInterleaved fifo (3, 64);
    ASSERT_TRUE (fifo.send (numbered (3, 10), 10));
    juce::AudioBuffer<float> tooLong (3, 11);
    // It is the whole buffer or nothing: 11 frames are asked for and 10 are queued.
    EXPECT_FALSE (fifo.receive (tooLong));
    juce::AudioBuffer<float> tooFewChannels (2, 10);
    EXPECT_FALSE (fifo.receive (tooFewChannels));
    EXPECT_EQ (fifo.fifo.getNumReady(), 10);

    juce::AudioBuffer<float> wide (4, 10);
    // A new AudioBuffer is not initialised, so without this the silence expected in the surplus
    // channel 3 could not be checked.
    wide.clear();
    ASSERT_TRUE (fifo.receive (wide));
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ (wide.getSample (c, i), (float) (c * 1000 + i));
    EXPECT_EQ (wide.getSample (3, 5), 0.0f);
    EXPECT_EQ (fifo.fifo.getNumReady(), 0);
}
