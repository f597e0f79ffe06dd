#pragma once

#include "ZazizLibrary.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <mutex>
#include <vector>

/** The sound-signature library's two features; the engine's harmony maps to harmony and every
    other feature to rhythm. */
enum class ZazizFeature
{
    harmony = 0,
    rhythm = 1
};

/** "harmony" or "rhythm". */
juce::String toString (ZazizFeature feature);

/** One library context for one feature, made lazily from the feature's two configuration files
    in a folder. Owned by a ZezevaruVectorEngine and used by that engine's thread only.

    Creating and destroying library contexts, and the first processing call of each context, go
    through one process-wide lock (lifecycleLock()); later processing calls run without it. */
class ZazizContext
{
public:
    /** What create gave: the library's code (0 = success) and, for the codes set here, why. */
    struct CreateResult
    {
        XPX_ZAZIZ_JHLM_API_Error error = 0;
        juce::String detail;
    };
    struct AnalyseResult
    {
        XPX_ZAZIZ_JHLM_API_Error error = 0;
        juce::String signature;
    };
    struct FloatSignature
    {
        XPX_ZAZIZ_JHLM_API_Error error = 0;
        std::vector<float> values;
    };
    struct LibraryDistance
    {
        XPX_ZAZIZ_JHLM_API_Error error = 0;
        float firstOutput = 0.0f;
        float secondOutput = 0.0f;
    };

    /** Codes set by this wrapper itself, in the library's error type. */
    static constexpr XPX_ZAZIZ_JHLM_API_Error libraryNotLoaded = 1;
    static constexpr XPX_ZAZIZ_JHLM_API_Error configUnreadable = 2;

    /** No library call: the library context is made by create(). */
    ZazizContext (ZazizFeature feature, const juce::File& configDirectory,
                  const ZazizLibrary& library = ZazizLibrary::get());
    /** Destroys the library context, if any, under the lifecycle lock. */
    ~ZazizContext();

    ZazizContext (const ZazizContext&) = delete;
    ZazizContext& operator= (const ZazizContext&) = delete;

    ZazizFeature getFeature() const noexcept { return feature; }
    bool hasHandle() const noexcept { return handle != nullptr; }

    /** The folder joined with the feature's buffer ("xpx....") or signature ("zaziz....") file. */
    juce::File getXpxConfigFile() const;
    juce::File getZazizConfigFile() const;

    /** True when the file exists, loads and holds at least one byte. */
    static bool loadConfig (const juce::File& file, juce::MemoryBlock& bytes);

    /** Makes the library context from the two configuration files. */
    CreateResult create();

    /** The signature text of the audio (all channels, in place), the rate and tempo as given. */
    AnalyseResult analyse (const juce::AudioBuffer<float>& buffer, double sampleRate, double bpm) const;

    /** The floats of a signature text. */
    static FloatSignature vectorFromSignature (const juce::String& signature,
                                               const ZazizLibrary& library = ZazizLibrary::get());

    /** The library's squared distance of two lists; -1 for an empty first list, different
        lengths, no library or a library error. */
    static float squaredL2 (const std::vector<float>& first, const std::vector<float>& second,
                            const ZazizLibrary& library = ZazizLibrary::get());

    /** The library's distance of two signature texts: its two outputs, 0 unless written. */
    LibraryDistance libraryDistance (const juce::String& first, const juce::String& second) const;

    /** The library's version; empty when it is not loaded. */
    static juce::String getVersionString (const ZazizLibrary& library = ZazizLibrary::get());

    /** The library's text for a code, or "error <code> (library not loaded)". */
    static juce::String errorString (XPX_ZAZIZ_JHLM_API_Error error, const ZazizLibrary& library = ZazizLibrary::get());

    /** The one process-wide lock around library context creation, destruction and first use. */
    static std::mutex& lifecycleLock();

private:
    const ZazizFeature feature;
    const juce::File configDirectory;
    const ZazizLibrary& library;
    XPX_ZAZIZ_JHLM_API_Context* handle = nullptr;
    mutable bool processedOnce = false;
};
