/*
 * Stands in for the REX library so that tests need neither the vendor library nor real REX files.
 * makeFile turns a FakeRexSpec into bytes, create parses them back into an Object behind the
 * handle, and the rendering calls work on that object. A caller has to initialise first, then
 * create, and bracket preview batches with startPreview and stopPreview. Failures planted in a map
 * replace a call's result, while counters and last values show tests what was asked.
 * ScopedFakeRexLibrary installs it.
 */
#pragma once

#include "RexFormat/RexFormat.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <map>
#include <string>
#include <vector>

namespace svtest
{
/** What a fake REX file holds: the info record and the slice lengths. */
struct FakeRexSpec
{
    int channels = 2;
    int sampleRate = 44100;
    int tempo = 120000; // thousandths of a beat per minute
    // 15360 units are one quarter note, so the default is four of them: 2 s at 120 BPM, or 88200
    // frames at 44100 Hz.
    int ppqLength = 61440;
    int timeSignNom = 4;
    int timeSignDenom = 4;
    int bitDepth = 16;
    std::vector<int> sliceLengths;
};

/** A REX library that reads its own small file layout ("FAKEREX1", the nine info fields, the
    slice lengths) and renders a known pattern, with the real library's argument checks and
    a failure code that can be injected per call. */
class FakeRexLibrary final : public RexLibrary
{
public:
    static constexpr const char* magic = "FAKEREX1";

    static juce::MemoryBlock makeFile (const FakeRexSpec& spec)
    {
        juce::MemoryOutputStream out;
        out.write (magic, 8);
        // The order is that of the fields in REXInfo, because create copies the nine values over
        // the record in one go. The tempo fills two fields in a row, and the slice count is taken
        // from the list, so the two agree.
        for (auto value : {spec.channels, spec.sampleRate, (int) spec.sliceLengths.size(), spec.tempo, spec.tempo,
                           spec.ppqLength, spec.timeSignNom, spec.timeSignDenom, spec.bitDepth})
            out.writeInt (value);
        for (auto length : spec.sliceLengths)
            out.writeInt (length);
        return out.getMemoryBlock();
    }

    /** The preview pattern: frame i of channel c. */
    static float previewSample (int channel, juce::int64 frame)
    {
        // Runs from 1/128 to 64/128 and starts again after 64 frames. It is never 0, so rendered
        // frames differ from silence, and its values are exact in a float, so tests can compare
        // for equality. Frame 88199 gives 88199 % 64 + 1 = 8, thus 0.0625.
        const auto value = (float) (frame % 64 + 1) / 128.0f;
        return channel == 0 ? value : -value;
    }

    static float sliceSample (int channel, int slice)
    {
        return (channel == 0 ? 1.0f : -1.0f) * (float) (slice + 1) / 10.0f;
    }

    /** Makes the named call ("create", "getInfo", "renderPreviewBatch" ...) return this code. */
    std::map<std::string, REX::REXError> failures;
    int failSliceIndex = -1; // with failures["getSliceInfo"], fail only from this index on

    int initCalls = 0, uninitCalls = 0, createCalls = 0, liveObjects = 0;
    // Set only by calls that passed their checks, so 0 means that no value was accepted.
    int lastPreviewTempo = 0, lastOutputRate = 0, maxBatchFrames = 0;
    bool sawSecondOutput = false;

    REX::REXError initializeDLL() override
    {
        ++initCalls;
        if (auto failure = injected ("initializeDLL"))
            return failure;
        initialised = true;
        return REX::kREXError_NoError;
    }

    REX::REXError uninitializeDLL() override
    {
        ++uninitCalls;
        initialised = false;
        return REX::kREXError_NoError;
    }

    REX::REXError create (REX::REXHandle* handle, const char* buffer, juce::int32 size) override
    {
        // Counted before any check, so a count of 0 proves that create was not called at all.
        ++createCalls;
        *handle = nullptr;
        if (! initialised)
            return REX::kREXImplError_DLLNotInitialized;
        if (auto failure = injected ("create"))
            return failure;
        // 8 bytes of magic and 9 fields of 4 bytes make 44. The size is tested first, which keeps
        // memcmp inside the buffer.
        if (size < 44 || memcmp (buffer, magic, 8) != 0)
            return REX::kREXError_FileCorrupt;

        auto object = std::make_unique<Object>();
        // Reads the caller's buffer in place; all that is kept gets copied into the object before
        // create returns.
        juce::MemoryInputStream in (buffer + 8, (size_t) size - 8, false);
        juce::int32 fields[9];
        for (auto& field : fields)
            field = in.readInt();
        memcpy (&object->info, fields, sizeof (fields));
        // Stops at the end of the data too, so a slice count larger than the file holds leaves a
        // shorter list, and getSliceInfo goes by the list.
        for (int i = 0; i < object->info.fSliceCount && ! in.isExhausted(); ++i)
            object->sliceLengths.push_back (in.readInt());
        object->outputRate = object->info.fSampleRate;
        *handle = reinterpret_cast<REX::REXHandle> (object.release());
        ++liveObjects;
        return REX::kREXError_NoError;
    }

    REX::REXError destroy (REX::REXHandle* handle) override
    {
        delete reinterpret_cast<Object*> (*handle);
        *handle = nullptr;
        --liveObjects;
        return REX::kREXError_NoError;
    }

    REX::REXError setOutputSampleRate (REX::REXHandle handle, juce::int32 rate) override
    {
        if (auto failure = injected ("setOutputSampleRate"))
            return failure;
        if (rate < 11025 || rate > 1000000)
            return REX::kREXImplError_InvalidSampleRate;
        object (handle).outputRate = lastOutputRate = rate;
        return REX::kREXError_NoError;
    }

    REX::REXError getInfo (REX::REXHandle handle, juce::int32 infoSize, REX::REXInfo* info) override
    {
        if (auto failure = injected ("getInfo"))
            return failure;
        if (infoSize != (juce::int32) sizeof (REX::REXInfo))
            return REX::kREXImplError_InvalidSize;
        *info = object (handle).info;
        return REX::kREXError_NoError;
    }

    REX::REXError setPreviewTempo (REX::REXHandle, juce::int32 tempo) override
    {
        if (auto failure = injected ("setPreviewTempo"))
            return failure;
        // The range is 20 to 450 BPM in thousandths: a tempo of 10 BPM arrives as 10000 and is
        // refused.
        if (tempo < 20000 || tempo > 450000)
            return REX::kREXImplError_InvalidTempo;
        lastPreviewTempo = tempo;
        return REX::kREXError_NoError;
    }

    REX::REXError startPreview (REX::REXHandle handle) override
    {
        if (auto failure = injected ("startPreview"))
            return failure;
        auto& o = object (handle);
        if (o.previewing)
            return REX::kREXImplError_IsBeingPreviewed;
        o.previewing = true;
        o.previewFrame = 0;
        return REX::kREXError_NoError;
    }

    REX::REXError renderPreviewBatch (REX::REXHandle handle, juce::int32 frames, float* outputs[2]) override
    {
        auto& o = object (handle);
        // An injected failure returns with the preview still running, so the caller has to stop it
        // before startPreview works again.
        if (auto failure = injected ("renderPreviewBatch"))
            return failure;
        if (! o.previewing)
            return REX::kREXImplError_NotBeingPreviewed;
        if (frames > 64)
            return REX::kREXImplError_InvalidArgument;
        maxBatchFrames = juce::jmax (maxBatchFrames, (int) frames);
        sawSecondOutput = sawSecondOutput || outputs[1] != nullptr;
        for (int i = 0; i < frames; ++i)
            for (int channel = 0; channel < 2; ++channel)
                if (outputs[channel] != nullptr)
                    outputs[channel][i] = previewSample (channel, o.previewFrame + i);
        // The next batch continues here: 88200 frames take 1378 batches of 64 and one of 8.
        o.previewFrame += frames;
        return REX::kREXError_NoError;
    }

    REX::REXError stopPreview (REX::REXHandle handle) override
    {
        auto& o = object (handle);
        if (! o.previewing)
            return REX::kREXImplError_NotBeingPreviewed;
        // Cleared before the injected failure is looked up: a stopPreview that reports an injected
        // error has still ended the preview.
        o.previewing = false;
        if (auto failure = injected ("stopPreview"))
            return failure;
        return REX::kREXError_NoError;
    }

    REX::REXError getSliceInfo (REX::REXHandle handle, juce::int32 index, juce::int32 infoSize,
                                REX::REXSliceInfo* info) override
    {
        // The default of -1 lets the failure hit every valid index; with 1, slice 0 succeeds and
        // slice 1 is the first to fail.
        if (index >= failSliceIndex)
            if (auto failure = injected ("getSliceInfo"))
                return failure;
        auto& o = object (handle);
        if (infoSize != (juce::int32) sizeof (REX::REXSliceInfo))
            return REX::kREXImplError_InvalidSize;
        if (index < 0 || index >= (juce::int32) o.sliceLengths.size())
            return REX::kREXImplError_InvalidSlice;
        info->fPPQPos = index * 15360;
        info->fSampleLength = o.sliceLengths[(size_t) index];
        return REX::kREXError_NoError;
    }

    REX::REXError renderSlice (REX::REXHandle handle, juce::int32 index, juce::int32 bufferFrames,
                               float* outputs[2]) override
    {
        if (auto failure = injected ("renderSlice"))
            return failure;
        auto& o = object (handle);
        if (bufferFrames < o.sliceLengths[(size_t) index])
            return REX::kREXImplError_BufferTooSmall;
        for (int channel = 0; channel < 2; ++channel)
            if (outputs[channel] != nullptr)
                juce::FloatVectorOperations::fill (outputs[channel], sliceSample (channel, index), bufferFrames);
        return REX::kREXError_NoError;
    }

    bool isPreviewing (REX::REXHandle handle) { return object (handle).previewing; }

private:
    struct Object
    {
        REX::REXInfo info;
        std::vector<int> sliceLengths;
        int outputRate = 0;
        bool previewing = false;
        juce::int64 previewFrame = 0;
    };

    // Valid only between create and destroy, as the handle is the object's own address.
    static Object& object (REX::REXHandle handle) { return *reinterpret_cast<Object*> (handle); }

    // Without an entry the result is a zero REXError, which the callers' if takes as nothing
    // injected.
    REX::REXError injected (const std::string& call) const
    {
        const auto found = failures.find (call);
        return found != failures.end() ? found->second : REX::REXError{};
    }

    bool initialised = false;
};

/** Puts a FakeRexLibrary in place of the platform's for the scope, and the previous one back. */
class ScopedFakeRexLibrary
{
public:
    ScopedFakeRexLibrary()
    {
        auto owned = std::make_unique<FakeRexLibrary>();
        // Taken before the move, which empties owned; this pointer does not own the fake.
        fake = owned.get();
        previous = RexFormat::replaceLibraryForTesting (std::move (owned));
    }

    ~ScopedFakeRexLibrary() { RexFormat::replaceLibraryForTesting (std::move (previous)); }

    FakeRexLibrary& operator*() const { return *fake; }
    FakeRexLibrary* operator->() const { return fake; }

private:
    FakeRexLibrary* fake = nullptr;
    std::unique_ptr<RexLibrary> previous;
};
} // namespace svtest
