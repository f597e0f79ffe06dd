/*
 * Runs the sample loader on real audio files, on fake ones with chosen properties and on files it
 * must refuse, then checks the reply and the log. A test writes a file into the temporary folder
 * and passes it to load, which builds a request, derives the reply from it and lets the loader
 * fill that in. Successful replies carry a WAV in memory, which is opened again to compare it with
 * the source. The fake format records the size of each read, so chunking and early stops can be
 * counted. The loader is created on first use, which matters where a test first has to change its
 * surroundings.
 */
#include "AnalyseProcess/SvAnalyseProcessFileLoader.h"

#include "FakeAudioFormat.h"
#include "RecordingLogger.h"
#include "RexFormat/FakeRexLibrary.h"
#include "SvTestHelpers.h"
#include "SvTestSwitch.h"

#include "Files/FifoGuard.h"

#include <cmath>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{
/** A reader over the WAV file a reply carries. */
std::unique_ptr<juce::AudioFormatReader> wavReaderFor (const SampleLoadedVO& reply)
{
    // The stream reads straight from reply.audio without a copy, so the reply must outlive the
    // returned reader.
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (
        wav.createReaderFor (new juce::MemoryInputStream (reply.audio, false), true));
}

/** Counts chunks and can ask to stop after a number of them. */
class CountingListener : public SvAnalyseProcessFileLoader::DecodeListener
{
public:
    // The count goes up once a chunk is decoded, so with stopAfterChunks at 1 the request to stop
    // first comes after one full chunk.
    void chunkDecoded() override { ++chunks; }
    bool shouldStopDecoding() override { return stopAfterChunks >= 0 && chunks >= stopAfterChunks; }

    std::atomic<int> chunks{0};
    // A negative value never asks to stop, and 0 asks from the very first question.
    int stopAfterChunks = -1;
};

class SvAnalyseProcessFileLoaderTest : public ::testing::Test
{
protected:
    /** Made on first use, so a test can put a REX library in place before it exists. */
    SvAnalyseProcessFileLoader& loader()
    {
        if (loaderInstance == nullptr)
        {
            loaderInstance = std::make_unique<SvAnalyseProcessFileLoader> (log);
            loaderInstance->registerFormatForTesting (std::make_unique<svtest::FakeAudioFormat> (reads));
        }
        return *loaderInstance;
    }

    /** Writes a file with one of JUCE's writers; the signal is a quiet ramp per channel. */
    juce::File writeAudio (const juce::String& name, juce::AudioFormat& format, double rate, int channels, int frames,
                           int bits, float nanAt = -1)
    {
        // The name may contain a folder, as in "test/kick.wav", so the parent is created before
        // the stream is opened.
        const auto file = temp.getChildFile (name);
        file.getParentDirectory().createDirectory();
        juce::AudioBuffer<float> audio (channels, frames);
        for (int channel = 0; channel < channels; ++channel)
            for (int i = 0; i < frames; ++i)
                audio.setSample (channel, i, (float) ((i % 200) - 100) / 256.0f * (channel % 2 == 0 ? 1.0f : -1.0f));
        // nanAt is a frame index in channel 0; a negative value leaves the ramp untouched.
        if (nanAt >= 0)
            audio.setSample (0, (int) nanAt, std::numeric_limits<float>::quiet_NaN());

        // The writer owns the stream and is destroyed when this function returns. That completes
        // the file before a caller can load it.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (file.createOutputStream().release(), rate, (unsigned int) channels, bits, {}, 0));
        EXPECT_NE (writer, nullptr);
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (audio, 0, frames);
        return file;
    }

    SampleLoadedVO load (const juce::File& file, SvAnalyseProcessFileLoader::DecodeListener* listener = nullptr)
    {
        SampleLoadRequestVO request;
        request.sampleFile = file;
        // The reply is derived from the request before loading, and loadSample then fills it in on
        // the calling thread, so it can be checked as soon as the call returns.
        auto reply = SampleLoadedVO::fromRequest (request);
        loader().loadSample (request, reply, listener);
        return reply;
    }

    juce::File fake (const juce::String& name, double rate, int channels, juce::int64 frames, int bits = 8,
                     bool failReads = false)
    {
        return svtest::FakeAudioFormat::write (temp.getChildFile (name), rate, channels, frames, bits, failReads);
    }

    svtest::TemporaryFolder temp;
    svtest::RecordingLogger log;
    svtest::FakeReadLog reads;
    // Declared last so that it is destroyed first: the loader and its fake format still use log
    // and reads.
    std::unique_ptr<SvAnalyseProcessFileLoader> loaderInstance;
};
} // namespace

TEST_F (SvAnalyseProcessFileLoaderTest, flacOf24BitsBecomesA24BitWavWithTheSameAudio)
{
    juce::FlacAudioFormat flac;
    const auto file = writeAudio ("tone.flac", flac, 48000, 2, 12345, 24);
    const auto reply = load (file);

    ASSERT_EQ (reply.loadState, SampleLoadState::kLoaded);
    EXPECT_EQ (reply.originalSampleFormat, "FLAC file");
    EXPECT_GT (reply.requestCompleteTime, 0);
    EXPECT_EQ (reply.modifiedDateOfLoadedFile, file.getLastModificationTime().toMilliseconds());

    const auto decoded = wavReaderFor (reply);
    ASSERT_NE (decoded, nullptr);
    EXPECT_EQ (decoded->bitsPerSample, 24u);
    EXPECT_EQ (decoded->numChannels, 2u);
    EXPECT_EQ (decoded->sampleRate, 48000.0);
    EXPECT_EQ (decoded->lengthInSamples, 12345);

    juce::AudioBuffer<float> samples (2, 12345);
    decoded->read (&samples, 0, 12345, 0, true, true);
    // Frame 250 is ramp step 50, so channel 0 holds -50/256. Frame 12344 is step 144, which gives
    // 44/256, and channel 1 has the opposite sign. Checking the very last frame also shows that
    // the end was not cut off.
    EXPECT_FLOAT_EQ (samples.getSample (0, 250), (float) (50 - 100) / 256.0f);
    EXPECT_FLOAT_EQ (samples.getSample (1, 12344), -(float) (12344 % 200 - 100) / 256.0f);
    EXPECT_TRUE (log.hasLineStartingWith ("debug: writing to memory complete: " + file.getFullPathName() + " size: "));
}

TEST_F (SvAnalyseProcessFileLoaderTest, mp3DecodesThroughJucesOwnDecoder)
{
    // Forty silent MPEG-1 layer III frames (128 kbit/s, 44.1 kHz, stereo), 417 bytes each.
    juce::MemoryOutputStream frames;
    for (int frame = 0; frame < 40; ++frame)
    {
        const unsigned char header[4] = {0xFF, 0xFB, 0x90, 0x00};
        frames.write (header, 4);
        // The four header bytes count towards the 417, so 413 zeros follow. A different length
        // would put the next header where a decoder stepping from frame to frame does not expect
        // it.
        frames.writeRepeatedByte (0, 417 - 4);
    }
    const auto file = temp.getChildFile ("quiet.mp3");
    file.replaceWithData (frames.getData(), frames.getDataSize());

    const auto reply = load (file);
    EXPECT_EQ (reply.loadState, SampleLoadState::kLoaded);
    EXPECT_EQ (reply.originalSampleFormat, "MP3 file");
    EXPECT_FALSE (reply.audio.isEmpty());
}

TEST_F (SvAnalyseProcessFileLoaderTest, floatWavHoldingOneNanIsBlacklistedWithoutAudio)
{
    juce::WavAudioFormat wav;
    // 32 bits makes JUCE write float samples; an integer format could not store the NaN. It sits
    // at frame 500 of 1000, so looking only at the ends of the audio would miss it.
    const auto file = writeAudio ("nan.wav", wav, 44100, 1, 1000, 32, 500);
    const auto reply = load (file);

    EXPECT_EQ (reply.loadState, SampleLoadState::kBlacklisted);
    EXPECT_TRUE (reply.audio.isEmpty());
    EXPECT_GT (reply.requestCompleteTime, 0);
    EXPECT_TRUE (log.hasLineStartingWith ("warn: Audio decode produced NaN/Inf values, blacklisting file: " +
                                          file.getFullPathName()));
}

TEST_F (SvAnalyseProcessFileLoaderTest, invalidValueScanFindsNanAndInfinityOnly)
{
    juce::AudioBuffer<float> buffer (3, 100);
    buffer.clear();
    // The largest finite values of either sign must still pass. They sit in the last sample of the
    // last channel and the first sample of another, and the infinity later takes the place of the
    // former, so a scan that stops one sample or channel short fails here.
    buffer.setSample (2, 99, std::numeric_limits<float>::max());
    buffer.setSample (1, 0, -std::numeric_limits<float>::max());
    EXPECT_FALSE (SvAnalyseProcessFileLoader::containsInvalidValues (buffer));
    buffer.setSample (2, 99, -std::numeric_limits<float>::infinity());
    EXPECT_TRUE (SvAnalyseProcessFileLoader::containsInvalidValues (buffer));
    // A buffer without channels or samples counts as valid.
    EXPECT_FALSE (SvAnalyseProcessFileLoader::containsInvalidValues (juce::AudioBuffer<float>()));
}

TEST_F (SvAnalyseProcessFileLoaderTest, fileNoFormatReadsIsUnreadableAndUnknown)
{
    const auto file = temp.getChildFile ("notes.xyz");
    file.replaceWithText ("not audio");
    const auto reply = load (file);

    EXPECT_EQ (reply.loadState, SampleLoadState::kUnreadable);
    EXPECT_EQ (reply.originalSampleFormat, "Unknown");
    EXPECT_GT (reply.requestCompleteTime, 0);
    EXPECT_TRUE (log.hasLineStartingWith ("debug: reading failed, could not work out sample type: "));
}

// A FIFO or a device named like a sound is refused unopened: its open or its reads would
// block the decode thread for ever.
TEST_F (SvAnalyseProcessFileLoaderTest, onlyRegularFilesAreOpened)
{
    const auto fifo = temp.getChildFile ("x.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    // The two block in different ways: opening a FIFO for reading waits for a writer, while
    // /dev/zero opens at once but its reads never reach an end.
    for (const auto& file : {fifo, juce::File ("/dev/zero")})
    {
        SCOPED_TRACE (file.getFullPathName().toStdString());
        log.clear();
        const auto loaded = svtest::callWithoutHangingOn (fifo, [&] { return load (file); });
        // Without a result there is no reply to look at, so the loop goes on to the other file.
        if (! loaded)
            continue;
        const auto& reply = *loaded;
        EXPECT_EQ (reply.loadState, SampleLoadState::kUnreadable);
        EXPECT_TRUE (reply.audio.isEmpty());
        EXPECT_TRUE (log.hasLineStartingWith ("warn: reading refused, not a regular file: " + file.getFullPathName()));
    }
}

TEST_F (SvAnalyseProcessFileLoaderTest, streamsBeyondTheLimitsAreRefusedBeforeDecoding)
{
    struct Case
    {
        const char* name;
        double rate;
        int channels;
        juce::int64 frames;
        SampleLoadState expected;
        const char* expectedLine;
    };
    // Each case is meant to trip one limit only. 13,230,000 frames at 44.1 kHz are exactly 300
    // seconds and pass; one more frame is too long. 33 channels of 14,400,000 frames also last
    // exactly 300 seconds, but make 475,200,000 samples, above the limit of 460,800,000. The 65
    // channels hold just 6,500 samples, so it is the channel count that refuses them. 100 frames
    // at 0.5 Hz last 200 seconds, so the length check alone would let them through.
    for (const auto& [name, rate, channels, frames, expected, expectedLine] :
         {Case{"5 minutes stereo", 44100, 2, 13230000, SampleLoadState::kLoaded, "debug: reading complete: "},
          Case{"one frame over", 44100, 2, 13230001, SampleLoadState::kTooLarge,
               "debug: reading failed, sample too long (>5 minutes): "},
          Case{"33 channels", 48000, 33, 14400000, SampleLoadState::kTooLarge,
               "debug: reading failed, sample too large: "},
          Case{"no channels", 48000, 0, 100, SampleLoadState::kUnreadable, "debug: reading failed, 0 channels: "},
          Case{"65 channels", 48000, 65, 100, SampleLoadState::kUnreadable, "debug: reading failed, 65 channels: "},
          Case{"rate below 1 Hz", 0.5, 1, 100, SampleLoadState::kUnreadable,
               "debug: reading failed, sample rate below 1 Hz: "},
          Case{"no frames", 44100, 1, 0, SampleLoadState::kUnreadable, "debug: reading failed, no audio in file: "}})
    {
        log.clear();
        // The case name becomes the file name, with its spaces replaced, so each case loads a file
        // of its own.
        const auto file = fake (juce::String (name).replaceCharacter (' ', '_') + ".fake", rate, channels, frames);
        const auto reply = load (file);
        EXPECT_EQ (reply.loadState, expected) << name;
        EXPECT_EQ (reply.originalSampleFormat, "Fake file") << name;
        EXPECT_TRUE (log.hasLineStartingWith (expectedLine + file.getFullPathName())) << name;
        if (expected != SampleLoadState::kLoaded)
        {
            // A stream refused for its properties keeps -1 as its completion time, unlike a file
            // no format can read, whose time is set.
            EXPECT_EQ (reply.requestCompleteTime, -1) << name;
            continue;
        }
        const auto decoded = wavReaderFor (reply);
        ASSERT_NE (decoded, nullptr) << name;
        EXPECT_EQ (decoded->lengthInSamples, frames) << name;
        EXPECT_EQ ((int) decoded->numChannels, channels) << name;
    }
}

TEST_F (SvAnalyseProcessFileLoaderTest, chunksAreFiveSecondsBetween65536And16777216Frames)
{
    struct Case
    {
        double rate;
        int chunk;
    };
    // Five seconds are 220,500 frames at 44.1 kHz, inside the range. At 8 kHz they are 40,000,
    // raised to 65,536, and at 4 MHz 20,000,000, cut to 16,777,216. Each file holds two full
    // chunks and 7 frames, so the last read must be the short remainder.
    for (auto [rate, chunk] : {Case{44100, 220500}, Case{8000, 65536}, Case{4000000, 16777216}})
    {
        // The read log belongs to the fixture and would otherwise still hold the reads of the
        // previous rate.
        reads.readSizes.clear();
        CountingListener listener;
        const auto reply = load (fake ("chunks.fake", rate, 1, 2 * (juce::int64) chunk + 7), &listener);
        EXPECT_EQ (reply.loadState, SampleLoadState::kLoaded) << rate;
        EXPECT_EQ (reads.readSizes, std::vector<int> ({chunk, chunk, 7})) << rate;
        EXPECT_EQ (listener.chunks, 3) << rate;
    }
}

TEST_F (SvAnalyseProcessFileLoaderTest, stopAfterTheFirstChunkReadsExactlyOnce)
{
    CountingListener listener;
    listener.stopAfterChunks = 1;
    // One minute at 44.1 kHz is 2,646,000 frames or 12 chunks, so a single read shows that the
    // loader asks between chunks and not just at the end.
    const auto reply = load (fake ("long.fake", 44100, 2, 44100 * 60), &listener);

    EXPECT_EQ (reply.loadState, SampleLoadState::kFailed);
    EXPECT_GT (reply.requestCompleteTime, 0);
    EXPECT_EQ (reads.readSizes.size(), 1u);
    EXPECT_EQ (listener.chunks, 1);
    EXPECT_TRUE (log.hasLineStartingWith ("debug: Cancellation requested during decode: exiting early for "));
}

TEST_F (SvAnalyseProcessFileLoaderTest, failedReadsAndUnwritableBitDepthsEndAsFailed)
{
    auto reply = load (fake ("broken.fake", 44100, 1, 1000, 8, true));
    EXPECT_EQ (reply.loadState, SampleLoadState::kFailed);
    EXPECT_TRUE (log.hasLineStartingWith ("debug: reading failed during audio decode: "));

    // The reads succeed here and the failure comes later: the WAV is written with the bit depth of
    // the source, and JUCE's WAV writer does not take 12 bits.
    reply = load (fake ("odd.fake", 44100, 1, 1000, 12));
    EXPECT_EQ (reply.loadState, SampleLoadState::kFailed);
    EXPECT_GT (reply.requestCompleteTime, 0);
    EXPECT_TRUE (reply.audio.isEmpty());
    EXPECT_TRUE (log.hasLineStartingWith ("debug: Could not write decoded audio as WAV (12 bit, 1 channels): "));
}

TEST_F (SvAnalyseProcessFileLoaderTest, hangTrapWaitsUntilCancelledWhenTheTestSwitchIsOn)
{
    const svtest::ScopedEnvironmentVariable testSwitch (Sv::testSwitchVariable, "1");
    juce::WavAudioFormat wav;
    const auto trap = writeAudio ("test/!!errorhang.wav", wav, 44100, 1, 100, 16);

    struct StopAfterAWhile : CountingListener
    {
        // Replaces the chunk rule, since no chunk is decoded while the trap waits. The first three
        // questions get no and the fourth gets yes, so asked ends at 4 if the loader stops asking
        // at once.
        bool shouldStopDecoding() override { return ++asked > 3; }
        int asked = 0;
    } listener;
    const auto reply = load (trap, &listener);

    EXPECT_EQ (reply.loadState, SampleLoadState::kFailed);
    EXPECT_GT (reply.requestCompleteTime, 0);
    EXPECT_EQ (listener.asked, 4);
    EXPECT_TRUE (log.hasLineStartingWith ("debug: Test error injection: hanging indefinitely for "));
    EXPECT_TRUE (log.hasLineStartingWith ("debug: Cancellation requested during test hang: exiting early for "));
}

TEST_F (SvAnalyseProcessFileLoaderTest, trapNamesDecodeNormallyWithoutTheSwitchOrOutsideATestFolder)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    const auto trap = writeAudio ("test/!!errorhang.wav", wav, 44100, 1, 100, 16);
    // This load has to come before the switch is set below, and it relies on the variable being
    // unset in the environment the tests run in.
    EXPECT_EQ (load (trap).loadState, SampleLoadState::kLoaded);

    const svtest::ScopedEnvironmentVariable testSwitch (Sv::testSwitchVariable, "1");
    // With the switch on, each of these three misses one other condition: the folder name, the
    // file extension or the trap name.
    EXPECT_EQ (load (writeAudio ("other/!!errorhang.wav", wav, 44100, 1, 100, 16)).loadState, SampleLoadState::kLoaded);
    EXPECT_EQ (load (writeAudio ("test/!!errorhang.aif", aiff, 44100, 1, 100, 16)).loadState, SampleLoadState::kLoaded);
    EXPECT_EQ (load (writeAudio ("test/kick.wav", wav, 44100, 1, 100, 16)).loadState, SampleLoadState::kLoaded);
}

TEST_F (SvAnalyseProcessFileLoaderTest, badHangTrapIgnoresTheListenerAndEndsWithTheThread)
{
    const svtest::ScopedEnvironmentVariable testSwitch (Sv::testSwitchVariable, "1");
    juce::WavAudioFormat wav;
    const auto trap = writeAudio ("test/!!errorbadhang.wav", wav, 44100, 1, 100, 16);

    CountingListener listener;
    listener.stopAfterChunks = 0; // asks to stop from the start; the trap does not listen
    SampleLoadedVO reply;
    juce::WaitableEvent done;

    // The trap ends when its thread is told to exit, so the load needs a juce::Thread that this
    // test can signal.
    struct DecodeThread : juce::Thread
    {
        DecodeThread (std::function<void()> job) : juce::Thread ("decode"), work (std::move (job)) {}
        void run() override { work(); }
        std::function<void()> work;
    } decoding (
        [&]
        {
            SampleLoadRequestVO request;
            request.sampleFile = trap;
            reply = SampleLoadedVO::fromRequest (request);
            // The loader is also created on the decode thread, by this first call, so the test
            // thread must leave the fixture's loader alone until that thread has ended.
            loader().loadSample (request, reply, &listener);
            done.signal();
        });
    decoding.startThread();

    // The wait is expected to time out. Only then is the thread told to exit, so the end of the
    // trap can be put down to that signal and not to the listener.
    EXPECT_FALSE (done.wait (300)) << "the bad hang does not listen";
    decoding.signalThreadShouldExit();
    EXPECT_TRUE (done.wait (3000));
    // The thread must be finished before reply is read, and before the locals its job captured by
    // reference go out of scope.
    decoding.stopThread (1000);
    EXPECT_EQ (reply.loadState, SampleLoadState::kFailed);
    EXPECT_TRUE (log.hasLineStartingWith ("debug: Test error injection: hanging indefinitely without break for "));
}

TEST_F (SvAnalyseProcessFileLoaderTest, rexLoopsDecodeThroughTheRexFormat)
{
    const auto bytes = svtest::FakeRexLibrary::makeFile ({});
    const auto file = temp.getChildFile ("loop.rx2");
    file.replaceWithData (bytes.getData(), bytes.getSize());
    {
        // This separate loader is made before the fake library is in place. The fixture's loader
        // must not exist yet either, which is why it is first used in the load below.
        SvAnalyseProcessFileLoader withoutRex (log);
        EXPECT_EQ (withoutRex.createReader (file), nullptr) << "the platform has no REX library";
    }

    // A local like this is destroyed before the fixture's members, so without the reset below the
    // loader would outlive the fake.
    svtest::ScopedFakeRexLibrary fakeRex;
    const auto reply = load (file);
    loaderInstance.reset(); // lets the REX library go while the fake is still in place

    ASSERT_EQ (reply.loadState, SampleLoadState::kLoaded);
    EXPECT_EQ (reply.originalSampleFormat, "REX");
    // The reply holds its own audio, so it can still be read after the loader is gone.
    const auto decoded = wavReaderFor (reply);
    ASSERT_NE (decoded, nullptr);
    EXPECT_EQ (decoded->lengthInSamples, 88200);
    EXPECT_TRUE (decoded->usesFloatingPointData);
    // Destroying the loader has to release the library exactly once.
    EXPECT_EQ (fakeRex->uninitCalls, 1);
}
