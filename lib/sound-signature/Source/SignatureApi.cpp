// The twelve exported entry points. Each checks its pointers and sizes, turns every C++
// exception into an error code, and hands the work to the signature functions.
#include "xpx_zaziz_jhlm_api.h"

#include "ClipFraming.h"
#include "HarmonySignature.h"
#include "RhythmSignature.h"
#include "SignatureSettings.h"
#include "SignatureText.h"

#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

// What the caller holds between create and destroy. The settings are filled once by create from a
// complete parse and are only read afterwards, by process_audio and the distance function.
struct XPX_ZAZIZ_JHLM_API_Context
{
    SvSignature::Settings settings;
};

// A decoded signature that owns its values. It keeps no link to a context, so its size is compared
// with the settings only when a distance is asked for.
struct XPX_ZAZIZ_JHLM_API_Signature
{
    std::vector<float> values;
};

namespace
{
// Configuration texts are a few hundred bytes; anything near this is not one.
constexpr size_t maxConfigLength = 1 << 20;
// Bounds the loop that reads the caller's array of channel pointers.
constexpr uint32_t maxChannels = 64;

// Runs the part of an entry point that may allocate or throw. No exception may cross the C
// boundary, and one escaping a noexcept function would end the process, so the last handler
// catches everything. std::bad_alloc needs its own handler before that one to keep its separate
// error code.
template <typename Body> XPX_ZAZIZ_JHLM_API_Error guarded (Body&& body) noexcept
{
    try
    {
        return body();
    }
    catch (const std::bad_alloc&)
    {
        return XPX_ZAZIZ_JHLM_API_OUT_OF_MEMORY;
    }
    catch (...)
    {
        return XPX_ZAZIZ_JHLM_API_INTERNAL;
    }
}

// FFTW's planner is shared by every library of the process that plans, each behind a lock of its
// own; its thread-safe mode puts one lock inside it. The host may have asked already: asking
// again is harmless.
void makePlannerThreadSafe()
{
    // The flag is static, so however many contexts are created, and from whichever threads, the
    // call into FFTW runs once and the other callers wait until it is done.
    static std::once_flag once;
    std::call_once (once, [] { fftwf_make_planner_thread_safe(); });
}

// Copies the text with its terminating zero into an array made with new[], which belongs to the
// caller from then on and must go back through xpx_zaziz_jhlm_api_free_result.
char* copyText (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    auto* copy = new char[utf8.size() + 1];
    std::memcpy (copy, utf8.c_str(), utf8.size() + 1);
    return copy;
}
} // namespace

extern "C"
{

    // The same text goes into the version field of every result, so changing it changes the output
    // of process_audio too. It is a literal and must not be freed.
    const char* xpx_zaziz_jhlm_api_version (void)
    {
        return "1.0.0";
    }

    // Returns literals that stay valid for the life of the process and must not be freed. A code
    // outside the list still gets a text, never null.
    const char* xpx_zaziz_jhlm_api_error_string (XPX_ZAZIZ_JHLM_API_Error error)
    {
        switch (error)
        {
        case XPX_ZAZIZ_JHLM_API_OK:
            return "success";
        case XPX_ZAZIZ_JHLM_API_NO_CONTEXT:
            return "no context";
        case XPX_ZAZIZ_JHLM_API_UNREADABLE_CONFIG:
            return "configuration could not be read";
        case XPX_ZAZIZ_JHLM_API_INVALID_ARGUMENT:
            return "invalid argument";
        case XPX_ZAZIZ_JHLM_API_CONFIG_KEY_MISSING:
            return "configuration key missing or invalid";
        case XPX_ZAZIZ_JHLM_API_CONFIG_VERSION:
            return "unknown configuration format version";
        case XPX_ZAZIZ_JHLM_API_AUDIO_REFUSED:
            return "audio refused";
        case XPX_ZAZIZ_JHLM_API_MALFORMED_SIGNATURE:
            return "malformed signature";
        case XPX_ZAZIZ_JHLM_API_DIMENSION_MISMATCH:
            return "signature dimension mismatch";
        case XPX_ZAZIZ_JHLM_API_OUT_OF_MEMORY:
            return "out of memory";
        case XPX_ZAZIZ_JHLM_API_INTERNAL:
            return "internal error";
        default:
            return "unknown error";
        }
    }

    // Builds a context from the two configuration texts, which are given by length and need no
    // terminating zero. Once the context pointer itself has been checked, *context is null on
    // every failure, so the caller can test either the code or the pointer. A missing or empty
    // text and an oversized one give different errors.
    XPX_ZAZIZ_JHLM_API_Error xpx_zaziz_jhlm_api_create (const void* bufferConfig, size_t bufferConfigLength,
                                                        const void* signatureConfig, size_t signatureConfigLength,
                                                        XPX_ZAZIZ_JHLM_API_Context** context)
    {
        if (context == nullptr)
            return XPX_ZAZIZ_JHLM_API_INVALID_ARGUMENT;
        *context = nullptr;
        if (bufferConfig == nullptr || signatureConfig == nullptr || bufferConfigLength == 0 ||
            signatureConfigLength == 0)
            return XPX_ZAZIZ_JHLM_API_UNREADABLE_CONFIG;
        if (bufferConfigLength > maxConfigLength || signatureConfigLength > maxConfigLength)
            return XPX_ZAZIZ_JHLM_API_INVALID_ARGUMENT;

        return guarded (
            [&]
            {
                // Done before any context exists: process_audio needs a context, so its transforms
                // cannot be planned ahead of this call.
                makePlannerThreadSafe();
                SvSignature::Settings settings;
                const auto parsed = SvSignature::parseSettings (
                    static_cast<const char*> (bufferConfig), bufferConfigLength,
                    static_cast<const char*> (signatureConfig), signatureConfigLength, settings);
                // The parser's own code is passed on, so the caller can tell an unknown format
                // version from a bad key.
                if (parsed != XPX_ZAZIZ_JHLM_API_OK)
                    return parsed;
                *context = new XPX_ZAZIZ_JHLM_API_Context{settings};
                // A lambda with several returns must have one type for all of them, hence the cast
                // here and in the other bodies.
                return (XPX_ZAZIZ_JHLM_API_Error) XPX_ZAZIZ_JHLM_API_OK;
            });
    }

    // A null context is allowed, as delete ignores it. Signatures and result texts own their
    // memory and outlive the context.
    void xpx_zaziz_jhlm_api_destroy (XPX_ZAZIZ_JHLM_API_Context* context)
    {
        delete context;
    }

    // Computes the signature of one clip and returns it as JSON text. Everything about the audio
    // is checked before the work starts, because makeMonoClip divides by the sizes and the rate
    // without looking at them. The tempo is not checked: getBarSeconds treats an unusable one, NaN
    // included, as a clip of four bars. *result stays null unless the call succeeds.
    XPX_ZAZIZ_JHLM_API_Error xpx_zaziz_jhlm_api_process_audio (XPX_ZAZIZ_JHLM_API_Context* context,
                                                               const float* const* channels, uint32_t numChannels,
                                                               uint64_t numSamples, double sampleRate, double bpm,
                                                               char** result)
    {
        if (result == nullptr)
            return XPX_ZAZIZ_JHLM_API_INVALID_ARGUMENT;
        *result = nullptr;
        if (context == nullptr)
            return XPX_ZAZIZ_JHLM_API_NO_CONTEXT;
        if (channels == nullptr || numChannels == 0 || numChannels > maxChannels || numSamples == 0)
            return XPX_ZAZIZ_JHLM_API_AUDIO_REFUSED;
        for (uint32_t c = 0; c < numChannels; ++c)
            if (channels[c] == nullptr)
                return XPX_ZAZIZ_JHLM_API_AUDIO_REFUSED;
        // NaN would pass both range comparisons, so it needs the test of its own.
        if (! std::isfinite (sampleRate) || sampleRate < 1000.0 || sampleRate > 768000.0)
            return XPX_ZAZIZ_JHLM_API_AUDIO_REFUSED;
        // The limit in seconds becomes samples at the clip's own rate: 600 s at 44,100 Hz allow
        // 26,460,000 samples, and exactly that many are still accepted.
        const auto& settings = context->settings;
        // Also keeps the sample count inside what an int-indexed buffer holds.
        if ((double) numSamples > settings.maxSeconds * sampleRate || numSamples > (uint64_t) INT32_MAX)
            return XPX_ZAZIZ_JHLM_API_AUDIO_REFUSED;

        return guarded (
            [&]
            {
                // The audio is mixed into a buffer of its own, so the caller's channels are only
                // read and are not needed after the call.
                const auto clip = SvSignature::makeMonoClip (channels, numChannels, numSamples, sampleRate);
                const auto values = settings.feature == SvSignature::Feature::harmony
                                        ? SvSignature::computeHarmonySignature (clip, bpm, settings)
                                        : SvSignature::computeRhythmSignature (clip, bpm, settings);
                // Ties the layout written by the signature functions to the size that the settings
                // promise. The distance function demands that same size, so a mismatch has to stop
                // here and not reach a stored text.
                if ((int) values.size() != settings.dimension())
                    return (XPX_ZAZIZ_JHLM_API_Error) XPX_ZAZIZ_JHLM_API_INTERNAL;

                const juce::String feature = settings.feature == SvSignature::Feature::harmony ? "harmony" : "rhythm";
                *result =
                    copyText ("{\"version\":\"" + juce::String (xpx_zaziz_jhlm_api_version()) + "\",\"feature\":\"" +
                              feature + "\",\"signature\":{\"format\":\"zzs1\",\"data\":\"" +
                              SvSignature::encodeSignature (values) + "\"}}");
                return (XPX_ZAZIZ_JHLM_API_Error) XPX_ZAZIZ_JHLM_API_OK;
            });
    }

    // Pairs with the new[] in copyText, so the text must not be given to free() or to another
    // deallocator. Null is allowed.
    void xpx_zaziz_jhlm_api_free_result (char* result)
    {
        delete[] result;
    }

    // Decodes a signature text into an object for the distance function. No context is involved,
    // so a text of either feature is accepted here. With an invalid argument *signature is not
    // touched; after that check it is null unless decoding succeeds.
    XPX_ZAZIZ_JHLM_API_Error xpx_zaziz_jhlm_api_signature_deserialize (const char* text, size_t length,
                                                                       XPX_ZAZIZ_JHLM_API_Signature** signature)
    {
        if (signature == nullptr || text == nullptr || length == 0)
            return XPX_ZAZIZ_JHLM_API_INVALID_ARGUMENT;
        *signature = nullptr;
        return guarded (
            [&]
            {
                std::vector<float> values;
                // Decoding goes into a local vector, so a malformed text leaves nothing for the
                // caller to free.
                if (! SvSignature::decodeSignature (text, length, values))
                    return (XPX_ZAZIZ_JHLM_API_Error) XPX_ZAZIZ_JHLM_API_MALFORMED_SIGNATURE;
                *signature = new XPX_ZAZIZ_JHLM_API_Signature{std::move (values)};
                return (XPX_ZAZIZ_JHLM_API_Error) XPX_ZAZIZ_JHLM_API_OK;
            });
    }

    // The same decoding for callers who want plain floats. The array and its length are handed
    // over together, and both are reset first, so a failed decode reads as null and 0.
    XPX_ZAZIZ_JHLM_API_Error xpx_zaziz_jhlm_api_signature_deserialize_to_float_array (const char* text, size_t length,
                                                                                      float** values, size_t* count)
    {
        if (values == nullptr || count == nullptr || text == nullptr || length == 0)
            return XPX_ZAZIZ_JHLM_API_INVALID_ARGUMENT;
        *values = nullptr;
        *count = 0;
        return guarded (
            [&]
            {
                std::vector<float> decoded;
                if (! SvSignature::decodeSignature (text, length, decoded))
                    return (XPX_ZAZIZ_JHLM_API_Error) XPX_ZAZIZ_JHLM_API_MALFORMED_SIGNATURE;
                *values = new float[decoded.size()];
                // Copying floats cannot throw, so once the array is allocated it is sure to reach
                // the caller with its count.
                std::copy (decoded.begin(), decoded.end(), *values);
                *count = decoded.size();
                return (XPX_ZAZIZ_JHLM_API_Error) XPX_ZAZIZ_JHLM_API_OK;
            });
    }

    // For objects from signature_deserialize only; the plain float arrays have their own function
    // because they need delete[].
    void xpx_zaziz_jhlm_api_free_signature (XPX_ZAZIZ_JHLM_API_Signature* signature)
    {
        delete signature;
    }

    // For arrays from signature_deserialize_to_float_array. Null is allowed.
    void xpx_zaziz_jhlm_api_free_float_signature_array (float* values)
    {
        delete[] values;
    }

    // Compares two decoded signatures by squared Euclidean and by cosine distance. Both outputs
    // are required and are written only on success. Nothing here allocates or throws, so it runs
    // without guarded.
    XPX_ZAZIZ_JHLM_API_Error xpx_zaziz_jhlm_api_signature_distance (XPX_ZAZIZ_JHLM_API_Context* context,
                                                                    const XPX_ZAZIZ_JHLM_API_Signature* first,
                                                                    const XPX_ZAZIZ_JHLM_API_Signature* second,
                                                                    float* squaredEuclidean, float* cosine)
    {
        if (squaredEuclidean == nullptr || cosine == nullptr || first == nullptr || second == nullptr)
            return XPX_ZAZIZ_JHLM_API_INVALID_ARGUMENT;
        if (context == nullptr)
            return XPX_ZAZIZ_JHLM_API_NO_CONTEXT;
        // Both sizes are held against the context and not just against each other, so two rhythm
        // signatures are refused by a harmony context.
        const auto dimension = (size_t) context->settings.dimension();
        if (first->values.size() != dimension || second->values.size() != dimension)
            return XPX_ZAZIZ_JHLM_API_DIMENSION_MISMATCH;

        // For vectors of unit length the two results are linked: a dot product of 0.8 gives a
        // squared distance of 2 - 1.6 = 0.4 and a cosine distance of 0.2.
        double squared = 0.0, dot = 0.0, firstNorm = 0.0, secondNorm = 0.0;
        for (size_t i = 0; i < dimension; ++i)
        {
            const double a = first->values[i], b = second->values[i];
            squared += (a - b) * (a - b);
            dot += a * b;
            firstNorm += a * a;
            secondNorm += b * b;
        }
        *squaredEuclidean = (float) squared;
        // Two silent signatures are alike; a silent and a sounding one as unlike as can be.
        if (firstNorm > 0.0 && secondNorm > 0.0)
            *cosine = (float) (1.0 - dot / std::sqrt (firstNorm * secondNorm));
        else
            *cosine = firstNorm == secondNorm ? 0.0f : 1.0f;
        return XPX_ZAZIZ_JHLM_API_OK;
    }

    // Works on bare arrays without a context, so only the caller can make sure that both hold
    // length values and come from the same feature.
    XPX_ZAZIZ_JHLM_API_Error xpx_zaziz_jhlm_api_float_signature_distance_squared_l2 (const float* first,
                                                                                     const float* second, size_t length,
                                                                                     float* squaredDistance)
    {
        // Signatures are hundreds of floats; a length in the millions is a caller's mistake.
        if (first == nullptr || second == nullptr || squaredDistance == nullptr || length == 0 || length > (1u << 20))
            return XPX_ZAZIZ_JHLM_API_INVALID_ARGUMENT;
        double sum = 0.0;
        for (size_t i = 0; i < length; ++i)
        {
            // Widening the first operand makes the whole subtraction run in double. For {0.6, 0.8}
            // and {0.8, 0.6} the sum is 0.04 + 0.04 = 0.08.
            const double d = (double) first[i] - second[i];
            sum += d * d;
        }
        *squaredDistance = (float) sum;
        return XPX_ZAZIZ_JHLM_API_OK;
    }

} // extern "C"
