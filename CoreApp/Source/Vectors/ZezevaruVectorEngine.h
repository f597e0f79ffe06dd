#pragma once

#include "VectorEngine.h"
#include "ZazizContext.h"

/** The sound-signature engine ("zezevaru"): 192-float harmony and 704-float rhythm vectors from
    the sound-signature library, one library context per feature, each made on the first
    analyse of its feature and kept (a failed creation is tried again on the next call).

    One thread at a time per engine; the analysis pool gives each of its threads its own. Without
    the library, or without its configuration files, every call still answers, with an error. */
class ZezevaruVectorEngine : public VectorEngine
{
public:
    /** Reads the library's version (loading the library if no one has yet); makes no library
        context. */
    explicit ZezevaruVectorEngine (const juce::File& configDirectory,
                                   const ZazizLibrary& library = ZazizLibrary::get());

    /** The bundle's "Contents/Resources/zaziz" when that is a folder (never on this platform),
        else the folder "zaziz" beside the executable. */
    static juce::File getDefaultConfigDirectory();

    bool isUsable() const { return whyNotUsable().isEmpty(); }
    /** Empty when usable; else the first of: the library not loaded, a configuration file
        missing (harmony's first). Only existence is checked: empty files fail at create. */
    juce::String whyNotUsable() const;

    juce::String getName() const override { return "zezevaru"; }
    juce::String getVersion() const override { return version; }
    juce::String getVectorGeneration() const override { return "260722"; }
    bool supports (VectorFeature) const override { return true; }
    VectorResult analyse (const juce::AudioBuffer<float>& buffer, double sampleRate, double bpm,
                          VectorFeature feature) override;

    /** The harmony context for harmony, the rhythm context for anything else. */
    ZazizContext& contextFor (VectorFeature feature);
    const ZazizContext& contextFor (VectorFeature feature) const;

    static constexpr int harmonyDimension = 192;
    static constexpr int rhythmDimension = 704;

private:
    const juce::File configDirectory;
    const ZazizLibrary& library;
    const juce::String version;
    ZazizContext harmonyContext, rhythmContext;
};
