/*
 * Drives RexAudioFormat mostly through an AudioFormatManager, with the fake library underneath.
 * The fixture writes fake files to a temporary folder, and the manager picks a format by extension
 * and hands back a reader over the rendered loop. The tests then compare lengths and samples with
 * the fake's pattern. Streams that flag their own deletion show who owns the input when opening
 * fails.
 */
#include "RexFormat/RexAudioFormat.h"

#include "FakeRexLibrary.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
/** A memory stream that tells when it is deleted. */
class TrackedStream : public juce::MemoryInputStream
{
public:
    TrackedStream (const juce::MemoryBlock& data, bool& deletedFlag)
        : juce::MemoryInputStream (data, true), deleted (deletedFlag)
    {
    }
    ~TrackedStream() override { deleted = true; }

private:
    bool& deleted;
};

class RexAudioFormatTest : public ::testing::Test
{
protected:
    RexAudioFormatTest()
    {
        manager.registerBasicFormats();
        // The manager owns the format it is given; false keeps it from becoming the default.
        manager.registerFormat (new RexAudioFormat(), false);
    }

    juce::File writeFake (const juce::String& name, const svtest::FakeRexSpec& spec = {})
    {
        const auto bytes = svtest::FakeRexLibrary::makeFile (spec);
        const auto file = temp.getChildFile (name);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }

    // Declared before library, so the fake is in place when RexFormat starts and is still there
    // when it shuts down; members are destroyed in reverse order.
    svtest::ScopedFakeRexLibrary fake;
    juce::SharedResourcePointer<RexFormat> library;
    svtest::TemporaryFolder temp;
    juce::AudioFormatManager manager;
};
} // namespace

TEST_F (RexAudioFormatTest, formatManagerReadsRx2AndRexFilesAsTheRenderedLoop)
{
    for (auto name : {"loop.rx2", "loop.REX"})
    {
        std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (writeFake (name)));
        ASSERT_NE (reader, nullptr) << name;
        EXPECT_EQ (reader->getFormatName(), "REX");
        EXPECT_EQ (reader->sampleRate, 44100.0);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->bitsPerSample, 32u);
        EXPECT_TRUE (reader->usesFloatingPointData);
        EXPECT_EQ (reader->lengthInSamples, 88200);
    }
}

TEST_F (RexAudioFormatTest, rcyAndRex2FilesAreNotOfferedToTheFormat)
{
    for (auto name : {"loop.rcy", "loop.rex2"})
        EXPECT_EQ (std::unique_ptr<juce::AudioFormatReader> (manager.createReaderFor (writeFake (name))), nullptr);
    // The fake counts each create attempt, so 0 means that the files were turned away before their
    // content reached the library.
    EXPECT_EQ (fake->createCalls, 0);
}

TEST_F (RexAudioFormatTest, readsPastTheEndGiveTheRestFollowedBySilence)
{
    std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (writeFake ("loop.rx2")));
    ASSERT_NE (reader, nullptr);

    juce::AudioBuffer<float> buffer (2, 100);
    // 5.0 lies outside the pattern, whose peak is 0.5, so a sample the reader failed to write
    // would show.
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 5.0f, 100);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (1), 5.0f, 100);
    // From frame 88150 only 50 of the 88200 are left: samples 0 to 49 come from the loop, 50 to 99
    // must be zeroed.
    ASSERT_TRUE (reader->read (&buffer, 0, 100, 88150, true, true));
    EXPECT_EQ (buffer.getSample (0, 0), svtest::FakeRexLibrary::previewSample (0, 88150));
    EXPECT_EQ (buffer.getSample (1, 49), svtest::FakeRexLibrary::previewSample (1, 88199));
    EXPECT_EQ (buffer.getSample (0, 50), 0.0f);
    EXPECT_EQ (buffer.getSample (1, 99), 0.0f);

    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 5.0f, 100);
    ASSERT_TRUE (reader->read (&buffer, 0, 100, 100000, true, true));
    EXPECT_EQ (buffer.getMagnitude (0, 0, 100), 0.0f);
}

TEST_F (RexAudioFormatTest, failedOpenDeletesTheStreamOnlyWhenAsked)
{
    RexAudioFormat format;
    const auto expectNoReader = [&format] (const svtest::FakeRexSpec& spec, const char* what)
    {
        for (auto deleteIfFails : {true, false})
        {
            bool deleted = false;
            auto* stream = new TrackedStream (svtest::FakeRexLibrary::makeFile (spec), deleted);
            EXPECT_EQ (format.createReaderFor (stream, deleteIfFails), nullptr) << what;
            EXPECT_EQ (deleted, deleteIfFails) << what;
            // With deleteIfFails false the stream is still the caller's, and this is the only
            // place that frees it.
            if (! deleted)
                delete stream;
        }
    };

    fake->failures = {{"create", REX::kREXError_FileCorrupt}};
    expectNoReader ({}, "corrupt file");
    fake->failures.clear();
    svtest::FakeRexSpec emptyLoop;
    emptyLoop.ppqLength = 0;
    expectNoReader (emptyLoop, "loop of no frames");
    // The empty loop is not refused by the fake's create, so this also covers an object that had
    // to be destroyed on the way out.
    EXPECT_EQ (fake->liveObjects, 0);
}

TEST_F (RexAudioFormatTest, rexFilesAreNeverWritten)
{
    RexAudioFormat format;
    juce::MemoryOutputStream out;
    EXPECT_EQ (format.createWriterFor (&out, 44100.0, 2, 32, {}, 0), nullptr);
    EXPECT_EQ (format.getPossibleBitDepths(), juce::Array<int> ({32}));
    EXPECT_TRUE (format.getPossibleSampleRates().contains (384000));
}
