/*
 * Turns audio into a harmony or rhythm vector through two library contexts, one for each feature.
 * analyse refuses unsuitable audio, creates the feature's context if it has none, gets a signature
 * text, converts it to floats and checks their number and values. A step that fails ends the call
 * with its own error text and an empty vector. whyNotUsable checks the library and configuration
 * files beforehand without creating a context.
 */
#include "ZezevaruVectorEngine.h"

#include <cstdio>

namespace
{
// The shortest general form with up to six significant digits: 44100, 22050, 0.
juce::String shortRate (double rate)
{
    char text[32];
    // Large rates switch to exponent form: 1234567 gives "1.23457e+06". Six significant digits
    // with sign and exponent fit well within the 32 characters.
    std::snprintf (text, sizeof (text), "%g", rate);
    return text;
}
} // namespace

// Asks the library for its version but creates no context, which keeps construction cheap enough
// for a probe. The library must outlive the engine.
ZezevaruVectorEngine::ZezevaruVectorEngine (const juce::File& folder, const ZazizLibrary& libraryToUse)
    : configDirectory (folder), library (libraryToUse), version (ZazizContext::getVersionString (libraryToUse)),
      harmonyContext (ZazizFeature::harmony, folder, libraryToUse),
      rhythmContext (ZazizFeature::rhythm, folder, libraryToUse)
{
}

juce::File ZezevaruVectorEngine::getDefaultConfigDirectory()
{
    const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    // An application bundle's resources (Contents/MacOS/<executable> -> Contents/Resources).
    const auto bundled = executable.getParentDirectory().getSiblingFile ("Resources").getChildFile ("zaziz");
    // Outside a bundle this folder is normally absent, and the one beside the executable is used.
    if (bundled.isDirectory())
        return bundled;
    return executable.getParentDirectory().getChildFile ("zaziz");
}

juce::String ZezevaruVectorEngine::whyNotUsable() const
{
    if (! library.isLoaded())
        return "Zezevaru library not loaded: " + library.getError();
    // Looks at harmony's two files, then rhythm's, and reports the first one missing. Only
    // existence is tested: an empty or unreadable file passes here and fails later in
    // ZazizContext::create().
    for (const auto* context : {&harmonyContext, &rhythmContext})
        for (const auto& file : {context->getXpxConfigFile(), context->getZazizConfigFile()})
            if (! file.existsAsFile())
                return "Zezevaru config missing: " + file.getFullPathName();
    return {};
}

const ZazizContext& ZezevaruVectorEngine::contextFor (VectorFeature feature) const
{
    return feature == VectorFeature::harmony ? harmonyContext : rhythmContext;
}

ZazizContext& ZezevaruVectorEngine::contextFor (VectorFeature feature)
{
    // Any feature other than harmony uses the rhythm context, matching the choice of expected
    // dimension in analyse.
    return feature == VectorFeature::harmony ? harmonyContext : rhythmContext;
}

VectorResult ZezevaruVectorEngine::analyse (const juce::AudioBuffer<float>& buffer, double sampleRate, double bpm,
                                            VectorFeature feature)
{
    VectorResult result;
    result.feature = feature;
    result.engine = getName();
    result.engineVersion = version;

    // The outside library this replaces hung on shorter clips or without a rate; the refusal
    // stays, so both behave alike for their callers.
    const int numSamples = buffer.getNumSamples();
    // At 44100 Hz the limit is 11025 samples: 11024 are refused and 11025 pass. The rate needs its
    // own test, since with a rate of 0 the length limit would be 0 and even an empty buffer would
    // pass.
    if (sampleRate <= 0.0 || numSamples < 0.25 * sampleRate)
    {
        result.error = "audio refused: " + juce::String (numSamples) + " samples at " + shortRate (sampleRate) +
                       " Hz (the library hangs below 0.25 s or with no sample rate)";
        return result;
    }

    auto& context = contextFor (feature);
    const bool harmony = feature == VectorFeature::harmony;
    const size_t expected = harmony ? (size_t) harmonyDimension : (size_t) rhythmDimension;

    // The context is made on the first analysis of its feature and reused afterwards. A failed
    // create leaves no handle, so the next call tries again.
    if (! context.hasHandle())
    {
        const auto created = context.create();
        if (created.error != 0)
        {
            result.error = "create failed: " + ZazizContext::errorString (created.error, library);
            // create fills the detail only for the wrapper's own codes, such as an unreadable
            // file; for the library's codes there is nothing to append.
            if (created.detail.isNotEmpty())
                result.error << " (" << created.detail << ")";
            return result;
        }
    }

    const auto analysed = context.analyse (buffer, sampleRate, bpm);
    if (analysed.error != 0)
    {
        result.error = "process_audio failed: " + ZazizContext::errorString (analysed.error, library);
        return result;
    }
    // Covers a call that reported no error but gave no text, or JSON without signature data.
    if (analysed.signature.isEmpty())
    {
        result.error = "process_audio returned no signature";
        return result;
    }

    auto floats = ZazizContext::vectorFromSignature (analysed.signature, library);
    if (floats.error != 0)
    {
        result.error = "deserialize failed: " + ZazizContext::errorString (floats.error, library);
        return result;
    }
    // Vectors of one feature can be compared only at equal length, so any other count is refused,
    // including zero floats from a conversion that reported no error.
    if (floats.values.size() != expected)
    {
        result.error = "unexpected " + juce::String (harmony ? "harmony" : "rhythm") + " vector dimension " +
                       juce::String ((juce::int64) floats.values.size()) + ", expected " +
                       juce::String ((juce::int64) expected);
        return result;
    }

    result.vector = std::move (floats.values);
    // Must follow the move, since it examines result.vector. A NaN or infinity turns this
    // otherwise finished result into a failure.
    result.failIfNotFinite();
    return result;
}
