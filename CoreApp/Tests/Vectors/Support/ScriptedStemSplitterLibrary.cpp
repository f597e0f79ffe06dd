// A stand-in stem splitter for the loader, separator and tonal-stems tests, built several
// times with one defect each (SV_STEMS_* below). Without a script it hands the input back as
// "other" and leaves the other stems silent; sv_stems_script sets the four stems it answers
// with instead (planar, channel after channel), which a test chooses to get exact shares.
// sv_stems_counters reads how often each entry point ran.
#include "sv_stem_splitter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#define SV_STEMS_EXPORT extern "C" __attribute__ ((visibility ("default")))

struct SvStemSplitter
{
    int id = 0;
};

namespace
{
std::atomic<int> creates{0}, destroys{0}, separates{0};
std::mutex scriptLock;
int scriptChannels = 0, scriptSamples = 0;
std::vector<float> script[4]; // vocals, bass, drums, other
} // namespace

SV_STEMS_EXPORT void sv_stems_script (int32_t numChannels, int32_t numSamples, const float* vocals, const float* bass,
                                      const float* drums, const float* other)
{
    const std::lock_guard<std::mutex> guard (scriptLock);
    scriptChannels = numChannels;
    scriptSamples = numSamples;
    const float* stems[] = {vocals, bass, drums, other};
    const size_t size = vocals == nullptr ? 0 : (size_t) numChannels * (size_t) numSamples;
    for (int s = 0; s < 4; ++s)
        script[s].assign (stems[s], stems[s] == nullptr ? stems[s] : stems[s] + size);
}

SV_STEMS_EXPORT void sv_stems_counters (int* created, int* destroyed, int* separated)
{
    *created = creates;
    *destroyed = destroys;
    *separated = separates;
}

SV_STEMS_EXPORT SvStemSplitter* svstems_create (void)
{
#if defined(SV_STEMS_CREATE_FAILS_ONCE)
    static std::atomic<bool> failed{false};
    if (! failed.exchange (true))
        return nullptr;
#endif
    auto* splitter = new SvStemSplitter();
    splitter->id = ++creates;
    return splitter;
}

SV_STEMS_EXPORT void svstems_destroy (SvStemSplitter* splitter)
{
    if (splitter != nullptr)
        ++destroys;
    delete splitter;
}

#if ! defined(SV_STEMS_MISSING_SYMBOL)
SV_STEMS_EXPORT const char* svstems_version (void)
{
    return "scripted 2.5";
}
#endif

SV_STEMS_EXPORT const char* svstems_separate (SvStemSplitter* splitter, const float* const* input, int32_t numChannels,
                                              int32_t numSamples, double, float* const* vocals, float* const* bass,
                                              float* const* drums, float* const* other)
{
    if (splitter == nullptr || input == nullptr || numChannels < 1 || numSamples < 1)
        return "refused";
    ++separates;
#if defined(SV_STEMS_SEPARATE_FAILS)
    (void) vocals, (void) bass, (void) drums, (void) other;
    return "the scripted separation failed";
#else
    float* const* outputs[] = {vocals, bass, drums, other};
    const std::lock_guard<std::mutex> guard (scriptLock);
    if (script[0].empty())
    {
        for (int c = 0; c < numChannels; ++c)
        {
            for (int s = 0; s < 3; ++s)
                std::fill (outputs[s][c], outputs[s][c] + numSamples, 0.0f);
            std::copy (input[c], input[c] + numSamples, other[c]);
        }
        return nullptr;
    }
    if (scriptChannels != numChannels || scriptSamples != numSamples)
        return "the script does not fit the input";
    for (int s = 0; s < 4; ++s)
        for (int c = 0; c < numChannels; ++c)
            std::memcpy (outputs[s][c], script[s].data() + (size_t) c * (size_t) numSamples,
                         sizeof (float) * (size_t) numSamples);
    return nullptr;
#endif
}
