/*
 * Decodes one audio file to float samples and re-encodes it as a WAV file in memory. loadSample
 * drives the steps in a fixed order: pick a reader, check the limits, reserve memory, read in
 * chunks, look for invalid values, write the WAV. Each step that fails sets a state in the reply
 * and ends the work, so the caller learns the outcome from the reply alone. The optional listener
 * can cancel the decode, hold it until memory is free and follow its progress.
 */
#include "SvAnalyseProcessFileLoader.h"

#include "Files/SvRegularFile.h"
#include "Files/SvFileStatus.h"
#include "RexFormat/RexAudioFormat.h"
#include "RexFormat/RexFormat.h"
#include "SvDecodeLimits.h"
#include "Logging/SvLogger.h"
#include "SvTestSwitch.h"

namespace
{
constexpr int minChunkFrames = 65536;
constexpr double maxChunkFrames = 16777216.0;
constexpr double chunkSeconds = 5.0;
constexpr int wavHeaderAllowance = 4096;
// The WAV writer interleaves each write into a scratch block of the write's size; written
// whole, a float file would need a third copy of the audio.
constexpr int wavWriteBlockFrames = 65536;

bool shouldStop (SvAnalyseProcessFileLoader::DecodeListener* listener)
{
    // Works without a listener as well: the exit flag of the running thread is then the only stop
    // signal.
    return juce::Thread::currentThreadShouldExit() || (listener != nullptr && listener->shouldStopDecoding());
}

bool writeInBlocks (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& buffer)
{
    // A buffer of 150,000 frames goes out as 65,536, 65,536 and 18,928 frames.
    for (int start = 0; start < buffer.getNumSamples(); start += wavWriteBlockFrames)
        if (! writer.writeFromAudioSampleBuffer (buffer, start,
                                                 juce::jmin (wavWriteBlockFrames, buffer.getNumSamples() - start)))
            return false;
    return true;
}

// Stamps the completion time along with the state. Refusals in isWithinLimits bypass this on
// purpose and keep the time as it was.
void finish (SampleLoadedVO& reply, SampleLoadState state)
{
    reply.loadState = state;
    reply.requestCompleteTime = juce::Time::currentTimeMillis();
}
} // namespace

SvAnalyseProcessFileLoader::SvAnalyseProcessFileLoader (SvLogger& loggerToUse) : logger (loggerToUse)
{
    formatManager.registerBasicFormats();
    // The manager takes ownership of the format; false means it does not become the default one.
    formatManager.registerFormat (new RexAudioFormat(), false);
}

SvAnalyseProcessFileLoader::~SvAnalyseProcessFileLoader() = default;

void SvAnalyseProcessFileLoader::registerFormatForTesting (std::unique_ptr<juce::AudioFormat> format)
{
    formatManager.registerFormat (format.release(), false);
}

std::unique_ptr<juce::AudioFormatReader> SvAnalyseProcessFileLoader::createReader (const juce::File& file)
{
    // As the format manager picks formats by the file's extension, but every stream is opened
    // only on a regular file: a FIFO or a device named like a sound would block the decoder.
    std::unique_ptr<juce::AudioFormatReader> reader;
    // The first format that yields a reader wins. Every attempt opens a new stream, because
    // createReaderFor is told to delete the stream it was given when it fails.
    for (int i = 0; i < formatManager.getNumKnownFormats() && reader == nullptr; ++i)
        if (auto* format = formatManager.getKnownFormat (i); format->canHandleFile (file))
            if (auto stream = Sv::openRegularFileForReading (file))
                reader.reset (format->createReaderFor (stream.release(), true));
    // Reached only when no registered format could read the file; this MP3 format is kept outside
    // the manager and tried last.
    if (reader == nullptr && file.hasFileExtension (".mp3"))
        if (auto stream = Sv::openRegularFileForReading (file))
        {
            reader.reset (mp3Format.createReaderFor (stream.release(), true));
            if (reader != nullptr)
                logger.debug ("read as MP3 once told the file type: " + file.getFullPathName());
        }
    return reader;
}

void SvAnalyseProcessFileLoader::loadSample (const SampleLoadRequestVO& request, SampleLoadedVO& reply,
                                             DecodeListener* listener)
{
    const auto& file = request.sampleFile;
    const auto path = file.getFullPathName();
    logger.debug ("Received sample load request: " + path);
    const auto status = Sv::FileStatus::of (file);
    // Taken before decoding, so if the file is changed meanwhile the reply still carries the
    // earlier time.
    reply.modifiedDateOfLoadedFile = status.modifiedMs;

    if (handleTestTrap (file, reply, listener))
        return;

    // A path that does not exist passes this test and ends as kUnreadable further down, when no
    // reader can be made for it.
    if (status.exists && ! status.isRegularFile)
    {
        logger.warn ("reading refused, not a regular file: " + path);
        finish (reply, SampleLoadState::kUnreadable);
        return;
    }

    const auto reader = createReader (file);
    if (reader == nullptr)
    {
        logger.debug ("reading failed, could not work out sample type: " + path);
        finish (reply, SampleLoadState::kUnreadable);
        return;
    }
    // Set before the limits are checked, so a refused file still reports its format.
    reply.originalSampleFormat = reader->getFormatName();

    // Must come before the memory estimate and the buffer: it rules out empty files and odd
    // channel counts, and keeps the length small enough for the cast to int below.
    if (! isWithinLimits (*reader, reply, path))
        return;

    const auto memory = decodeMemoryFor ((int) reader->numChannels, reader->lengthInSamples, reader->bitsPerSample);
    // The reservation must precede the allocation. The call may wait for memory, and false means
    // the decode was cancelled meanwhile.
    if (listener != nullptr && ! listener->reserveDecodeMemory (memory))
    {
        logger.debug ("Cancellation requested while waiting for decode memory: exiting early for " + path);
        finish (reply, SampleLoadState::kFailed);
        return;
    }

    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    logger.debug ("reading sample: " + path);

    switch (readInChunks (*reader, buffer, listener))
    {
    case ReadResult::kStopped:
        logger.debug ("Cancellation requested during decode: exiting early for " + path);
        finish (reply, SampleLoadState::kFailed);
        return;
    case ReadResult::kReadFailed:
        logger.debug ("reading failed during audio decode: " + path);
        finish (reply, SampleLoadState::kFailed);
        return;
    case ReadResult::kComplete:
        logger.debug ("reading complete: " + path);
        break;
    }

    // Checked before writing, since conversion to an integer WAV could hide such values from
    // whoever reads the result.
    if (containsInvalidValues (buffer))
    {
        logger.warn ("Audio decode produced NaN/Inf values, blacklisting file: " + path);
        finish (reply, SampleLoadState::kBlacklisted);
        return;
    }

    // writeWav changes the state only on failure, so success has to be recorded before it is
    // called.
    reply.loadState = SampleLoadState::kLoaded;
    if (shouldStop (listener))
    {
        logger.debug ("Cancellation requested before writing: exiting early for " + path);
        finish (reply, SampleLoadState::kFailed);
        return;
    }
    writeWav (*reader, buffer, reply, path);
}

bool SvAnalyseProcessFileLoader::handleTestTrap (const juce::File& file, SampleLoadedVO& reply,
                                                 DecodeListener* listener)
{
    // The traps let the test suites produce hung decodes on purpose. They stay disarmed
    // unless the test switch is on, so a user's own "test" folder decodes normally.
    const auto name = file.getFileName();
    // All three conditions must hold: the switch, a parent folder named "test" and a lower-case
    // ".wav" ending. False sends the file on to normal decoding.
    if (! Sv::isTestSwitchOn() || file.getParentDirectory().getFileName() != "test" || ! name.endsWith (".wav"))
        return false;

    const auto path = file.getFullPathName();
    if (name.startsWith ("!!errorhang"))
    {
        logger.debug ("Test error injection: hanging indefinitely for " + path);
        // This hang ends within about 100 ms of a cancel from the listener or a thread exit
        // request.
        while (! shouldStop (listener))
            juce::Thread::sleep (100);
        logger.debug ("Cancellation requested during test hang: exiting early for " + path);
    }
    else if (name.startsWith ("!!errorbadhang"))
    {
        logger.debug ("Test error injection: hanging indefinitely without break for " + path);
        // The listener is ignored here, so only a request for the thread to exit ends the wait.
        while (! juce::Thread::currentThreadShouldExit())
            juce::Thread::sleep (1000);
    }
    else
    {
        return false;
    }
    finish (reply, SampleLoadState::kFailed);
    return true;
}

bool SvAnalyseProcessFileLoader::isWithinLimits (const juce::AudioFormatReader& reader, SampleLoadedVO& reply,
                                                 const juce::String& path)
{
    // Refusals leave the completion time at -1: the file was never decoded.
    const auto refuse = [&] (const juce::String& line, SampleLoadState state)
    {
        logger.debug (line + path);
        reply.loadState = state;
        return false;
    };
    const auto channels = (int) reader.numChannels;
    const auto frames = reader.lengthInSamples;

    // Written as a negation so that a NaN rate is refused too; "sampleRate < 1.0" would let it
    // through.
    if (! (reader.sampleRate >= 1.0))
        return refuse ("reading failed, sample rate below 1 Hz: ", SampleLoadState::kUnreadable);
    if (frames <= 0)
        return refuse ("reading failed, no audio in file: ", SampleLoadState::kUnreadable);
    if (channels < 1 || channels > 64)
        return refuse ("reading failed, " + juce::String (channels) + " channels: ", SampleLoadState::kUnreadable);
    // The checks above guarantee a positive length and a rate of at least 1 Hz for the duration
    // test.
    if (Sv::exceedsDecodeDuration (frames, reader.sampleRate))
        return refuse ("reading failed, sample too long (>5 minutes): ", SampleLoadState::kTooLarge);
    if (Sv::exceedsDecodeSamples (frames, channels))
        return refuse ("reading failed, sample too large: ", SampleLoadState::kTooLarge);
    return true;
}

juce::uint64 SvAnalyseProcessFileLoader::decodeMemoryFor (int channels, juce::int64 frames,
                                                         unsigned int bitsPerSample)
{
    // Counts the float buffer and the WAV together, as both exist during writing. One second of
    // 16-bit stereo at 44,100 Hz is 88,200 samples of 4 + 2 bytes plus 4,096, or 533,296 bytes.
    // Negative inputs count as zero.
    const auto samples = (juce::uint64) juce::jmax (0, channels) * (juce::uint64) juce::jmax ((juce::int64) 0, frames);
    const auto wavBytesPerSample = (juce::uint64) juce::jlimit (1u, 4u, (bitsPerSample + 7) / 8);
    return samples * (sizeof (float) + wavBytesPerSample) + (juce::uint64) wavHeaderAllowance;
}

int SvAnalyseProcessFileLoader::chunkFramesFor (double sampleRate)
{
    // Five seconds of audio within fixed bounds: 44,100 Hz gives 220,500 frames, while 8,000 Hz
    // would give 40,000 and is raised to 65,536. The upper bound is applied before the cast, so a
    // huge rate cannot overflow the int.
    const auto frames = (int) std::trunc (juce::jmin (maxChunkFrames, sampleRate * chunkSeconds));
    return juce::jmax (minChunkFrames, frames);
}

SvAnalyseProcessFileLoader::ReadResult SvAnalyseProcessFileLoader::readInChunks (juce::AudioFormatReader& reader,
                                                                                 juce::AudioBuffer<float>& buffer,
                                                                                 DecodeListener* listener)
{
    const auto total = buffer.getNumSamples();
    if (total <= 0)
        return ReadResult::kComplete;

    const auto chunk = chunkFramesFor (reader.sampleRate);
    for (int position = 0;; position += chunk)
    {
        // Asked once per chunk, so a cancel takes effect after the current read returns.
        if (shouldStop (listener))
            return ReadResult::kStopped;
        const auto frames = juce::jmin (total - position, chunk);
        if (! reader.read (&buffer, position, frames, position, true, true))
            return ReadResult::kReadFailed;
        // Reported only after a successful read, so a listener can tell a slow decode from a stuck
        // one.
        if (listener != nullptr)
            listener->chunkDecoded();
        // Widened to 64 bits because position plus chunk may exceed an int near the end of a long
        // file. The loop advances only when the sum is below the total, so position itself stays
        // in range.
        if ((juce::int64) position + chunk >= total)
            return ReadResult::kComplete;
    }
}

bool SvAnalyseProcessFileLoader::containsInvalidValues (const juce::AudioBuffer<float>& buffer)
{
    // NaN and infinity are the bit patterns above the largest finite float once the sign is cleared.
    constexpr juce::uint32 largestFinite = 0x7F7FFFFF;
    const auto frames = (size_t) buffer.getNumSamples();
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel);
        for (size_t i = 0; i < frames; ++i)
        {
            // Copying the bytes is the well-defined way to see a float's bits; a pointer cast
            // would break the aliasing rules.
            juce::uint32 bits;
            memcpy (&bits, samples + i, sizeof (bits));
            // Negative infinity, 0xFF800000, becomes 0x7F800000 without its sign and is caught. As
            // an integer comparison it also holds under compiler settings that assume no NaN
            // occurs.
            if ((bits & 0x7FFFFFFFu) > largestFinite)
                return true;
        }
    }
    return false;
}

void SvAnalyseProcessFileLoader::writeWav (const juce::AudioFormatReader& reader,
                                           const juce::AudioBuffer<float>& buffer, SampleLoadedVO& reply,
                                           const juce::String& path)
{
    const auto channels = buffer.getNumChannels();
    const auto frames = buffer.getNumSamples();
    // The WAV keeps the source's bit depth. If the WAV format offers no writer for it, the reply
    // ends as kFailed.
    const auto bits = (int) reader.bitsPerSample;

    // Sized up front so the writer never has to grow (and copy) the block.
    juce::MemoryBlock wav;
    // One second of 16-bit stereo at 44,100 Hz reserves 4,096 + 176,400 = 180,496 bytes. The block
    // is declared before the stream and the writer because both write into it and must be
    // destroyed first.
    wav.ensureSize ((size_t) wavHeaderAllowance + (size_t) frames * (size_t) channels * (size_t) ((bits + 7) / 8));
    auto stream = std::make_unique<juce::MemoryOutputStream> (wav, false);

    juce::WavAudioFormat wavFormat;
    std::unique_ptr<juce::AudioFormatWriter> writer (wavFormat.createWriterFor (
        stream.get(), reader.sampleRate, (unsigned int) channels, bits, reader.metadataValues, 0));
    // A created writer owns the stream and deletes it, so the pointer is let go here to avoid a
    // double delete. Without a writer the stream stays owned by this function.
    if (writer != nullptr)
        stream.release();

    if (writer == nullptr || ! writeInBlocks (*writer, buffer))
    {
        logger.debug ("Could not write decoded audio as WAV (" + juce::String (bits) + " bit, " +
                     juce::String (channels) + " channels): " + path);
        finish (reply, SampleLoadState::kFailed);
        return;
    }

    // Closing the writer completes the header and trims the block to what was written.
    writer.reset();
    stream.reset();
    logger.debug ("writing to memory complete: " + path + " size: " + juce::String ((juce::uint64) wav.getSize()) +
                  " lengthInSamples(read & written): " + juce::String (frames));
    // Only after the writer is closed does the block hold a finished file, so it must not be moved
    // any earlier.
    reply.audio = std::move (wav);
    reply.requestCompleteTime = juce::Time::currentTimeMillis();
}
