/*
 * Gives the process its single access point to the REX library: one lock, one backend made on
 * first use, and an object whose lifetime spans the library's start-up and shutdown. RexFile
 * fetches the backend through library() for its calls and turns failed result codes into text with
 * errorToString(). Creating a RexFile here only checks the path and passes on the rate; loading
 * waits until the object is asked to read or render.
 */
#include "RexFormat/RexFormat.h"

#include "RexFormat/RexFile.h"

juce::CriticalSection RexFormat::dllMutex;

namespace
{
// Returns the owning pointer by reference so that the backend can be swapped in place. The static
// is built on the first call, and the language guarantees that threads arriving together build it
// once.
std::unique_ptr<RexLibrary>& installedLibrary()
{
    static std::unique_ptr<RexLibrary> backend = createPlatformRexLibrary();
    return backend;
}
} // namespace

RexLibrary& RexFormat::library()
{
    return *installedLibrary();
}

std::unique_ptr<RexLibrary> RexFormat::replaceLibraryForTesting (std::unique_ptr<RexLibrary> replacement)
{
    const juce::ScopedLock lock (dllMutex);
    // library() dereferences the pointer without a check, so a null replacement would break the
    // next call.
    jassert (replacement != nullptr);
    // The old backend is handed to the caller rather than destroyed, so it can be put back later.
    auto previous = std::move (installedLibrary());
    installedLibrary() = std::move (replacement);
    return previous;
}

RexFormat::RexFormat() : extensions ({".rcy", ".rx2", ".rex2", ".rex"})
{
    const juce::ScopedLock lock (dllMutex);
    // Only a plain success counts. If the library reports that it is already initialised, the flag
    // stays false and the destructor leaves the shutdown to whoever started it.
    initialised = library().initializeDLL() == REX::kREXError_NoError;
}

RexFormat::~RexFormat()
{
    if (initialised)
    {
        const juce::ScopedLock lock (dllMutex);
        library().uninitializeDLL();
    }
}

bool RexFormat::canOpen (const juce::File& file) const
{
    // The comparison is case-sensitive, so the extension is lower-cased to fit the list:
    // "Loop.RX2" is looked up as ".rx2", dot included. A directory with such a name is turned
    // down.
    return file.existsAsFile() && extensions.contains (file.getFileExtension().toLowerCase(), false);
}

std::unique_ptr<RexFile> RexFormat::createRexFile (const juce::File& file, double sampleRate) const
{
    if (! canOpen (file))
        return nullptr;
    // A rate below 1 truncates to 0, which makes the RexFile use the file's own rate.
    return std::make_unique<RexFile> (file, (int) sampleRate);
}

juce::String RexFormat::errorToString (REX::REXError const& error)
{
    // The texts reach callers unchanged through RexFile::getErrorMessage().
    switch (error)
    {
    case REX::kREXError_OutOfMemory:
        return "The operation could not be completed because there is too little free memory. Quit some other "
               "application, then try again.";
    case REX::kREXError_FileCorrupt:
        return "The format of this file is unknown or the file is corrupt.";
    case REX::kREXError_REX2FileTooNew:
        return "This REX2 file was created by a later version of ReCycle and cannot be loaded with this version "
               "of the REX DLL. Please update the DLL, then try again.";
    case REX::kREXError_FileHasZeroLoopLength:
        return "This ReCycle file cannot be used because its \"Bars\" and \"Beats\" settings have not been set.";
    case REX::kREXImplError_DLLNotInitialized:
        return "The REX DLL has not been initialized. You must call REXInitializeDLL() before any other function "
               "in the REX API.";
    case REX::kREXImplError_DLLAlreadyInitialized:
        return "The REX DLL is already initialized. You may not nest calls to REXInitializeDLL().";
    case REX::kREXImplError_InvalidHandle:
        return "Invalid handle. The handle you supplied to the function does not refer to a REX object currently "
               "in memory.";
    case REX::kREXImplError_InvalidSize:
        return "Invalid size. The fSize field of the REXInfo or REXSliceInfo structure was not set up correctly. "
               "Please set the field to \"sizeof(REXInfo)\" or \"sizeof(REXSliceInfo)\" prior to the function "
               "call.";
    case REX::kREXImplError_InvalidArgument:
        return "Invalid argument. One of the parameters you supplied is out of range. Please check the "
               "documentation on this function for more specific help.";
    case REX::kREXImplError_InvalidSlice:
        return "Invalid slice. The slice number you have supplied is out of range. Check the fSliceCount member "
               "of the REXInfo structure for this REX object, to see how many slices this object has.";
    case REX::kREXImplError_InvalidSampleRate:
        return "Invalid sample rate. The sample rate must be in the range 11025 Hz - 1000000 Hz, inclusive.";
    case REX::kREXImplError_BufferTooSmall:
        return "The buffer you have supplied is too small for this slice. Check the documentation on "
               "REXRenderSlice() for an example on how to calculate the needed buffer size.";
    case REX::kREXImplError_IsBeingPreviewed:
        return "This REX object is being previewed. You must stop the preview by calling REXStopPreview() before "
               "previewing can be restarted or before changing the output sample rate.";
    case REX::kREXImplError_NotBeingPreviewed:
        return "This object is not currently being previewed. You must not call REXRenderBatch() or "
               "REXStopPreview() on a REX object unless preview has been started.";
    case REX::kREXImplError_InvalidTempo:
        return "Invalid tempo. The preview tempo must be in the range 20 BPM - 450 BPM, inclusive.";
    case REX::kREXError_Undefined:
        return "Undefined error. If this happens, you've found a bug in the REX DLL.";
    // Catches codes outside the enum as well as listed ones without a case, such as
    // kREXError_DLLNotFound.
    default:
        return {};
    }
}
