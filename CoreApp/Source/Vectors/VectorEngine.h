#pragma once

#include "VectorResult.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Turns decoded audio into a similarity vector of one feature. Implemented by the
    sound-signature engine and the sound-match engine; made by VectorEngineFactory and owned
    by whoever created it.

    An engine object serves one analyse call at a time: code that analyses on several threads
    gives each thread its own engine. analyse never throws for bad audio or a missing library;
    its result names the feature asked for, getName() and getVersion(), and holds either the
    vector with an empty error or an error with an empty vector. */
class VectorEngine
{
public:
    virtual ~VectorEngine() = default;

    virtual juce::String getName() const = 0;
    virtual juce::String getVersion() const = 0;
    /** What names the vectors' generation, so stored vectors of another one are computed again;
        the version unless an engine says otherwise. */
    virtual juce::String getVectorGeneration() const { return getVersion(); }
    virtual bool supports (VectorFeature feature) const = 0;
    /** Not const: an engine may prepare its library's state on first use. */
    virtual VectorResult analyse (const juce::AudioBuffer<float>& buffer, double sampleRate, double bpm,
                                  VectorFeature feature) = 0;

    /** Harmony, then rhythm; built once and kept for the life of the process. */
    static const std::vector<VectorFeature>& allFeatures();
};
