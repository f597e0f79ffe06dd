// The four exported entry points. Each checks its pointers and sizes, turns every C++
// exception into an error text and hands the work, channel by channel, to the splitter.
#include "sv_stem_splitter.h"

#include "HarmonicPercussiveSplitter.h"

#include <fftw3.h>

#include <cmath>
#include <mutex>
#include <new>
#include <sstream>
#include <string>

struct SvStemSplitter
{
    SvStems::HarmonicPercussiveSplitter splitter;
    std::string error; ///< the text the last failed call returned
};

namespace
{
constexpr int32_t maxChannels = 64;
// The spectra of one channel take about 64 bytes a sample: beyond this a separation would
// need gigabytes, and is refused rather than started.
constexpr int32_t maxSamples = 1 << 26;

// FFTW's planner is shared by every library of the process that plans; its thread-safe mode
// puts one lock inside it. The host may have asked already: asking again is harmless.
void makePlannerThreadSafe()
{
    static std::once_flag once;
    std::call_once (once, [] { fftwf_make_planner_thread_safe(); });
}

bool anyNull (const float* const* channels, int32_t count)
{
    if (channels == nullptr)
        return true;
    for (int32_t c = 0; c < count; ++c)
        if (channels[c] == nullptr)
            return true;
    return false;
}

const char* fail (SvStemSplitter& splitter, std::string text)
{
    splitter.error = std::move (text);
    return splitter.error.c_str();
}

/** Why the arguments cannot be separated; empty when they can. */
std::string checkArguments (const float* const* input, int32_t numChannels, int32_t numSamples, double sampleRate,
                            float* const* vocals, float* const* bass, float* const* drums, float* const* other)
{
    if (numChannels < 1 || numChannels > maxChannels)
        return "channel count " + std::to_string (numChannels) + " is not between 1 and " +
               std::to_string (maxChannels);
    if (numSamples < 1)
        return "sample count " + std::to_string (numSamples) + " is below 1";
    if (numSamples > maxSamples)
        return "sample count " + std::to_string (numSamples) + " is above the limit of " +
               std::to_string (maxSamples);
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
    {
        std::ostringstream text;
        text << "sample rate " << sampleRate << " is not a positive number";
        return text.str();
    }
    if (anyNull (input, numChannels))
        return "input channel pointer is null";
    for (auto* stem : {vocals, bass, drums, other})
        if (anyNull (stem, numChannels))
            return "stem channel pointer is null";
    return {};
}
} // namespace

extern "C"
{
    SvStemSplitter* svstems_create (void)
    {
        try
        {
            makePlannerThreadSafe();
            return new SvStemSplitter();
        }
        catch (...)
        {
            return nullptr;
        }
    }

    void svstems_destroy (SvStemSplitter* splitter)
    {
        delete splitter;
    }

    const char* svstems_version (void)
    {
        return "hpss 1.0, no vocal stem";
    }

    const char* svstems_separate (SvStemSplitter* splitter, const float* const* input, int32_t numChannels,
                                  int32_t numSamples, double sampleRate, float* const* vocals, float* const* bass,
                                  float* const* drums, float* const* other)
    {
        if (splitter == nullptr)
            return "no splitter";

        try
        {
            auto problem = checkArguments (input, numChannels, numSamples, sampleRate, vocals, bass, drums, other);
            if (! problem.empty())
                return fail (*splitter, std::move (problem));

            for (int32_t c = 0; c < numChannels; ++c)
            {
                // There is no vocal model: the vocals stay silent and belong to the other stems.
                std::fill (vocals[c], vocals[c] + numSamples, 0.0f);
                splitter->splitter.separate (input[c], numSamples, sampleRate, bass[c], drums[c], other[c]);
            }
            return nullptr;
        }
        catch (const std::bad_alloc&)
        {
            return fail (*splitter, "out of memory separating " + std::to_string (numChannels) + " channels of " +
                                        std::to_string (numSamples) + " samples");
        }
        catch (const std::exception& e)
        {
            return fail (*splitter, std::string ("separation failed: ") + e.what());
        }
        catch (...)
        {
            return fail (*splitter, "separation failed: unknown error");
        }
    }
}
