/*
 * Loads a REX loop into the library as one handle and renders it either as a whole-loop preview or
 * as one buffer per slice. The bytes come from a file or a caller's stream, are limited in size
 * and read in full, and yield the handle and the info record that rendering depends on. Both kinds
 * of rendering load on demand when there is no handle yet, and check the sizes the record claims
 * before they allocate. Library calls are made under RexFormat::dllMutex, which is re-entrant, so
 * the methods can nest.
 */
#include "RexFormat/RexFile.h"

#include "RexFormat/RexFormat.h"
#include "SvDecodeLimits.h"

namespace
{
// The library takes the file's byte count as a signed 32-bit number.
constexpr juce::int64 maxRexFileBytes = std::numeric_limits<juce::int32>::max();
constexpr int maxPreviewBatchFrames = 64;
// 15,360 ticks to a quarter note divided by 60 seconds to a minute: ticks / 256 / bpm gives
// seconds.
constexpr juce::int64 ticksTempoDivisor = 256;

bool isSupportedChannelCount (juce::int32 channels)
{
    return channels == 1 || channels == 2;
}
} // namespace

RexFile::RexFile (const juce::File& fileToRead, int rate) : file (fileToRead), outputSampleRate (rate) {}

// False keeps the pointer from deleting the stream; readFile() passes true for the stream it opens
// itself.
RexFile::RexFile (juce::InputStream* stream, int rate) : input (stream, false), outputSampleRate (rate) {}

RexFile::~RexFile()
{
    if (handle != nullptr)
    {
        const juce::ScopedLock lock (RexFormat::dllMutex);
        RexFormat::library().destroy (&handle);
    }
}

// Keeps the latest message only. Nothing resets the flag, so hasFailed() stays true even if a
// later call succeeds.
void RexFile::error (const juce::String& message)
{
    errorMessage = message;
    failed = true;
}

bool RexFile::record (REX::REXError result)
{
    if (result == REX::kREXError_NoError)
        return true;
    // A code that has no text still sets the failed flag, with an empty message.
    error (RexFormat::errorToString (result));
    return false;
}

bool RexFile::readFile()
{
    if (input == nullptr)
    {
        auto stream = file.createInputStream();
        if (stream == nullptr)
        {
            error ("Unable to open: " + file.getFileName());
            return false;
        }
        input.set (stream.release(), true);
    }
    return readStream();
}

bool RexFile::readStream()
{
    if (input == nullptr)
    {
        error ("Unable to open input stream");
        return false;
    }

    // A corrupt or hostile file must not make us read gigabytes only to have the library refuse them.
    const auto tooLarge = [this] (juce::int64 bytes)
    {
        error ("REX file too large: " + juce::String (bytes) + " bytes (the limit is " +
               juce::String (maxRexFileBytes) + ")");
        return false;
    };
    // A stream of unknown length reports a negative count and passes here, so the size is checked
    // again after reading.
    if (const auto remaining = input->getNumBytesRemaining(); remaining > maxRexFileBytes)
        return tooLarge (remaining);

    juce::MemoryBlock bytes;
    // Asks for one byte more than the limit: a stream that fills the extra byte is too long, while
    // one of exactly the limit still passes.
    input->readIntoMemoryBlock (bytes, (ssize_t) maxRexFileBytes + 1);
    if (bytes.getSize() > (size_t) maxRexFileBytes)
        return tooLarge ((juce::int64) bytes.getSize());
    if (bytes.isEmpty())
    {
        error ("REX file read error");
        return false;
    }

    const juce::ScopedLock lock (RexFormat::dllMutex);
    auto& library = RexFormat::library();
    // A repeated read replaces the loaded object; without this the old one would stay allocated in
    // the library.
    if (handle != nullptr)
        library.destroy (&handle);

    if (! record (library.create (&handle, static_cast<const char*> (bytes.getData()), (juce::int32) bytes.getSize())))
        return false;
    // A rate of 0 or less is not passed on; parseInfo() then adopts the file's own rate.
    if (outputSampleRate > 0 && ! record (library.setOutputSampleRate (handle, outputSampleRate)))
        return false;
    return parseInfo();
}

bool RexFile::parseInfo()
{
    // readStream() already holds this lock; taking it again covers a direct call of this public
    // method.
    const juce::ScopedLock lock (RexFormat::dllMutex);
    if (! record (RexFormat::library().getInfo (handle, (juce::int32) sizeof (REX::REXInfo), &info)))
        return false;

    // The record holds thousandths, so 120,000 becomes 120.0 bpm.
    bpm = (float) info.fOriginalTempo / 1000.0f;
    numChannels = info.fChannels;
    bitDepth = info.fBitDepth;
    timeSignature = juce::String (info.fTimeSignNom) + "/" + juce::String (info.fTimeSignDenom);
    // Without this, generatePreview() would work out its frame count from a rate of 0.
    if (outputSampleRate < 1)
        outputSampleRate = info.fSampleRate;
    return true;
}

bool RexFile::generatePreview (juce::AudioBuffer<float>& buffer)
{
    return generatePreview (0.0f, buffer);
}

bool RexFile::generatePreview (float previewBpm, juce::AudioBuffer<float>& buffer)
{
    if (handle == nullptr && ! readFile())
        return false;

    buffer.clear();

    // Both limits are exclusive, so the 0 passed by the one-argument form selects the file's
    // tempo. A bpm of 120.5 becomes 120,500.
    const auto tempo =
        (previewBpm > 0.0f && previewBpm < 1000.0f) ? (juce::int32) (previewBpm * 1000.0f) : info.fOriginalTempo;
    // A file that claims a tempo of zero or less would divide by zero below.
    if (tempo <= 0)
    {
        error ("REXSetPreviewTempo failed");
        return false;
    }

    // Four quarter notes at 120 bpm and 44,100 Hz: 61,440 * 44,100,000 / (120,000 * 256) = 88,200
    // frames, which is two seconds. The divisor is formed in 64 bits because a tempo from the file
    // above 8,388,607 would overflow 32.
    const auto frames = (juce::int64) ((double) info.fPPQLength * ((double) outputSampleRate * 1000.0) /
                                       (double) ((juce::int64) tempo * ticksTempoDivisor));
    if (! checkPreviewSize (frames))
        return false;

    // The channel count is known to be 1 or 2 from here on, which renderPreview() relies on for
    // its output pointers.
    buffer.setSize (info.fChannels, (int) frames, false, true, false);
    buffer.clear();
    return renderPreview (tempo, buffer);
}

bool RexFile::checkPreviewSize (juce::int64 frames)
{
    // The sizes come from the file; they are checked before anything is allocated.
    const auto refuse = [this] (const juce::String& why)
    {
        error ("REX preview refused: " + why);
        return false;
    };
    // The channel count is tested first because the sample limit below multiplies by it.
    if (! isSupportedChannelCount (info.fChannels))
        return refuse (juce::String (info.fChannels) + " channels (1 or 2 allowed)");
    if (frames < 0)
        return refuse ("negative length of " + juce::String (frames) + " frames");
    if (Sv::exceedsDecodeDuration (frames, outputSampleRate))
        return refuse (juce::String (frames) + " frames at " + juce::String (outputSampleRate) +
                       " Hz last more than 5 minutes");
    if (Sv::exceedsDecodeSamples (frames, info.fChannels))
        return refuse (juce::String (frames * info.fChannels) + " samples (at most " +
                       juce::String ((juce::int64) Sv::maxDecodeSamples) + ")");
    return true;
}

bool RexFile::renderPreview (juce::int32 tempo, juce::AudioBuffer<float>& buffer)
{
    // The whole preview runs under the lock: the library makes no promise about previews
    // running while other threads call into it.
    const juce::ScopedLock lock (RexFormat::dllMutex);
    auto& library = RexFormat::library();

    if (library.setPreviewTempo (handle, tempo) != REX::kREXError_NoError)
    {
        error ("REXSetPreviewTempo failed");
        return false;
    }
    // The tempo is set before the preview starts, and batches are rendered only between start and
    // stop.
    if (library.startPreview (handle) != REX::kREXError_NoError)
    {
        error ("REXStartPreview failed");
        return false;
    }

    const auto frames = buffer.getNumSamples();
    for (int position = 0; position < frames; position += maxPreviewBatchFrames)
    {
        // The last batch may be shorter: 150 frames are rendered as 64, 64 and 22.
        const auto batch = juce::jmin (maxPreviewBatchFrames, frames - position);
        // A mono buffer has no channel 1, so it is never asked for a pointer to one.
        float* outputs[2] = {buffer.getWritePointer (0, position),
                             info.fChannels == 2 ? buffer.getWritePointer (1, position) : nullptr};
        if (library.renderPreviewBatch (handle, batch, outputs) != REX::kREXError_NoError)
        {
            // Leave the object ready for the next preview.
            library.stopPreview (handle);
            error ("REXRenderPreviewBatch failed");
            return false;
        }
    }

    if (library.stopPreview (handle) != REX::kREXError_NoError)
    {
        error ("REXStopPreview failed");
        return false;
    }
    return true;
}

// Slices rendered before a failure stay in the array, so its contents are complete only when this
// returns true.
bool RexFile::generateSlices (juce::Array<juce::AudioBuffer<float>>& slices)
{
    if (handle == nullptr && ! readFile())
        return false;

    slices.clear();

    const juce::ScopedLock lock (RexFormat::dllMutex);
    auto& library = RexFormat::library();
    const auto channels = info.fChannels;
    if (! isSupportedChannelCount (channels))
    {
        error ("REX slices refused: " + juce::String (channels) + " channels (1 or 2 allowed)");
        return false;
    }

    juce::uint64 totalSamples = 0;
    for (juce::int32 index = 0; index < info.fSliceCount; ++index)
    {
        REX::REXSliceInfo slice;
        if (! record (library.getSliceInfo (handle, index, (juce::int32) sizeof (REX::REXSliceInfo), &slice)))
            return false;

        // A negative length counts as 0 here, since converting it to unsigned would give a huge
        // number; the next test refuses it. The running total is checked before each buffer is
        // allocated.
        totalSamples += (juce::uint64) juce::jmax (0, slice.fSampleLength) * (juce::uint64) channels;
        if (slice.fSampleLength < 0 || totalSamples > Sv::maxDecodeSamples)
        {
            error ("REX slices refused: slice " + juce::String (index) + " of " + juce::String (slice.fSampleLength) +
                   " frames is negative or brings the slices over " +
                   juce::String ((juce::int64) Sv::maxDecodeSamples) + " samples");
            return false;
        }

        juce::AudioBuffer<float> buffer (channels, slice.fSampleLength);
        buffer.clear();
        float* outputs[2] = {buffer.getWritePointer (0), channels == 2 ? buffer.getWritePointer (1) : nullptr};
        if (! record (library.renderSlice (handle, index, slice.fSampleLength, outputs)))
            return false;
        // No slice is skipped, so the position in the array equals the library's slice index.
        slices.add (std::move (buffer));
    }
    return true;
}
