#pragma once

#include "Vectors/Stems/StemSplitterLibrary.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <map>
#include <memory>
#include <mutex>

// The stand-in stem splitters of Support/ScriptedStemSplitterLibrary.cpp, as the tests load them.
namespace svtest
{
inline juce::File scriptedStemSplitterFile (const juce::String& variant)
{
    return juce::File (SV_STEMS_LIBRARY_DIR).getChildFile (variant + ".so");
}

/** One library object per file for the whole process: libraries are never closed. */
inline const StemSplitterLibrary& stemSplitterLibrary (const juce::File& file)
{
    static std::map<juce::String, std::unique_ptr<StemSplitterLibrary>> loaded;
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard (lock);
    auto& entry = loaded[file.getFullPathName()];
    if (entry == nullptr)
        entry = std::make_unique<StemSplitterLibrary> (file);
    return *entry;
}

inline const StemSplitterLibrary& scriptedStemSplitter (const juce::String& variant = "scripted")
{
    return stemSplitterLibrary (scriptedStemSplitterFile (variant));
}

struct StemSplitterCounters
{
    int created = 0, destroyed = 0, separated = 0;
};

/** The entry-point counts of a variant (the same file opens the same loaded library). */
inline StemSplitterCounters countersOf (const juce::String& variant)
{
    stemSplitterLibrary (scriptedStemSplitterFile (variant)); // loaded for good before it is opened here
    juce::DynamicLibrary handle (scriptedStemSplitterFile (variant).getFullPathName());
    auto* read = reinterpret_cast<void (*) (int*, int*, int*)> (handle.getFunction ("sv_stems_counters"));
    StemSplitterCounters counters;
    if (read != nullptr)
        read (&counters.created, &counters.destroyed, &counters.separated);
    return counters;
}

/** Makes the scripted variant answer with these four stems (same shape as the input it will be
    given); without stems it hands the input back as "other" again. */
inline void scriptStems (const juce::AudioBuffer<float>* vocals = nullptr, const juce::AudioBuffer<float>* bass = nullptr,
                         const juce::AudioBuffer<float>* drums = nullptr, const juce::AudioBuffer<float>* other = nullptr)
{
    scriptedStemSplitter(); // loaded for good before it is opened here
    juce::DynamicLibrary handle (scriptedStemSplitterFile ("scripted").getFullPathName());
    using Script = void (*) (int32_t, int32_t, const float*, const float*, const float*, const float*);
    auto* script = reinterpret_cast<Script> (handle.getFunction ("sv_stems_script"));
    if (script == nullptr)
        return;
    if (vocals == nullptr)
    {
        script (0, 0, nullptr, nullptr, nullptr, nullptr);
        return;
    }
    // Planar: channel after channel.
    const int channels = vocals->getNumChannels(), samples = vocals->getNumSamples();
    std::vector<float> planar[4];
    const juce::AudioBuffer<float>* stems[] = {vocals, bass, drums, other};
    for (int s = 0; s < 4; ++s)
        for (int c = 0; c < channels; ++c)
            planar[s].insert (planar[s].end(), stems[s]->getReadPointer (c), stems[s]->getReadPointer (c) + samples);
    script (channels, samples, planar[0].data(), planar[1].data(), planar[2].data(), planar[3].data());
}
} // namespace svtest
