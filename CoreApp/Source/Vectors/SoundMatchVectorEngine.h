#pragma once

#include "VectorEngine.h"

#include <memory>
#include <vector>

/** The vector engine over the sound-match library: harmony vectors only. The audio is
    transcribed by the pitch model, folded into bar profiles, cut to four bars and decoded into
    192 floats in the program's harmony layout.

    The model session is made on the first call that passes the checks and kept for the
    engine's life, so creating an engine costs nothing. One analyse call at a time; the session
    is not guarded by a lock (owners call from one thread). */
class SoundMatchVectorEngine final : public VectorEngine
{
public:
    SoundMatchVectorEngine();
    ~SoundMatchVectorEngine() override;

    /** The sound-match library is part of every build. */
    static bool isAvailable() { return true; }

    juce::String getName() const override { return "sound-match"; }
    juce::String getVersion() const override { return "2"; }
    bool supports (VectorFeature feature) const override { return feature == VectorFeature::harmony; }
    VectorResult analyse (const juce::AudioBuffer<float>& buffer, double sampleRate, double bpm,
                          VectorFeature feature) override;

    /** Whether the model session has been made (for the tests). */
    bool hasSession() const noexcept { return session != nullptr; }

    class Session;

private:
    std::unique_ptr<Session> session;
};
