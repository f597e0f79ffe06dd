#include "Rhythm/Platform/AubioTempoDetector.h"

#include "Rhythm/Platform/HfcOnsetDetector.h"

#include <aubio/aubio.h>

#include <cmath>

namespace SvAnalysis
{

namespace
{
// The mix is decimated to about 22 kHz (by averaging, which also keeps aliasing down): attacks
// show as well there, and aubio's per-frame phase work, which dominates its cost, halves.
int decimationFor (int sampleRate)
{
    return juce::jmax (1, (int) std::lround (sampleRate / 22050.0));
}

// Window of the analysis: about 23 ms at 22 kHz; onsets are found every quarter window
// (5.8 ms, well inside the 1/16-beat grid tolerance even at 240 BPM), the tempo every half.
int windowFor (int analysisRate)
{
    return analysisRate >= 16000 ? 512 : 256;
}

struct TempoDeleter
{
    void operator() (aubio_tempo_t* o) const { del_aubio_tempo (o); }
};
struct VectorDeleter
{
    void operator() (fvec_t* v) const { del_fvec (v); }
};
using TempoPtr = std::unique_ptr<aubio_tempo_t, TempoDeleter>;
using VectorPtr = std::unique_ptr<fvec_t, VectorDeleter>;

// aubio_tempo reads its period off a lag grid of whole hops (about 2 % at 100 BPM). The onsets
// are finer, so the estimate is refined to the tempo within 4 % whose beat and sub-beat grids
// the onsets agree with best (the sum of the phase coherences of the first four harmonics).
float refineWithOnsets (float estimate, const std::vector<juce::int64>& onsets, int sampleRate)
{
    if (! (estimate > 0.0f) || onsets.size() < 4)
        return estimate;
    std::vector<double> seconds;
    for (auto p : onsets)
        seconds.push_back ((double) p / sampleRate);

    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    auto coherenceAt = [&seconds, twoPi] (double tempo)
    {
        double coherence = 0.0;
        for (int harmonic = 1; harmonic <= 4; ++harmonic)
        {
            const double rate = twoPi * harmonic * tempo / 60.0;
            double re = 0.0, im = 0.0;
            for (double t : seconds)
            {
                re += std::cos (rate * t);
                im += std::sin (rate * t);
            }
            coherence += std::sqrt (re * re + im * im);
        }
        return coherence;
    };
    auto bestIn = [&coherenceAt] (double low, double high, double step, double fallback)
    {
        double bestTempo = fallback, bestCoherence = -1.0;
        for (double tempo = low; tempo <= high; tempo += step)
            if (const double c = coherenceAt (tempo); c > bestCoherence)
                bestCoherence = c, bestTempo = tempo;
        return bestTempo;
    };

    // A coarse pass with steps well inside the coherence peak (its width is about
    // 60 / (4 x span) BPM for onsets spanning span seconds), then a fine one around its best.
    const double span = juce::jmax (1.0, seconds.back() - seconds.front());
    const double step = juce::jlimit (0.002, 0.1, 60.0 / (16.0 * 4.0 * span));
    const double coarse = bestIn (estimate * 0.96, estimate * 1.04, step, estimate);
    const double bestTempo = bestIn (coarse - step, coarse + step, step / 10.0, coarse);
    return (float) bestTempo;
}
} // namespace

struct AubioTempoDetector::Impl
{
    int sampleRate = 0, numChannels = 0, window = 0, onsetHop = 0, tempoHop = 0;
    int decimation = 1, analysisRate = 0, decimationCount = 0;
    float decimationSum = 0.0f, tempoSum = 0.0f;
    bool tempoHalf = false;
    std::unique_ptr<HfcOnsetDetector> onset;
    TempoPtr tempo;
    std::vector<float> onsetInput;
    VectorPtr tempoInput, tempoOutput;
    int onsetFill = 0, tempoFill = 0;
    std::vector<juce::int64> onsets;
    bool beatMusic = true;
    float estimate = 0.0f;

    bool makeOnset()
    {
        // High-frequency content rises on attacks but not on pitch sweeps, vibrato or decays, which
        // the spectral-flux methods took for onsets (and so made loops of one-shots). aubio's own
        // "hfc" onsets, without the phase its phase vocoder computes for every bin.
        onset = HfcOnsetDetector::create (window, onsetHop, analysisRate, -70.0f, 30.0f);
        return onset != nullptr;
    }

    bool makeTempo()
    {
        // aubio_tempo has no reset, and aubio_onset_reset keeps some spectral memory: fresh
        // objects per sound keep sounds independent.
        tempo.reset (new_aubio_tempo ("default", (uint_t) window / 2, (uint_t) tempoHop, (uint_t) analysisRate / 2));
        return tempo != nullptr;
    }

    bool setUp()
    {
        decimation = decimationFor (sampleRate);
        analysisRate = sampleRate / decimation;
        window = windowFor (analysisRate);
        onsetHop = window / 4;
        tempoHop = window / 4; // at half the analysis rate: the same frame rate as aubio's default
        onsetInput.assign ((size_t) onsetHop, 0.0f);
        tempoInput.reset (new_fvec ((uint_t) tempoHop));
        tempoOutput.reset (new_fvec (2));
        return tempoInput != nullptr && tempoOutput != nullptr && makeOnset() && makeTempo();
    }

    void pushOnsetSample (float x)
    {
        onsetInput[(size_t) onsetFill++] = x;
        if (onsetFill == onsetHop)
        {
            juce::int64 position = 0;
            if (onset->process (onsetInput.data(), position))
                onsets.push_back (position * decimation);
            onsetFill = 0;
        }
    }

    // The beat tracker needs only the coarse spectrum: it runs at half the analysis rate.
    void pushTempoSample (float x)
    {
        tempoSum += x;
        tempoHalf = ! tempoHalf;
        if (tempoHalf)
            return;
        tempoInput->data[tempoFill++] = 0.5f * tempoSum;
        tempoSum = 0.0f;
        if (tempoFill == tempoHop)
        {
            aubio_tempo_do (tempo.get(), tempoInput.get(), tempoOutput.get());
            tempoFill = 0;
        }
    }

    void push (float x)
    {
        decimationSum += x;
        if (++decimationCount < decimation)
            return;
        const float y = decimationSum / (float) decimation;
        decimationSum = 0.0f;
        decimationCount = 0;
        pushOnsetSample (y);
        pushTempoSample (y);
    }
};

std::unique_ptr<AubioTempoDetector> AubioTempoDetector::create (int sampleRate, int numChannels)
{
    if (sampleRate < 4000 || sampleRate > 768000 || numChannels <= 0)
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->sampleRate = sampleRate;
    impl->numChannels = numChannels;
    if (! impl->setUp())
        return nullptr;
    return std::unique_ptr<AubioTempoDetector> (new AubioTempoDetector (std::move (impl)));
}

AubioTempoDetector::AubioTempoDetector (std::unique_ptr<Impl> state) : impl (std::move (state)) {}

AubioTempoDetector::~AubioTempoDetector() = default;

void AubioTempoDetector::setBeatMusicOption (bool beatMusic)
{
    impl->beatMusic = beatMusic;
}

void AubioTempoDetector::reset()
{
    if (! impl->makeOnset() || ! impl->makeTempo())
        impl->tempo.reset();
    impl->estimate = 0.0f;
    impl->onsetFill = impl->tempoFill = impl->decimationCount = 0;
    impl->decimationSum = impl->tempoSum = 0.0f;
    impl->tempoHalf = false;
    impl->onsets.clear();
}

void AubioTempoDetector::preAnalysis (const float* const* channels, int numFrames)
{
    if (impl->tempo == nullptr || impl->onset == nullptr)
        return;
    const float scale = 1.0f / (float) impl->numChannels;
    for (int i = 0; i < numFrames; ++i)
    {
        float sum = 0.0f;
        for (int c = 0; c < impl->numChannels; ++c)
            sum += channels[c][i];
        impl->push (std::isfinite (sum) ? sum * scale : 0.0f);
    }
}

void AubioTempoDetector::finishPreAnalysis (bool flush)
{
    if (impl->tempo == nullptr || impl->onset == nullptr)
        return;
    // A window of silence lets the last onsets clear the detector's look-ahead.
    if (flush)
        for (int i = 0; i < impl->window * impl->decimation; ++i)
            impl->push (0.0f);
    impl->estimate = refineWithOnsets ((float) aubio_tempo_get_bpm (impl->tempo.get()), impl->onsets, impl->sampleRate);
}

float AubioTempoDetector::getInitialBpmEstimate()
{
    return impl->estimate;
}

int AubioTempoDetector::getPreAnalysisResult (std::vector<juce::int64>& onsetPositions)
{
    onsetPositions = impl->onsets;
    return impl->tempo != nullptr && impl->onset != nullptr ? 0 : 1;
}

TempoDetectorFactory makePlatformTempoDetectorFactory()
{
    return [] (int sampleRate, int numChannels, int, float) -> std::unique_ptr<TempoDetector>
    { return AubioTempoDetector::create (sampleRate, numChannels); };
}

} // namespace SvAnalysis
