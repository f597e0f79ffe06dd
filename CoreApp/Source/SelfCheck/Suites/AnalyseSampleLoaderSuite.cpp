/*
 * Checks the analysis process's sample loader against files the suite writes itself. Each step
 * builds a new context with its own logger, loader and file helper, produces an audio file in the
 * work folder, lets the loader read it and compares the outcome with a plain read of the same
 * file. A listener counts the decoded chunks and can ask the loader to stop. The checks return the
 * empty text on success and a reason otherwise. The steps copy the work folder's path when they
 * are created, so set-up has to come first.
 */
#include "AnalyseSampleLoaderSuite.h"

#include "AnalyseProcess/SampleLoadRequestVO.h"
#include "Logging/SvDebugLogger.h"
#include "SelfCheck/CheckStep.h"

#include <cmath>
#include <cstring>

namespace
{
const char* const suiteName = "AnalyseSampleLoaderSuite";
// About 12.5 s at 44100 Hz. The full-load check expects three chunks of it, which holds as long as
// the loader's chunk at that rate is between 183756 and 275633 frames.
constexpr int testFrames = 551267;
constexpr double testRate = 44100.0;
constexpr int lowRateFrames = 163857;
constexpr double lowRate = 8000.0;

// Holds a factory rather than a format object, so that the struct can be copied into the steps
// that use it later.
struct TestFormat
{
    juce::String name;
    std::function<std::unique_ptr<juce::AudioFormat>()> makeFormat;
    int bitDepth;
};

template <typename Format> std::function<std::unique_ptr<juce::AudioFormat>()> factoryOf()
{
    return [] { return std::make_unique<Format>(); };
}

std::vector<TestFormat> formatsCoreCanWrite()
{
    // The name also goes into the file name and keeps the bit depths of one format apart. A lossy
    // format such as Ogg Vorbis fits in, because the checks compare two decodes of one file and
    // never the signal that was written.
    return {
        {"wav16", factoryOf<juce::WavAudioFormat>(), 16},      {"wav24", factoryOf<juce::WavAudioFormat>(), 24},
        {"wav32float", factoryOf<juce::WavAudioFormat>(), 32}, {"aiff16", factoryOf<juce::AiffAudioFormat>(), 16},
        {"aiff24", factoryOf<juce::AiffAudioFormat>(), 24},    {"flac16", factoryOf<juce::FlacAudioFormat>(), 16},
        {"flac24", factoryOf<juce::FlacAudioFormat>(), 24},    {"ogg", factoryOf<juce::OggVorbisAudioFormat>(), 16},
    };
}

const TestFormat& wav16()
{
    static const TestFormat format{"wav16", factoryOf<juce::WavAudioFormat>(), 16};
    return format;
}

/** Writes synthesised audio into the work folder and reads it back whole. */
class SampleFiles
{
public:
    explicit SampleFiles (juce::File folder) : workFolder (std::move (folder)) { formats.registerBasicFormats(); }

    /** An empty file value when the file could not be written. */
    juce::File write (const TestFormat& format, int channels, int frames, double sampleRate,
                      const juce::String& fileName = {})
    {
        auto audioFormat = format.makeFormat();
        // Gives wav16_2ch_44100.wav, for example; a given fileName replaces only the first part,
        // as in load_wav16_2ch_44100.wav.
        const auto name = (fileName.isNotEmpty() ? fileName : format.name) + "_" + juce::String (channels) + "ch_" +
                          juce::String ((int) sampleRate) + audioFormat->getFileExtensions()[0];
        const auto file = workFolder.getChildFile (name);
        // FileOutputStream continues at the end of an existing file, so a leftover would end up in
        // front of the new audio.
        [[maybe_unused]] const auto deleted = file.deleteFile();

        juce::AudioBuffer<float> signal (channels, frames);
        // The fixed seed, 1235 for mono and 1236 for stereo, gives the same noise on every run, so
        // a failure can be repeated.
        juce::Random random (channels + 1234);
        for (int c = 0; c < channels; ++c)
        {
            auto* samples = signal.getWritePointer (c);
            for (int j = 0; j < frames; ++j)
            {
                // Channel 0 gets 220 Hz and channel 1 gets 440 Hz, so swapped channels show up in
                // the comparison. The index is made a double before it is multiplied, which keeps
                // the product out of integer range limits.
                const auto tone =
                    (float) (std::sin ((double) j * (c + 1) * juce::MathConstants<double>::twoPi * 220.0 / sampleRate) *
                             0.4);
                // The noise adds at most 0.1 to a tone of at most 0.4, so the signal stays within
                // 0.5 and does not clip. It also keeps the signal from repeating, so a chunk put
                // in the wrong place is noticed.
                samples[j] = tone + (random.nextFloat() - 0.5f) * 0.2f;
            }
        }

        auto stream = std::make_unique<juce::FileOutputStream> (file, 16384);
        if (! stream->openedOk())
            return {};
        // The writer takes the stream over only when it is created. After a failure the unique_ptr
        // still owns the stream and deletes it, which is why the release waits until the null
        // check has passed.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            audioFormat->createWriterFor (stream.get(), sampleRate, (unsigned int) channels, format.bitDepth, {}, 0));
        if (writer == nullptr)
            return {};
        stream.release(); // the writer owns it now
        if (! writer->writeFromAudioSampleBuffer (signal, 0, frames))
            return {};
        // Destroying the writer completes the header and flushes the stream; a reader opened
        // before that could find an unfinished file.
        writer.reset();
        return file;
    }

    bool readWhole (const juce::File& file, juce::AudioBuffer<float>& buffer)
    {
        const auto reader = createReader (file);
        if (reader == nullptr)
            return false;
        // The reader's 64-bit length is narrowed to int, which is enough for the short files
        // written here.
        buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        return reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    }

    std::unique_ptr<juce::AudioFormatReader> createReader (const juce::File& file)
    {
        // Null when the file cannot be opened or no registered format recognises it, so callers
        // test the result.
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
    }

private:
    juce::AudioFormatManager formats;
    const juce::File workFolder;
};

/** Empty when the two buffers hold the same bits. */
juce::String compare (const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual)
{
    if (expected.getNumChannels() != actual.getNumChannels() || expected.getNumSamples() != actual.getNumSamples())
        return "sizes differ: " + juce::String (expected.getNumChannels()) + "x" +
               juce::String (expected.getNumSamples()) + " against " + juce::String (actual.getNumChannels()) + "x" +
               juce::String (actual.getNumSamples());
    for (int c = 0; c < expected.getNumChannels(); ++c)
    {
        const auto* a = expected.getReadPointer (c);
        const auto* b = actual.getReadPointer (c);
        for (int i = 0; i < expected.getNumSamples(); ++i)
            if (std::memcmp (a + i, b + i, sizeof (float)) != 0)
                return "channel " + juce::String (c) + " differs at sample " + juce::String (i);
    }
    return {};
}

// Counts the chunks it is told about and asks for a stop once the count reaches stopAt. The
// default of -1 never stops, 0 asks for it before any chunk, and 1 after the first.
class CountingListener : public SvAnalyseProcessFileLoader::DecodeListener
{
public:
    explicit CountingListener (int stopAtChunk = -1) : stopAt (stopAtChunk) {}

    void chunkDecoded() override { ++count; }
    bool shouldStopDecoding() override { return stopAt >= 0 && count >= stopAt; }

    int count = 0;
    const int stopAt;
};

int expectedChunks (juce::int64 length, double sampleRate)
{
    const auto chunk = (juce::int64) SvAnalyseProcessFileLoader::chunkFramesFor (sampleRate);
    // Division rounded up, so a partial last chunk counts. With chunks of 4 frames, 10 frames give
    // (10 + 3) / 4 = 3, 8 frames give 2 and 0 frames give 0.
    return (int) ((length + chunk - 1) / chunk);
}

juce::String describeState (SampleLoadState state)
{
    // The numeric value of the enum, so a failure text shows a number next to the name of the
    // expected state.
    return juce::String ((int) state);
}

class RealLoader : public AnalyseSampleLoaderSuite::Loader
{
public:
    explicit RealLoader (SvLogger& logger) : loader (logger) {}

    ReadResult readInChunks (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& buffer,
                             DecodeListener* listener) override
    {
        return loader.readInChunks (reader, buffer, listener);
    }
    void loadSample (const SampleLoadRequestVO& request, SampleLoadedVO& reply, DecodeListener* listener) override
    {
        loader.loadSample (request, reply, listener);
    }

private:
    SvAnalyseProcessFileLoader loader;
};

/** Each check's own logger and loader. */
struct CheckContext
{
    explicit CheckContext (const AnalyseSampleLoaderSuite::LoaderFactory& makeLoader, const juce::File& folder)
        : loader (makeLoader (logger)), files (folder)
    {
    }

    // Declared before the loader on purpose: the constructor hands this logger to the factory, and
    // since members are destroyed in reverse, the loader is gone before the logger it was given.
    SvDebugLogger logger{suiteName, false};
    std::unique_ptr<AnalyseSampleLoaderSuite::Loader> loader;
    SampleFiles files;
};

/** One read of the whole file, then a new reader read in chunks through the loader; empty
    text when both reads worked. expectedChunkCount is for the reader's length and rate. */
juce::String readWholeAndInChunks (CheckContext& context, const juce::File& file, CountingListener* listener,
                                   juce::AudioBuffer<float>& whole, juce::AudioBuffer<float>& chunked,
                                   int& expectedChunkCount)
{
    if (! context.files.readWhole (file, whole))
        return "one read of the whole file failed";
    // A second reader keeps the chunked read independent of any position or decoder state the
    // first read left behind.
    const auto reader = context.files.createReader (file);
    if (reader == nullptr)
        return "one read of the whole file failed";
    chunked.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    // setSize does not promise cleared memory. With zeros in place, samples the chunked read never
    // wrote show up as differences instead of as leftover data.
    chunked.clear();
    if (context.loader->readInChunks (*reader, chunked, listener) != SvAnalyseProcessFileLoader::ReadResult::kComplete)
        return "the chunked read did not complete";
    // Set only when both reads worked; after a failure the caller's value is unchanged.
    expectedChunkCount = expectedChunks (reader->lengthInSamples, reader->sampleRate);
    return {};
}

// Two things have to hold: the listener heard of as many chunks as the length calls for, and the
// chunked samples equal those of the single read. The count is tested first, since equal samples
// alone would not show that the read was split at all.
juce::String chunkedReadMatchesOneRead (CheckContext& context, const TestFormat& format, int channels)
{
    const auto file = context.files.write (format, channels, testFrames, testRate);
    if (file == juce::File())
        return "could not write the " + format.name + " file";
    juce::AudioBuffer<float> whole, chunked;
    CountingListener listener;
    int expected = 0;
    if (const auto failure = readWholeAndInChunks (context, file, &listener, whole, chunked, expected);
        failure.isNotEmpty())
        return failure;
    if (listener.count != expected)
        return "expected " + juce::String (expected) + " chunks, was told about " + juce::String (listener.count);

    const auto result = compare (whole, chunked);
    // A check that returns earlier leaves its file behind, and teardown removes it with the work
    // folder.
    [[maybe_unused]] const auto deleted = file.deleteFile();
    return result;
}

// About 20.5 s of audio at 8000 Hz, read without a listener, so the loader has to cope with a null
// one as well.
juce::String lowRateReadsInMinimumChunks (CheckContext& context)
{
    const auto file = context.files.write (wav16(), 2, lowRateFrames, lowRate);
    juce::AudioBuffer<float> whole, chunked;
    int expected = 0;
    if (const auto failure = readWholeAndInChunks (context, file, nullptr, whole, chunked, expected);
        failure.isNotEmpty())
        return failure;
    const auto result = compare (whole, chunked);
    [[maybe_unused]] const auto deleted = file.deleteFile();
    return result;
}

juce::String fullLoadReportsEveryChunk (CheckContext& context)
{
    // The separate name keeps this file apart from the one the stereo wav16 check writes.
    const auto file = context.files.write (wav16(), 2, testFrames, testRate, "load_wav16");
    SampleLoadRequestVO request{file, juce::Time::currentTimeMillis()};
    auto reply = SampleLoadedVO::fromRequest (request);
    CountingListener listener;
    context.loader->loadSample (request, reply, &listener);

    if (reply.loadState != SampleLoadState::kLoaded)
        return "load state " + describeState (reply.loadState) + ", expected kLoaded";
    // A fixed 3 rather than a computed count, so a change of the loader's chunk size shows up
    // here, while the checks based on expectedChunks would follow it.
    if (listener.count != 3)
        return "expected " + juce::String (3) + " chunks, was told about " + juce::String (listener.count);
    juce::AudioBuffer<float> whole;
    if (! context.files.readWhole (file, whole))
        return "one read of the whole file failed";

    juce::WavAudioFormat wav;
    // The stream reads reply.audio in place without copying it, so the reply has to outlive this
    // reader. The true makes the format delete the stream when it cannot make a reader, so the
    // bare new does not leak.
    std::unique_ptr<juce::AudioFormatReader> sentBack (
        wav.createReaderFor (new juce::MemoryInputStream (reply.audio, false), true));
    if (sentBack == nullptr)
        return "the WAV sent back could not be read";
    juce::AudioBuffer<float> decoded ((int) sentBack->numChannels, (int) sentBack->lengthInSamples);
    sentBack->read (&decoded, 0, (int) sentBack->lengthInSamples, 0, true, true);

    // The source is decoded afresh and compared with the WAV that was sent back, so the loader's
    // own decoding and its encoding of the reply are both covered.
    const auto result = compare (whole, decoded);
    [[maybe_unused]] const auto deleted = file.deleteFile();
    return result;
}

// A stopped load must end as failed, send back no audio and decode exactly stopAt chunks. With
// stopAt 1 the listener hears of one chunk of the three, and a count of 2 would mean the request
// to stop was looked at too late.
juce::String stoppedLoadFails (CheckContext& context, int stopAt)
{
    const auto file = context.files.write (wav16(), 2, testFrames, testRate, "stop_wav16");
    SampleLoadRequestVO request{file, juce::Time::currentTimeMillis()};
    auto reply = SampleLoadedVO::fromRequest (request);
    CountingListener listener (stopAt);
    context.loader->loadSample (request, reply, &listener);
    // The load has returned and the checks below need only the reply and the listener, so the file
    // can go before any of them returns early.
    [[maybe_unused]] const auto deleted = file.deleteFile();

    if (reply.loadState != SampleLoadState::kFailed)
        return "load state " + describeState (reply.loadState) + ", expected kFailed";
    if (reply.audio.getSize() > 0)
        return "a stopped load sent back " + juce::String ((juce::int64) reply.audio.getSize()) + " bytes";
    if (listener.count != stopAt)
        return "decoded " + juce::String (listener.count) + " chunks after being asked to stop at " +
               juce::String (stopAt);
    return {};
}

/** An ID3v2 tag of 911 zero bytes, 417 zero bytes of padding, then 200 silent MPEG-1 Layer III
    frames (128 kbit/s, 44.1 kHz, stereo): content detection finds no frame at the start. */
juce::MemoryBlock zeroPaddedMp3()
{
    juce::MemoryOutputStream out (256);
    // ID3v2 stores its tag size with seven bits to a byte, so the last two bytes give 7 * 128 + 15
    // = 911. The ten header bytes are not part of that size.
    const juce::uint8 header[] = {'I', 'D', '3', 3, 0, 0, 0, 0, 7, 15};
    out.write (header, sizeof (header));
    // The padding lies outside the size the tag declares: a reader that skips the tag lands on
    // zeros at offset 921, and the first frame starts at 921 + 417 = 1338.
    out.writeRepeatedByte (0, 911 + 417);
    const juce::uint8 frameHeader[] = {0xFF, 0xFB, 0x90, 0x00};
    for (int frame = 0; frame < 200; ++frame)
    {
        out.write (frameHeader, sizeof (frameHeader));
        // A frame at this rate takes 144 * 128000 / 44100 = 417 bytes, rounded down, so 413 follow
        // the four header bytes. Any other number would put the next frame header where a decoder
        // does not look for it.
        out.writeRepeatedByte (0, 413);
    }
    return out.getMemoryBlock();
}

// Tests only that the load succeeds; the decoded samples are not looked at.
juce::String zeroPaddedMp3Loads (CheckContext& context, const juce::File& workFolder)
{
    const auto file = workFolder.getChildFile ("zero_padded.mp3");
    const auto bytes = zeroPaddedMp3();
    if (! file.replaceWithData (bytes.getData(), bytes.getSize()))
        return "couldn't write the test MP3";
    SampleLoadRequestVO request{file, juce::Time::currentTimeMillis()};
    auto reply = SampleLoadedVO::fromRequest (request);
    context.loader->loadSample (request, reply, nullptr);
    [[maybe_unused]] const auto deleted = file.deleteFile();
    if (reply.loadState != SampleLoadState::kLoaded)
        return "load state " + describeState (reply.loadState) + ", expected kLoaded";
    return {};
}
} // namespace

AnalyseSampleLoaderSuite::AnalyseSampleLoaderSuite()
    : AnalyseSampleLoaderSuite ([] (SvLogger& logger) { return std::make_unique<RealLoader> (logger); })
{
}

AnalyseSampleLoaderSuite::AnalyseSampleLoaderSuite (LoaderFactory factory) : makeLoader (std::move (factory)) {}

AnalyseSampleLoaderSuite::~AnalyseSampleLoaderSuite()
{
    // After a normal teardown the folder value is already empty, so this second call deletes
    // nothing.
    tearDownFixture();
}

void AnalyseSampleLoaderSuite::setUpFixture()
{
    // Eight random hex digits keep runs that overlap in the shared temporary folder apart. If the
    // folder cannot be created, the checks fail when they write their files.
    workFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("sv_analyse_sample_loader_suite_" + juce::Uuid().toString().substring (0, 8));
    [[maybe_unused]] const auto created = workFolder.createDirectory();
}

void AnalyseSampleLoaderSuite::tearDownFixture()
{
    // Only a folder this suite made: a regular file in its place is someone else's.
    if (workFolder.isDirectory())
        workFolder.deleteRecursively();
    // Forgetting the path keeps a later teardown from deleting whatever has since appeared under
    // that name.
    workFolder = juce::File();
}

TestSuite::Steps AnalyseSampleLoaderSuite::createSteps()
{
    Steps steps;
    // The steps get copies of the folder and the factory and do not refer back to the suite. Built
    // before set-up, they would therefore keep an empty path for good.
    const auto folder = workFolder;
    const auto factory = makeLoader;
    const auto addCheck = [&] (const juce::String& stepName, std::function<juce::String (CheckContext&)> check)
    {
        // The step runs long after this function has returned, so its lambda captures by value;
        // the outer lambda may use references because it is called only in here. Building the
        // context inside the step means no logger, loader or helper is shared between checks.
        steps.push_back (std::make_unique<CheckStep> (stepName,
                                                      [factory, folder, check]
                                                      {
                                                          CheckContext context (factory, folder);
                                                          return check (context);
                                                      }));
    };

    // Eight formats in mono and stereo make 16 steps. The format is copied into each check because
    // the list itself ends with the loop.
    for (const auto& format : formatsCoreCanWrite())
        for (const int channels : {1, 2})
            addCheck ("chunked read matches one read: " + format.name + (channels == 1 ? " mono" : " stereo"),
                      [format, channels] (CheckContext& context)
                      { return chunkedReadMatchesOneRead (context, format, channels); });
    addCheck ("a low sample rate still reads in chunks of the minimum size", lowRateReadsInMinimumChunks);
    addCheck ("a full load reports every chunk and sends back the same samples", fullLoadReportsEveryChunk);
    // The two stop positions differ in what has been decoded by then: nothing at 0, and one
    // finished chunk at 1 that must not reach the reply.
    addCheck ("a load stopped before the first chunk fails",
              [] (CheckContext& context) { return stoppedLoadFails (context, 0); });
    addCheck ("a load stopped between chunks fails",
              [] (CheckContext& context) { return stoppedLoadFails (context, 1); });
    addCheck ("an MP3 with zeros after its ID3 tag still loads",
              [folder] (CheckContext& context) { return zeroPaddedMp3Loads (context, folder); });
    return steps;
}
