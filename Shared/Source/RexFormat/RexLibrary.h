#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** The records and result codes of the vendor's REX loop-file library, as the program
    exchanges them with it. */
namespace REX
{
/** Result of every library call; 1 means success. Codes not listed here can come back too. */
enum REXError : juce::int32
{
    kREXError_NoError = 1,
    kREXError_DLLNotFound = 103,
    kREXError_OutOfMemory = 105,
    kREXError_FileCorrupt = 106,
    kREXError_REX2FileTooNew = 107,
    kREXError_FileHasZeroLoopLength = 108,
    kREXImplError_DLLNotInitialized = 200,
    kREXImplError_DLLAlreadyInitialized = 201,
    kREXImplError_InvalidHandle = 202,
    kREXImplError_InvalidSize = 203,
    kREXImplError_InvalidArgument = 204,
    kREXImplError_InvalidSlice = 205,
    kREXImplError_InvalidSampleRate = 206,
    kREXImplError_BufferTooSmall = 207,
    kREXImplError_IsBeingPreviewed = 208,
    kREXImplError_NotBeingPreviewed = 209,
    kREXImplError_InvalidTempo = 210,
    kREXError_Undefined = 666
};

struct REXObject;
/** The library's object for one loaded file; null when there is none. */
using REXHandle = REXObject*;

/** Info record of a loaded file (36 bytes). fTempo is not read by the program. */
struct REXInfo
{
    juce::int32 fChannels = 0;
    juce::int32 fSampleRate = 0;
    juce::int32 fSliceCount = 0;
    juce::int32 fTempo = 0;
    juce::int32 fOriginalTempo = 0; // thousandths of a beat per minute
    juce::int32 fPPQLength = 0;     // loop length in ticks, 15,360 to a quarter note
    juce::int32 fTimeSignNom = 0;
    juce::int32 fTimeSignDenom = 0;
    juce::int32 fBitDepth = 0;
};
static_assert (sizeof (REXInfo) == 36);

/** Slice record (8 bytes); the program reads the length. */
struct REXSliceInfo
{
    juce::int32 fPPQPos = 0;
    juce::int32 fSampleLength = 0;
};
static_assert (sizeof (REXSliceInfo) == 8);
} // namespace REX

/** The twelve calls of the REX library, behind an interface so that a platform without the
    vendor's library gets a stand-in and tests can put a fake in its place.
    Callers serialise their calls through RexFormat::dllMutex; implementations need no lock.
    @see RexFormat::library */
class RexLibrary
{
public:
    virtual ~RexLibrary() = default;

    virtual REX::REXError initializeDLL() = 0;
    virtual REX::REXError uninitializeDLL() = 0;
    /** Loads a whole file's bytes into a new library object. */
    virtual REX::REXError create (REX::REXHandle* handle, const char* buffer, juce::int32 size) = 0;
    /** Releases the object and nulls the handle. */
    virtual REX::REXError destroy (REX::REXHandle* handle) = 0;
    virtual REX::REXError setOutputSampleRate (REX::REXHandle handle, juce::int32 sampleRate) = 0;
    virtual REX::REXError getInfo (REX::REXHandle handle, juce::int32 infoSize, REX::REXInfo* info) = 0;
    /** Tempo in thousandths of a beat per minute. */
    virtual REX::REXError setPreviewTempo (REX::REXHandle handle, juce::int32 tempo) = 0;
    virtual REX::REXError startPreview (REX::REXHandle handle) = 0;
    /** Renders up to 64 frames; outputs[1] is null for mono. */
    virtual REX::REXError renderPreviewBatch (REX::REXHandle handle, juce::int32 frames, float* outputs[2]) = 0;
    virtual REX::REXError stopPreview (REX::REXHandle handle) = 0;
    virtual REX::REXError getSliceInfo (REX::REXHandle handle, juce::int32 sliceIndex, juce::int32 infoSize,
                                        REX::REXSliceInfo* info) = 0;
    /** Renders one slice into buffers of bufferFrames; outputs[1] is null for mono. */
    virtual REX::REXError renderSlice (REX::REXHandle handle, juce::int32 sliceIndex, juce::int32 bufferFrames,
                                       float* outputs[2]) = 0;
};

/** The platform's REX library. Where the vendor's library does not exist this is a stand-in
    whose initialisation fails, so every REX file fails to open with a library error text. */
std::unique_ptr<RexLibrary> createPlatformRexLibrary();
