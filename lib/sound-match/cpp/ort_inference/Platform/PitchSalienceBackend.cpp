#include "PitchSalienceBackend.h"

#include "../basic_pitch.h"

#include "Spectral/FFTAnalyser.h"
#include "Tonal/LogSpectrumTransformer.h"
#include "Tonal/SpectrumWhitening.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace basic_pitch
{

namespace
{
/** The pitch frames: the longest Hann window that keeps every kept frame inside its own input
    window (2 × 3,840 samples, 348 ms: the notes of a chord in the bass are resolved), in an
    8,192-point transform. */
constexpr int kPitchFrameLength = 2 * kLeadingPad;
constexpr int kPitchFrameSize = 8192;
constexpr int kOnsetFrameSize = 1024; ///< 46 ms: places the note starts
constexpr int kAxisLowest = 18;       ///< the log axis starts a little below MIDI 21 ...
constexpr int kAxisEnd = 136;         ///< ... and ends above Nyquist (MIDI 135.1)
constexpr int kBinsPerSemitone = 3;
constexpr int kHarmonics = 40;         ///< partials a note explains (all of them, for bass notes)
constexpr int kSalienceHarmonics = 20; ///< partials that speak for a note
constexpr float kLargestStiffness = 0.002f;
/** Partials this near (semitones) to where they are expected refine the stiffness estimate. */
constexpr float kConsistentPartial = 0.15f;
constexpr int kMaxNotes = 8;

/** A bin is a peak when it exceeds its neighbours and this multiple of the local level. */
constexpr float kPeakContrast = 1.0f;
/** Peaks this far below the frame's loudest one (in magnitude) are left out: -50 dB. */
constexpr float kPeakFloor = 0.00316f;
/** A partial is matched within this many semitones of its harmonic's place. */
constexpr float kPartialTolerance = 0.4f;
/** A further note must reach this share of the first note's salience. */
constexpr float kRelativeSalienceFloor = 0.1f;
/** A note whose fundamental was mostly explained by notes already taken is not taken. */
constexpr float kFundamentalLeft = 0.2f;

struct Peak
{
    float pitch;     ///< fractional MIDI note
    float amplitude; ///< square root of the magnitude: keeps quieter chord notes in view
    float residual;  ///< what the notes taken so far leave of it
};

/** The partials of one candidate note: the peak matched to every harmonic, or -1. */
struct Candidate
{
    int note = -1;
    float pitch = 0.0f;
    std::array<int, kHarmonics> partials{};
    int numPartials = 0;
};

const std::array<float, kHarmonics>& harmonicWeights()
{
    static const std::array<float, kHarmonics> weights = []
    {
        std::array<float, kHarmonics> w{};
        for (int h = 0; h < kHarmonics; ++h)
            w[(size_t) h] = 1.0f / std::sqrt ((float) (h + 1));
        return w;
    }();
    return weights;
}

const std::array<float, kHarmonics>& harmonicOffsets()
{
    static const std::array<float, kHarmonics> offsets = []
    {
        std::array<float, kHarmonics> o{};
        for (int h = 0; h < kHarmonics; ++h)
            o[(size_t) h] = 12.0f * std::log2 ((float) (h + 1));
        return o;
    }();
    return offsets;
}

float sanitise (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}
} // namespace

struct PitchSalienceBackend::Analysis
{
    // The pitch frames are windowed here (shorter than the transform); the analyser adds no window.
    SvAnalysis::FFTAnalyser pitchFft{kPitchFrameSize, kFrameHop, SvAnalysis::WindowType::rectangular,
                                     SvAnalysis::WindowNormalisation::none,
                                     SvAnalysis::FFTAnalyser::GainNormalisation::none};
    std::vector<float> pitchWindow = []
    {
        std::vector<float> w ((size_t) kPitchFrameLength);
        SvAnalysis::makeWindow (w.data(), kPitchFrameLength, SvAnalysis::WindowType::hann,
                                SvAnalysis::WindowNormalisation::none, 0.0f);
        return w;
    }();
    std::vector<float> pitchFrame = std::vector<float> ((size_t) kPitchFrameSize);
    SvAnalysis::FFTAnalyser onsetFft{kOnsetFrameSize, kFrameHop, SvAnalysis::WindowType::hann,
                                     SvAnalysis::WindowNormalisation::none,
                                     SvAnalysis::FFTAnalyser::GainNormalisation::none};
    SvAnalysis::LogSpectrumTransformer pitchAxis, onsetAxis;

    std::vector<float> window;         // one sanitised input window
    std::vector<Peak> peaks;           // of the current frame
    std::vector<Candidate> candidates; // of the current frame
    std::vector<float> onsetBands;     // frames × notes: short-frame energy around each note
    std::vector<float> notePitch;      // frames × notes: the fundamental's pitch of taken notes

    /** Fills one window's three outputs: notes and onsets 172 × 88, contour 172 × 264. */
    void analyseWindow (const float* input, float* notes, float* onsets, float* contour)
    {
        window.assign (input, input + kWindowLength);
        for (auto& x : window)
            x = sanitise (x);

        onsetBands.assign ((size_t) kFramesPerWindow * kNoteBins, 0.0f);
        notePitch.assign ((size_t) kFramesPerWindow * kNoteBins, 0.0f);

        for (int t = 0; t < kFramesPerWindow; ++t)
        {
            findPeaks (t);
            takeNotes (notes + (size_t) t * kNoteBins, notePitch.data() + (size_t) t * kNoteBins);
            measureOnsetBands (t, onsetBands.data() + (size_t) t * kNoteBins);
        }

        writeOnsets (notes, onsets);
        writeContour (notes, contour);
    }

    SvAnalysis::RealFrame frameAround (SvAnalysis::FFTAnalyser& fft, int centre)
    {
        const int size = fft.getSize();
        const int start = centre - size / 2;
        const int first = std::max (start, 0);
        const int end = std::min (start + size, kWindowLength);
        const float* channels[] = {window.data() + first};
        const juce::dsp::AudioBlock<const float> block (channels, 1, (size_t) std::max (end - first, 0));
        return fft.analyseFrameReal (block, first - start, SvAnalysis::FrameFormat::withDc, (double) kSampleRate,
                                     false);
    }

    /** The peaks of one pitch frame. The log axis finds them and tells whether they stand
        out against the local level; the linear bins then place each one (a parabola through the
        log magnitudes of its three bins) and give its magnitude, since at low pitches the log
        bins are finer than the linear ones and only interpolate them. */
    /** The windowed pitch frame around a sample, centred in the transform. */
    SvAnalysis::RealFrame pitchFrameAround (int centre)
    {
        std::fill (pitchFrame.begin(), pitchFrame.end(), 0.0f);
        const int start = centre - kPitchFrameLength / 2;
        const int pad = (kPitchFrameSize - kPitchFrameLength) / 2;
        for (int i = std::max (0, -start); i < kPitchFrameLength && start + i < kWindowLength; ++i)
            pitchFrame[(size_t) (pad + i)] = window[(size_t) (start + i)] * pitchWindow[(size_t) i];
        const float* channels[] = {pitchFrame.data()};
        const juce::dsp::AudioBlock<const float> block (channels, 1, (size_t) kPitchFrameSize);
        return pitchFft.analyseFrameReal (block, 0, SvAnalysis::FrameFormat::withDc, (double) kSampleRate, false);
    }

    void findPeaks (int t)
    {
        peaks.clear();
        const auto frame = pitchFrameAround (t * kFrameHop);
        auto spectrum = pitchAxis.toLogSpectrum (frame, {kAxisLowest, kAxisEnd}, kBinsPerSemitone);
        const auto raw = spectrum.getMagnitudes();
        SvAnalysis::whitenSpectrum<72> (spectrum);
        const auto& white = spectrum.getMagnitudes();

        const float binHz = (float) kSampleRate / (float) kPitchFrameSize;
        const int numBins = frame.numBins;
        int lastBin = -1;
        float loudest = 0.0f;

        const int n = (int) raw.size();
        for (int j = 1; j + 1 < n; ++j)
        {
            if (! (white[(size_t) j] > white[(size_t) j - 1] && white[(size_t) j] >= white[(size_t) j + 1] &&
                   white[(size_t) j] >= kPeakContrast && raw[(size_t) j] > 0.0f))
                continue;

            // The loudest linear bin under the log peak and its neighbours.
            const int low = std::max (1, (int) std::floor (spectrum.binToFrequency ((float) j - 1.0f) / binHz));
            const int high =
                std::min (numBins - 2, (int) std::ceil (spectrum.binToFrequency ((float) j + 1.0f) / binHz));
            int k = -1;
            for (int i = low; i <= high; ++i)
                if (k < 0 || frame[i] > frame[k])
                    k = i;
            if (k < 0 || k == lastBin || ! (frame[k] >= frame[k - 1] && frame[k] >= frame[k + 1]) || frame[k] <= 0.0f)
                continue;
            lastBin = k;

            const float a = std::log (frame[k - 1] + 1.0e-20f), b = std::log (frame[k]),
                        c = std::log (frame[k + 1] + 1.0e-20f);
            const float curvature = a - 2.0f * b + c;
            const float shift = curvature < 0.0f ? juce::jlimit (-0.5f, 0.5f, 0.5f * (a - c) / curvature) : 0.0f;
            const float magnitude = std::exp (b - 0.25f * (a - c) * shift);
            const float pitch = 69.0f + 12.0f * std::log2 (((float) k + shift) * binHz / 440.0f);
            if (pitch < (float) kAxisLowest)
                continue;
            peaks.push_back ({pitch, magnitude, magnitude});
            loudest = std::max (loudest, magnitude);
        }

        // Peaks far below the loudest one are left out; the rest are kept by pitch, with the
        // square root of their magnitude.
        peaks.erase (std::remove_if (peaks.begin(), peaks.end(),
                                     [&] (const Peak& p) { return p.amplitude < kPeakFloor * loudest; }),
                     peaks.end());
        std::sort (peaks.begin(), peaks.end(), [] (const Peak& x, const Peak& y) { return x.pitch < y.pitch; });
        for (auto& p : peaks)
            p.amplitude = p.residual = std::sqrt (p.amplitude);
    }

    /** The index of the loudest peak with its pitch in [low, high), or -1. */
    int loudestPeakIn (float low, float high) const
    {
        auto it = std::lower_bound (peaks.begin(), peaks.end(), low,
                                    [] (const Peak& p, float value) { return p.pitch < value; });
        int best = -1;
        for (; it != peaks.end() && it->pitch < high; ++it)
            if (best < 0 || it->amplitude > peaks[(size_t) best].amplitude)
                best = (int) (it - peaks.begin());
        return best;
    }

    void collectCandidates()
    {
        candidates.clear();
        const auto& offsets = harmonicOffsets();
        for (int k = 0; k < kNoteBins; ++k)
        {
            const float note = (float) (kLowestNote + k);
            const int fundamental = loudestPeakIn (note - 0.5f, note + 0.5f);
            if (fundamental < 0)
                continue;

            Candidate c;
            c.note = k;
            c.pitch = peaks[(size_t) fundamental].pitch;
            c.partials.fill (-1);
            c.partials[0] = fundamental;
            c.numPartials = 1;
            // Stiff strings put partial n at n f0 sqrt (1 + B n^2), about 8.66 B n^2 semitones sharp
            // for small B. B is fitted (least squares) on the way up to the partials that sit
            // where the fit so far expects them, so a neighbour's partial cannot bend it.
            float stiffness = 0.0f, fitNumerator = 0.0f, fitDenominator = 0.0f;
            for (int h = 1; h < kHarmonics; ++h)
            {
                const float n = (float) (h + 1);
                const float stretch = 6.0f * std::log2 (1.0f + stiffness * n * n);
                const float place = c.pitch + offsets[(size_t) h] + stretch;
                if (place >= (float) kAxisEnd)
                    break;
                const int found = loudestPeakIn (place - kPartialTolerance, place + kPartialTolerance);
                c.partials[(size_t) h] = found;
                c.numPartials = h + 1;
                if (found >= 0 && std::abs (peaks[(size_t) found].pitch - place) < kConsistentPartial)
                {
                    const float sharp = peaks[(size_t) found].pitch - c.pitch - offsets[(size_t) h];
                    fitNumerator += sharp * n * n;
                    fitDenominator += 8.66f * n * n * n * n;
                    stiffness = juce::jlimit (0.0f, kLargestStiffness, fitNumerator / fitDenominator);
                }
            }
            candidates.push_back (c);
        }
    }

    float salience (const Candidate& c) const
    {
        const auto& f = peaks[(size_t) c.partials[0]];
        if (f.residual < kFundamentalLeft * f.amplitude)
            return 0.0f;

        const auto& weights = harmonicWeights();
        float sum = 0.0f;
        for (int h = 0; h < std::min (c.numPartials, kSalienceHarmonics); ++h)
            if (c.partials[(size_t) h] >= 0)
                sum += weights[(size_t) h] * peaks[(size_t) c.partials[(size_t) h]].residual;
        return sum;
    }

    /** Takes away what a note explains of its partials: all of its fundamental, and of every
        other partial no more than the mean of its neighbouring partials (as measured, before any
        note took its share; the one neighbour found when the other is missing), so a partial that stands out above the
       note's smooth envelope keeps the rest for a note of its own. */
    void explain (const Candidate& c)
    {
        std::array<float, kHarmonics + 1> level{};
        for (int h = 0; h < c.numPartials; ++h)
            level[(size_t) h] = c.partials[(size_t) h] >= 0 ? peaks[(size_t) c.partials[(size_t) h]].amplitude : 0.0f;

        for (int h = 0; h < c.numPartials; ++h)
        {
            const int index = c.partials[(size_t) h];
            if (index < 0)
                continue;
            auto& residual = peaks[(size_t) index].residual;
            const float below = level[(size_t) h - (h > 0 ? 1 : 0)], above = level[(size_t) h + 1];
            const float envelope = h == 0                         ? residual
                                   : below > 0.0f && above > 0.0f ? 0.5f * (below + above)
                                                                  : std::max (below, above);
            residual = std::max (0.0f, residual - std::min (residual, envelope));
        }
    }

    void takeNotes (float* posteriors, float* pitches)
    {
        std::fill (posteriors, posteriors + kNoteBins, 0.0f);
        collectCandidates();
        if (candidates.empty())
            return;

        std::array<float, kNoteBins> taken{};
        float first = 0.0f;
        for (int n = 0; n < kMaxNotes; ++n)
        {
            int best = -1;
            float bestSalience = 0.0f;
            for (size_t i = 0; i < candidates.size(); ++i)
            {
                if (taken[(size_t) candidates[i].note] > 0.0f)
                    continue;
                const float s = salience (candidates[i]);
                if (s > bestSalience)
                {
                    bestSalience = s;
                    best = (int) i;
                }
            }
            if (best < 0 || bestSalience < kRelativeSalienceFloor * first)
                break;
            if (n == 0)
                first = bestSalience;

            const auto& c = candidates[(size_t) best];
            taken[(size_t) c.note] = bestSalience;
            pitches[c.note] = c.pitch;
            explain (c);
        }

        // Taken notes read from 0.55 (at the floor) to 1 (the strongest); what is left of the
        // others stays below 0.2, under every threshold that reads the posteriors as notes.
        for (const auto& c : candidates)
        {
            const float ratio = first > 0.0f ? taken[(size_t) c.note] / first : 0.0f;
            if (ratio > 0.0f)
                posteriors[c.note] = std::min (1.0f, 0.55f + 0.45f * std::sqrt (ratio));
            else if (first > 0.0f)
                posteriors[c.note] = std::min (0.19f, 0.19f * salience (c) / first);
        }
    }

    /** The short frame's energy around each note's fundamental and next two partials. */
    void measureOnsetBands (int t, float* bands)
    {
        const auto spectrum =
            onsetAxis.toLogSpectrum (frameAround (onsetFft, t * kFrameHop), {kAxisLowest, kAxisEnd}, kBinsPerSemitone);
        const auto& offsets = harmonicOffsets();
        for (int k = 0; k < kNoteBins; ++k)
        {
            float sum = 0.0f;
            for (int h = 0; h < 3; ++h)
            {
                const int centre =
                    (int) std::lround ((kLowestNote + k + offsets[(size_t) h] - kAxisLowest) * kBinsPerSemitone);
                for (int j = centre - 1; j <= centre + 1; ++j)
                    sum += spectrum.getMagnitudeSafe (j);
            }
            bands[k] = sum;
        }
    }

    /** A note's onset: how sharply the short-frame energy around it rose since the previous
        frame, as far as the note sounds in this frame (whose long pitch frame sees it already). */
    void writeOnsets (const float* notes, float* onsets)
    {
        std::fill (onsets, onsets + (size_t) kFramesPerWindow * kNoteBins, 0.0f);
        // Rises out of near silence (a release, the tail of a neighbour) count from 40 dB below
        // the window's loudest band, not from nothing.
        const float floor = std::max (1.0e-3f, 0.01f * *std::max_element (onsetBands.begin(), onsetBands.end()));
        for (int t = 1; t < kFramesPerWindow; ++t)
            for (int k = 0; k < kNoteBins; ++k)
            {
                const float sounding = notes[(size_t) t * kNoteBins + (size_t) k];
                if (sounding < 0.5f)
                    continue;
                const float now = onsetBands[(size_t) t * kNoteBins + (size_t) k];
                const float before = onsetBands[(size_t) (t - 1) * kNoteBins + (size_t) k];
                const float rise = std::log ((now + floor) / (before + floor)); // 1 = 8.7 dB in one hop
                onsets[(size_t) t * kNoteBins + (size_t) k] = juce::jlimit (0.0f, 1.0f, rise) * sounding;
            }
    }

    /** Three bins a semitone from MIDI 21: each taken note's posterior around its measured pitch. */
    void writeContour (const float* notes, float* contour)
    {
        std::fill (contour, contour + (size_t) kFramesPerWindow * kContourBins, 0.0f);
        for (int t = 0; t < kFramesPerWindow; ++t)
            for (int k = 0; k < kNoteBins; ++k)
            {
                const float pitch = notePitch[(size_t) t * kNoteBins + (size_t) k];
                const float p = notes[(size_t) t * kNoteBins + (size_t) k];
                if (pitch <= 0.0f || p < 0.5f)
                    continue;
                const float centre = (pitch - (float) kLowestNote) * kBinsPerSemitone;
                for (int j = (int) std::floor (centre) - 1; j <= (int) std::ceil (centre) + 1; ++j)
                    if (j >= 0 && j < kContourBins)
                    {
                        auto& value = contour[(size_t) t * kContourBins + (size_t) j];
                        value = std::max (value, p * std::max (0.0f, 1.0f - 0.5f * std::abs ((float) j - centre)));
                    }
            }
    }
};

PitchSalienceBackend::PitchSalienceBackend() : analysis (std::make_unique<Analysis>()) {}

PitchSalienceBackend::~PitchSalienceBackend() = default;

std::vector<Tensor> PitchSalienceBackend::run (const std::string& inputName, const Tensor& input,
                                               const std::vector<std::string>& outputNames)
{
    if (inputName != kInputName)
        throw std::runtime_error ("pitch salience: no input named '" + inputName + "'");
    if (input.shape.size() != 3 || input.shape[0] < 1 || input.shape[1] != kWindowLength || input.shape[2] != 1 ||
        input.data.size() != (size_t) input.shape[0] * kWindowLength)
        throw std::runtime_error ("pitch salience: the input is not shaped [windows, 43844, 1]");

    const int windows = (int) input.shape[0];
    std::array<Tensor, 3> made;
    const int bins[] = {kNoteBins, kNoteBins, kContourBins};
    for (size_t o = 0; o < made.size(); ++o)
    {
        made[o].shape = {windows, kFramesPerWindow, bins[o]};
        made[o].data.assign ((size_t) windows * kFramesPerWindow * (size_t) bins[o], 0.0f);
    }

    for (int w = 0; w < windows; ++w)
        analysis->analyseWindow (input.data.data() + (size_t) w * kWindowLength,
                                 made[0].data.data() + (size_t) w * kFramesPerWindow * kNoteBins,
                                 made[1].data.data() + (size_t) w * kFramesPerWindow * kNoteBins,
                                 made[2].data.data() + (size_t) w * kFramesPerWindow * kContourBins);

    std::vector<Tensor> outputs;
    for (const auto& name : outputNames)
    {
        const auto found =
            std::find_if (kOutputNames.begin(), kOutputNames.end(), [&] (const char* known) { return name == known; });
        if (found == kOutputNames.end())
            throw std::runtime_error ("pitch salience: no output named '" + name + "'");
        outputs.push_back (made[(size_t) (found - kOutputNames.begin())]);
    }
    return outputs;
}

std::unique_ptr<InferenceBackend> makeDefaultBackend()
{
    return std::make_unique<PitchSalienceBackend>();
}

} // namespace basic_pitch
