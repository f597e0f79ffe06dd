/*
 * Feeds in-memory WAV data through the resampling reader and checks where reads start, what they
 * write and where they leave the position. Playback settings are applied first, then the stream is
 * opened, then moveTo and getNextAudioBlock are called in turn. Positions and lengths on the
 * reader count output samples, while the underlying source counts its own, and the ratio converts
 * between them. Other cases cover cancelled reads, the end of the sound, moves past the source and
 * bytes that cannot be opened.
 */
#include "Reading/ResamplingReader.h"

#include "../Features/AudioFileBytes.h"

#include <gtest/gtest.h>

using namespace SvAnalysis;
using namespace SvAnalysisTest;

namespace
{
/** Gives the tests a look at the source position a reposition chose. */
class ProbedReader : public ResamplingReader
{
public:
    using ResamplingReader::ResamplingReader;
    // Counted in source samples, unlike getReadPosition. Needs an opened stream, because
    // readerSource is dereferenced unchecked.
    juce::int64 sourcePosition() const { return readerSource->getNextReadPosition(); }
    void pretendLength (juce::int64 length) { totalLength = length; }
};

juce::AudioBuffer<float> makeRamp (int numSamples)
{
    juce::AudioBuffer<float> buffer (1, numSamples);
    // A steadily rising value makes a wrong read position show up as a wrong sample value.
    for (int i = 0; i < numSamples; ++i)
        buffer.setSample (0, i, (float) i / (float) numSamples);
    return buffer;
}

juce::Result open (ResamplingReader& reader, const juce::MemoryBlock& bytes, int channels = 1)
{
    reader.setPlayback (44100.0, 2048, channels);
    // The stream refers to the bytes without copying them, so the memory block has to outlive the
    // reader's use of it.
    return reader.openStream (std::make_unique<juce::MemoryInputStream> (bytes, false));
}
} // namespace

TEST (ResamplingReaderTest, lengthAndResamplerFollowTheSourceRate)
{
    struct Case
    {
        double rate;
        int frames;
        bool resampling;
        // In output samples: 22050 frames at ratio 0.5 become 44100.
        juce::int64 totalLength;
    };
    // 48000 / (48000 / 44100) falls just short of 44100 in double precision before the floor.
    const Case cases[] = {{44100, 44100, false, 44100}, {22050, 22050, true, 44100}, {48000, 48000, true, 44099}};
    for (const auto& c : cases)
    {
        const auto bytes = makeWav (makeSine (1, c.frames, c.rate, 440.0), c.rate);
        ResamplingReader reader;
        ASSERT_TRUE (open (reader, bytes).wasOk()) << c.rate;
        EXPECT_EQ (reader.isResampling(), c.resampling) << c.rate;
        EXPECT_EQ (reader.getTotalLength(), c.totalLength) << c.rate;
        EXPECT_DOUBLE_EQ (reader.getRatio(), c.rate / 44100.0) << c.rate;
    }
}

TEST (ResamplingReaderTest, aMovePreRollsAndLandsOnTheAskedSample)
{
    const auto bytes = makeWav (makeRamp (48000), 48000.0, 24);
    ProbedReader continuous, moved;
    ASSERT_TRUE (open (continuous, bytes).wasOk());
    ASSERT_TRUE (open (moved, bytes).wasOk());

    juce::AudioBuffer<float> whole (1, 2048), block (1, 1024);
    continuous.getNextAudioBlock ({&whole, 0, 2048}, {});

    // The first cancel check comes after the source was repositioned, before the pre-roll.
    juce::int64 preRollFrom = -1;
    // Keeps the position seen at the first check and ignores later ones; returning false lets the
    // read go on.
    const auto recordPreRollStart = [&]
    {
        if (preRollFrom < 0)
            preRollFrom = moved.sourcePosition();
        return false;
    };
    moved.moveTo (1024);
    moved.getNextAudioBlock ({&block, 0, 1024}, recordPreRollStart);
    // The pre-roll is 64 output samples, so a move to 1024 starts at 960, which is 960 * 48000 /
    // 44100 = 1044.9, rounded to source sample 1045.
    EXPECT_EQ (preRollFrom, std::llround (960 * moved.getRatio()));
    // The pre-roll does not count towards the position: 1024 + 1024 = 2048.
    EXPECT_EQ (moved.getReadPosition(), 2048);
    // The ramp rises by about 2.27e-5 per output sample, so landing 64 samples off would differ by
    // about 1.45e-3 and miss the tolerance.
    for (int i = 0; i < 1024; i += 97)
        EXPECT_NEAR (block.getSample (0, i), whole.getSample (0, 1024 + i), 1e-3f) << i;

    // A move near the start pre-rolls only what lies before it.
    preRollFrom = -1;
    moved.moveTo (10);
    moved.getNextAudioBlock ({&block, 0, 16}, recordPreRollStart);
    // 10 - 64 would be negative, so the start is held at 0.
    EXPECT_EQ (preRollFrom, 0);
}

TEST (ResamplingReaderTest, readsAtTheEndOrCancelledLeaveTheBufferAlone)
{
    const auto bytes = makeWav (makeSine (1, 48000, 48000.0, 440.0), 48000.0);
    ResamplingReader reader;
    ASSERT_TRUE (open (reader, bytes).wasOk());
    juce::AudioBuffer<float> buffer (1, 1024);

    // The fill value marks the buffer, so a read that cleared or wrote it would be noticed.
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.75f, 1024);
    reader.moveTo (reader.getTotalLength());
    reader.getNextAudioBlock ({&buffer, 0, 1024}, {});
    EXPECT_EQ (buffer.getSample (0, 500), 0.75f);

    reader.moveTo (4096);
    reader.getNextAudioBlock ({&buffer, 0, 1024}, [] { return true; });
    EXPECT_EQ (buffer.getSample (0, 500), 0.75f);
    // A cancelled read does not advance, so the same block can be asked for again.
    EXPECT_EQ (reader.getReadPosition(), 4096);
}

TEST (ResamplingReaderTest, theLastBlockIsPaddedWithSilence)
{
    const auto bytes = makeWav (makeSine (1, 44100, 44100.0, 441.0), 44100.0);
    ResamplingReader reader;
    ASSERT_TRUE (open (reader, bytes).wasOk());
    juce::AudioBuffer<float> buffer (1, 2048);
    // Only 1000 samples remain, so the other 1048 of the block must be zeroed, and the position
    // stops at the length instead of 43100 + 2048.
    reader.moveTo (44100 - 1000);
    reader.getNextAudioBlock ({&buffer, 0, 2048}, {});
    EXPECT_GT (buffer.getMagnitude (0, 0, 1000), 0.4f);
    EXPECT_EQ (buffer.getMagnitude (0, 1000, 1048), 0.0f);
    EXPECT_EQ (reader.getReadPosition(), 44100);
}

TEST (ResamplingReaderTest, anOutOfBoundsMoveWarnsOnceAndReadsClamped)
{
    std::vector<juce::String> warnings;
    CallbackAnalysisReporter reporter (
        {}, {}, [&] (const juce::String& message, const char*, int) { warnings.push_back (message); });
    const auto bytes = makeWav (makeSine (1, 4800, 48000.0, 440.0), 48000.0);
    ProbedReader reader (reporter);
    ASSERT_TRUE (open (reader, bytes).wasOk());
    // The real sound is only about 4410 output samples long. Raising the length lets a move to
    // 50000 get past the end-of-sound check and reach the source bounds check.
    reader.pretendLength (100000);

    juce::AudioBuffer<float> buffer (1, 512);
    reader.moveTo (50000);
    reader.getNextAudioBlock ({&buffer, 0, 512}, {});
    reader.getNextAudioBlock ({&buffer, 0, 512}, {});
    // The second read carries on without a move, so the bounds are not reported again. The
    // position still advances as asked: 50000 + 2 * 512 = 51024.
    ASSERT_EQ (warnings.size(), 1u);
    EXPECT_EQ (warnings[0], "ResamplingReader::getNextAudioBlock newReadPosition is outside bounds");
    EXPECT_EQ (reader.getReadPosition(), 51024);
}

TEST (ResamplingReaderTest, bytesNoFormatReadsFailAndOwnerFormatsComeLast)
{
    ResamplingReader reader (AnalysisReporter::silent(), addFakeRex);
    auto& manager = reader.getFormatManager();
    ASSERT_GT (manager.getNumKnownFormats(), 1);
    EXPECT_EQ (manager.getKnownFormat (manager.getNumKnownFormats() - 1)->getFormatName(), "REX");
    EXPECT_EQ (manager.getDefaultFormat()->getFormatName(), juce::WavAudioFormat().getFormatName());

    // The counter is static and shared between tests, so it is cleared before the attempt is
    // counted.
    FakeRexFormat::attempts = 0;
    const juce::MemoryBlock rex ("CAT REX2 not audio at all", 25);
    const auto result = open (reader, rex);
    EXPECT_EQ (result.getErrorMessage(), "couldn't open block");
    EXPECT_EQ (FakeRexFormat::attempts, 1);
    EXPECT_FALSE (reader.isPlayable());
}
