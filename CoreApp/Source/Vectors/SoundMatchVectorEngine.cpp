/*
 * Turns an audio buffer into a harmony vector, or into a result whose error says why there is
 * none. analyse labels the result first, then refuses other features and unusable audio, and only
 * after that makes the session it keeps for later calls. The session interleaves the samples, has
 * the analyser fold them into bar profiles and passes a cut of those bars to the builder. An empty
 * vector is how the session tells analyse that there were no bars.
 */
#include "SoundMatchVectorEngine.h"

#include "sound_match.h"
#include "transpose_analyser.h"

/** The analyser (which owns the pitch model session) and the harmony decoder without key
    enrichment. */
class SoundMatchVectorEngine::Session
{
public:
    Session() { builder.posteriorThreshold = 0.2f; }

    /** 192 floats, or none when the transcription gave no bars. */
    std::vector<float> harmony (const juce::AudioBuffer<float>& buffer, double sampleRate, double bpm)
    {
        const int channels = buffer.getNumChannels();
        const int frames = buffer.getNumSamples();
        // The buffer stores each channel apart, but the block wants one run of samples, frame
        // after frame. Sample f of channel c lands at f * channels + c: in stereo, frame 3 of
        // channel 1 goes to index 7.
        std::vector<float> interleaved ((size_t) channels * (size_t) frames);
        for (int c = 0; c < channels; ++c)
        {
            const float* source = buffer.getReadPointer (c);
            for (int f = 0; f < frames; ++f)
                interleaved[(size_t) f * (size_t) channels + (size_t) c] = source[f];
        }

        // The block is given a bare pointer into interleaved, so that vector must stay alive and
        // keep its size until profile returns.
        const soundmatch::AudioBlock block{interleaved.data(), channels, frames, sampleRate, bpm};
        const auto bars = analyser.profile (block);
        if (bars.empty())
            return {};

        const auto vector = builder.buildFromBars (soundmatch::BarProfiler::firstFour (bars));
        return {vector.begin(), vector.end()};
    }

private:
    soundmatch::TransposeAnalyser analyser;
    soundmatch::QueryVectorBuilder builder;
};

SoundMatchVectorEngine::SoundMatchVectorEngine() = default;

SoundMatchVectorEngine::~SoundMatchVectorEngine() = default;

VectorResult SoundMatchVectorEngine::analyse (const juce::AudioBuffer<float>& buffer, double sampleRate, double bpm,
                                              VectorFeature feature)
{
    VectorResult result;
    result.feature = feature;
    result.engine = getName();
    result.engineVersion = getVersion();

    if (! supports (feature))
    {
        result.error = "sound-match produces no " +
                       juce::String (feature == VectorFeature::harmony ? "harmony" : "rhythm") + " vector";
        return result;
    }

    // The rate test is a negated comparison so that NaN is refused along with zero and negative
    // rates.
    if (buffer.getNumSamples() < 1 || buffer.getNumChannels() < 1 || ! (sampleRate > 0.0))
    {
        result.error = "audio refused: " + juce::String (buffer.getNumSamples()) + " samples, " +
                       juce::String (buffer.getNumChannels()) + " channels at " + juce::String (sampleRate) + " Hz";
        return result;
    }

    if (session == nullptr)
        session = std::make_unique<Session>();

    result.vector = session->harmony (buffer, sampleRate, bpm);
    if (result.vector.empty())
        result.error = "transcription produced no bars";
    else
        result.failIfNotFinite();
    return result;
}
