/*
 * Checks RexFile from raw bytes to rendered buffers. openFake builds a file in memory, RexFile
 * reads it and opens a library object on it, and generatePreview or generateSlices renders from
 * that object. The fake's known pattern gives the expected samples, and its counters show which
 * library calls were reached and whether the object was released. Bad input comes in at several
 * stages, from unreadable streams through odd info records to failing calls, and the tests then
 * expect false and a matching error text.
 */
#include "RexFormat/RexFile.h"

#include "FakeRexLibrary.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
/** A stream that claims to be larger than the library can take and counts what is read. */
class HugeStream : public juce::InputStream
{
public:
    // Widened before the 1 is added, as the sum of 2147483648 does not fit an int.
    juce::int64 getTotalLength() override { return (juce::int64) std::numeric_limits<juce::int32>::max() + 1; }
    bool isExhausted() override { return false; }
    int read (void*, int bytes) override
    {
        // Counts the bytes asked for, though none are delivered, so even an attempted read is
        // noticed.
        bytesRead += bytes;
        return 0;
    }
    juce::int64 getPosition() override { return 0; }
    bool setPosition (juce::int64) override { return true; }

    juce::int64 bytesRead = 0;
};

class RexFileTest : public ::testing::Test
{
protected:
    /** A REX file object over an in-memory fake file; the stream outlives it. */
    std::unique_ptr<RexFile> openFake (const svtest::FakeRexSpec& spec, int outputRate = 0)
    {
        // RexFile is given a raw pointer, so the vector holds the streams by unique_ptr: it may
        // grow without moving a stream that is in use.
        streams.push_back (std::make_unique<juce::MemoryInputStream> (svtest::FakeRexLibrary::makeFile (spec), true));
        return std::make_unique<RexFile> (streams.back().get(), outputRate);
    }

    // Has to come before format, whose construction starts the library and whose destruction stops
    // it.
    svtest::ScopedFakeRexLibrary fake;
    juce::SharedResourcePointer<RexFormat> format;
    std::vector<std::unique_ptr<juce::MemoryInputStream>> streams;
};
} // namespace

TEST_F (RexFileTest, fourQuarterNotesAt120BpmRender88200StereoFramesOfTheLoop)
{
    auto rex = openFake ({});
    juce::AudioBuffer<float> buffer;
    ASSERT_TRUE (rex->generatePreview (buffer)) << rex->getErrorMessage();

    EXPECT_EQ (buffer.getNumChannels(), 2);
    EXPECT_EQ (buffer.getNumSamples(), 88200);
    EXPECT_EQ (fake->lastPreviewTempo, 120000);
    EXPECT_EQ (fake->maxBatchFrames, 64);
    // These are both ends of the first batch, the start of the second and the very last frame,
    // which lies in a final batch of 8 (88200 = 1378 * 64 + 8).
    for (auto frame : {0, 63, 64, 88199})
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ (buffer.getSample (channel, frame), svtest::FakeRexLibrary::previewSample (channel, frame));

    EXPECT_EQ (rex->getOutputSampleRate(), 44100);
    EXPECT_EQ (rex->getNumChannels(), 2);
    EXPECT_EQ (rex->getBitDepth(), 16);
    EXPECT_EQ (rex->getTimeSignature(), "4/4");
    EXPECT_FLOAT_EQ (rex->getBpm(), 120.0f);
}

TEST_F (RexFileTest, previewTempoOutsideZeroToThousandFallsBackToTheFileTempo)
{
    struct Case
    {
        float bpm;
        int expectedTempo;
    };
    // Both ends are excluded: 0 and 1000 fall back to the file's 100 BPM, while 90.5 BPM reaches
    // the library as 90500 thousandths.
    for (auto [bpm, expectedTempo] :
         {Case{0.0f, 100000}, Case{-5.0f, 100000}, Case{1000.0f, 100000}, Case{120.0f, 120000}, Case{90.5f, 90500}})
    {
        svtest::FakeRexSpec spec;
        spec.tempo = 100000;
        auto rex = openFake (spec);
        juce::AudioBuffer<float> buffer;
        ASSERT_TRUE (rex->generatePreview (bpm, buffer)) << bpm;
        EXPECT_EQ (fake->lastPreviewTempo, expectedTempo) << bpm;
        // A quarter note of 15360 units lasts 60 / BPM seconds, which leaves 256 (15360 / 60) in
        // the divisor. The file tempo gives 105840 frames; 90.5 BPM gives about 116950.3, cut to
        // 116950.
        EXPECT_EQ (buffer.getNumSamples(), (int) (61440.0 * 44100000.0 / (expectedTempo * 256.0))) << bpm;
    }
}

TEST_F (RexFileTest, monoLoopFillsOneChannelAndPassesNoSecondOutput)
{
    svtest::FakeRexSpec spec;
    spec.channels = 1;
    auto rex = openFake (spec, 48000);
    // Starts with the wrong shape, so the test also shows that generatePreview resizes the buffer
    // it is given.
    juce::AudioBuffer<float> buffer (2, 10);
    ASSERT_TRUE (rex->generatePreview (buffer));

    EXPECT_EQ (buffer.getNumChannels(), 1);
    EXPECT_EQ (buffer.getNumSamples(), 96000);
    EXPECT_EQ (fake->lastOutputRate, 48000);
    EXPECT_FALSE (fake->sawSecondOutput);
    EXPECT_EQ (buffer.getSample (0, 95999), svtest::FakeRexLibrary::previewSample (0, 95999));
}

TEST_F (RexFileTest, corruptInfoRecordsAreRefusedBeforeAnythingIsAllocated)
{
    struct Case
    {
        const char* name;
        svtest::FakeRexSpec spec;
        const char* expectedStart;
    };
    svtest::FakeRexSpec zeroTempo, negativeTempo, tooLong, noChannels, threeChannels, negativeLength;
    zeroTempo.tempo = 0;
    negativeTempo.tempo = -120000;
    // The product is 12288000 units, and the 17640000 frames named below are 200 times 88200.
    tooLong.ppqLength = 61440 * 200; // 400 s at 120 BPM
    noChannels.channels = 0;
    threeChannels.channels = 3;
    negativeLength.ppqLength = -15360;

    for (const auto& [name, spec, expectedStart] :
         {Case{"tempo 0", zeroTempo, "REXSetPreviewTempo failed"},
          Case{"negative tempo", negativeTempo, "REXSetPreviewTempo failed"},
          Case{"over 5 minutes", tooLong, "REX preview refused: 17640000 frames at 44100 Hz"},
          Case{"no channels", noChannels, "REX preview refused: 0 channels"},
          Case{"three channels", threeChannels, "REX preview refused: 3 channels"},
          Case{"negative length", negativeLength, "REX preview refused: negative length"}})
    {
        auto rex = openFake (spec);
        juce::AudioBuffer<float> buffer;
        EXPECT_FALSE (rex->generatePreview (buffer)) << name;
        EXPECT_TRUE (rex->hasFailed()) << name;
        EXPECT_TRUE (rex->getErrorMessage().startsWith (expectedStart)) << name << ": " << rex->getErrorMessage();
        EXPECT_EQ (buffer.getNumSamples(), 0) << name;
        // The fake stores a tempo only after accepting it, so 0 shows that each of these records
        // was turned down before a preview tempo was set.
        EXPECT_EQ (fake->lastPreviewTempo, 0) << name;
    }
}

TEST_F (RexFileTest, libraryFailuresAreRecordedWithTheirTexts)
{
    struct Case
    {
        const char* call;
        REX::REXError code;
        juce::String expected;
    };
    // Failures while opening report the library's text for the code, while failures while
    // rendering name the failed call. Code 999 has no text, so its message is empty and hasFailed
    // cannot be derived from the message.
    for (const auto& [call, code, expected] :
         {Case{"create", REX::kREXError_FileCorrupt, RexFormat::errorToString (REX::kREXError_FileCorrupt)},
          Case{"create", (REX::REXError) 999, ""},
          Case{"setOutputSampleRate", REX::kREXImplError_InvalidSampleRate,
               RexFormat::errorToString (REX::kREXImplError_InvalidSampleRate)},
          Case{"getInfo", REX::kREXImplError_InvalidSize, RexFormat::errorToString (REX::kREXImplError_InvalidSize)},
          Case{"setPreviewTempo", REX::kREXImplError_InvalidTempo, "REXSetPreviewTempo failed"},
          Case{"startPreview", REX::kREXImplError_IsBeingPreviewed, "REXStartPreview failed"},
          Case{"renderPreviewBatch", REX::kREXError_Undefined, "REXRenderPreviewBatch failed"},
          Case{"stopPreview", REX::kREXError_Undefined, "REXStopPreview failed"}})
    {
        fake->failures = {{call, code}};
        // An explicit rate gives the setOutputSampleRate case a call to fail.
        auto rex = openFake ({}, 44100);
        juce::AudioBuffer<float> buffer;
        EXPECT_FALSE (rex->generatePreview (buffer)) << call;
        EXPECT_TRUE (rex->hasFailed()) << call;
        EXPECT_EQ (rex->getErrorMessage(), expected) << call;
    }
    EXPECT_EQ (fake->liveObjects, 0);
}

TEST_F (RexFileTest, failedBatchStopsThePreviewSoTheNextOneCanStart)
{
    auto rex = openFake ({});
    juce::AudioBuffer<float> buffer;
    // The fake leaves its preview running when a batch fails. If RexFile did not call stopPreview
    // then, the second generatePreview would get kREXImplError_IsBeingPreviewed from startPreview.
    fake->failures = {{"renderPreviewBatch", REX::kREXError_Undefined}};
    ASSERT_FALSE (rex->generatePreview (buffer));

    fake->failures.clear();
    EXPECT_TRUE (rex->generatePreview (buffer)) << rex->getErrorMessage();
    EXPECT_EQ (buffer.getNumSamples(), 88200);
}

TEST_F (RexFileTest, tempoTheLibraryRefusesFailsWithSetPreviewTempo)
{
    auto rex = openFake ({});
    juce::AudioBuffer<float> buffer;
    // 10 BPM lies between 0 and 1000, so there is no fallback to the file's tempo; in thousandths
    // it is 10000, below the fake's minimum of 20000.
    EXPECT_FALSE (rex->generatePreview (10.0f, buffer));
    EXPECT_EQ (rex->getErrorMessage(), "REXSetPreviewTempo failed");
}

TEST_F (RexFileTest, unreadableInputIsReportedWithoutCallingTheLibrary)
{
    svtest::TemporaryFolder temp;
    RexFile missing (temp.getChildFile ("missing.rx2"));
    EXPECT_FALSE (missing.readFile());
    EXPECT_EQ (missing.getErrorMessage(), "Unable to open: missing.rx2");

    juce::MemoryInputStream empty (nullptr, 0, false);
    RexFile fromEmpty (&empty);
    EXPECT_FALSE (fromEmpty.readStream());
    EXPECT_EQ (fromEmpty.getErrorMessage(), "REX file read error");

    RexFile noStream (static_cast<juce::InputStream*> (nullptr));
    EXPECT_FALSE (noStream.readStream());
    EXPECT_EQ (noStream.getErrorMessage(), "Unable to open input stream");

    HugeStream huge;
    RexFile fromHuge (&huge);
    EXPECT_FALSE (fromHuge.readStream());
    EXPECT_TRUE (fromHuge.getErrorMessage().startsWith ("REX file too large: 2147483648 bytes"));
    EXPECT_EQ (huge.bytesRead, 0);

    EXPECT_EQ (fake->createCalls, 0);
}

TEST_F (RexFileTest, fileOnDiskIsReadAndItsLibraryObjectReleased)
{
    svtest::TemporaryFolder temp;
    const auto file = temp.getChildFile ("loop.rx2");
    const auto bytes = svtest::FakeRexLibrary::makeFile ({});
    file.replaceWithData (bytes.getData(), bytes.getSize());
    {
        RexFile rex (file);
        juce::AudioBuffer<float> buffer;
        ASSERT_TRUE (rex.generatePreview (buffer)) << rex.getErrorMessage();
        // The object stays open after rendering and goes only with the RexFile.
        EXPECT_EQ (fake->liveObjects, 1);
    }
    EXPECT_EQ (fake->liveObjects, 0);
}

TEST_F (RexFileTest, slicesAreRenderedOneBufferEach)
{
    svtest::FakeRexSpec spec;
    // The empty slice in the middle still has to get a buffer of 0 frames, or the third slice
    // would land at the wrong index.
    spec.sliceLengths = {100, 0, 2500};
    auto rex = openFake (spec);
    juce::Array<juce::AudioBuffer<float>> slices;
    // A leftover entry that generateSlices has to clear; otherwise there would be four results.
    slices.add (juce::AudioBuffer<float> (1, 1));
    ASSERT_TRUE (rex->generateSlices (slices)) << rex->getErrorMessage();

    ASSERT_EQ (slices.size(), 3);
    for (int index = 0; index < 3; ++index)
    {
        EXPECT_EQ (slices[index].getNumChannels(), 2);
        EXPECT_EQ (slices[index].getNumSamples(), spec.sliceLengths[(size_t) index]);
    }
    EXPECT_EQ (slices[2].getSample (0, 2499), svtest::FakeRexLibrary::sliceSample (0, 2));
    EXPECT_EQ (slices[2].getSample (1, 0), svtest::FakeRexLibrary::sliceSample (1, 2));
}

TEST_F (RexFileTest, sliceEdgeCases)
{
    svtest::FakeRexSpec none;
    auto empty = openFake (none);
    juce::Array<juce::AudioBuffer<float>> slices;
    EXPECT_TRUE (empty->generateSlices (slices));
    EXPECT_TRUE (slices.isEmpty());

    svtest::FakeRexSpec three;
    three.sliceLengths = {10, 20, 30};
    fake->failures = {{"getSliceInfo", REX::kREXImplError_InvalidSlice}};
    // Slice 0 is made and slice 1 fails, which leaves one buffer.
    fake->failSliceIndex = 1;
    auto failing = openFake (three);
    EXPECT_FALSE (failing->generateSlices (slices));
    EXPECT_EQ (failing->getErrorMessage(), RexFormat::errorToString (REX::kREXImplError_InvalidSlice));
    EXPECT_EQ (slices.size(), 1) << "slices made before the failure stay";

    fake->failures.clear();
    svtest::FakeRexSpec hostile;
    // The fake passes the -5 on as the slice length without complaint, so the refusal has to come
    // from RexFile's own check.
    hostile.sliceLengths = {10, -5};
    auto negative = openFake (hostile);
    EXPECT_FALSE (negative->generateSlices (slices));
    EXPECT_TRUE (negative->getErrorMessage().startsWith ("REX slices refused: slice 1 of -5 frames"));
}
