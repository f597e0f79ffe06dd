#include "RexFormat/RexLibrary.h"

namespace
{
/** The vendor ships its REX library for macOS and Windows only. On other systems every call
    fails: initialisation reports the library as not found, and everything after it reports
    the library as not initialised, so REX files fail cleanly with the library's own text. */
class UnavailableRexLibrary final : public RexLibrary
{
public:
    REX::REXError initializeDLL() override { return REX::kREXError_DLLNotFound; }
    REX::REXError uninitializeDLL() override { return REX::kREXImplError_DLLNotInitialized; }

    REX::REXError create (REX::REXHandle* handle, const char*, juce::int32) override
    {
        if (handle != nullptr)
            *handle = nullptr;
        return REX::kREXImplError_DLLNotInitialized;
    }

    REX::REXError destroy (REX::REXHandle* handle) override
    {
        if (handle != nullptr)
            *handle = nullptr;
        return REX::kREXImplError_DLLNotInitialized;
    }

    REX::REXError setOutputSampleRate (REX::REXHandle, juce::int32) override { return notInitialised(); }
    REX::REXError getInfo (REX::REXHandle, juce::int32, REX::REXInfo*) override { return notInitialised(); }
    REX::REXError setPreviewTempo (REX::REXHandle, juce::int32) override { return notInitialised(); }
    REX::REXError startPreview (REX::REXHandle) override { return notInitialised(); }
    REX::REXError renderPreviewBatch (REX::REXHandle, juce::int32, float* [2]) override { return notInitialised(); }
    REX::REXError stopPreview (REX::REXHandle) override { return notInitialised(); }

    REX::REXError getSliceInfo (REX::REXHandle, juce::int32, juce::int32, REX::REXSliceInfo*) override
    {
        return notInitialised();
    }

    REX::REXError renderSlice (REX::REXHandle, juce::int32, juce::int32, float* [2]) override
    {
        return notInitialised();
    }

private:
    static REX::REXError notInitialised() { return REX::kREXImplError_DLLNotInitialized; }
};
} // namespace

std::unique_ptr<RexLibrary> createPlatformRexLibrary()
{
    return std::make_unique<UnavailableRexLibrary>();
}
