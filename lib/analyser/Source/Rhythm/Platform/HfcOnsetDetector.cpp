/*
 * Finds onsets in a stream of equal hops by following the path of aubio's onset object, with the
 * magnitudes taken straight from the FFT. Creation checks the sizes, then copies the thresholds
 * and delay of a short-lived aubio onset object into the state used from then on. Each hop slides
 * into the window, becomes a spectrum, then one descriptor value, then perhaps a peak. Frame,
 * picker and sample counters carry over between calls, so hops must arrive in order and without
 * gaps.
 */
#include "Rhythm/Platform/HfcOnsetDetector.h"

#define AUBIO_UNSTABLE 1 // the peak picker is only declared among aubio's unstable interfaces
#include <aubio/aubio.h>

#include <cmath>

namespace SvAnalysis
{

namespace
{
// The destroy function is a template argument, so the deleter holds no state and the pointers
// below stay the size of a raw pointer.
template <typename T, void (*destroy) (T*)> struct AubioDeleter
{
    void operator() (T* object) const { destroy (object); }
};
using VectorPtr = std::unique_ptr<fvec_t, AubioDeleter<fvec_t, del_fvec>>;
using SpectrumPtr = std::unique_ptr<cvec_t, AubioDeleter<cvec_t, del_cvec>>;
using FftPtr = std::unique_ptr<aubio_fft_t, AubioDeleter<aubio_fft_t, del_aubio_fft>>;
using DescriptorPtr = std::unique_ptr<aubio_specdesc_t, AubioDeleter<aubio_specdesc_t, del_aubio_specdesc>>;
using PickerPtr = std::unique_ptr<aubio_peakpicker_t, AubioDeleter<aubio_peakpicker_t, del_aubio_peakpicker>>;
using OnsetPtr = std::unique_ptr<aubio_onset_t, AubioDeleter<aubio_onset_t, del_aubio_onset>>;
} // namespace

struct HfcOnsetDetector::Impl
{
    // Both sizes must be set before setUp, which allocates every buffer from them.
    int window = 0, hop = 0;
    // aubio's own settings for "hfc", read from an aubio_onset made with the same sizes.
    juce::int64 delay = 0, minimumInterval = 0;
    // With a compression of zero, process leaves the magnitudes linear.
    float silenceDb = -70.0f, compression = 0.0f;

    // The frame keeps its samples from one hop to the next; the other vectors except shape are
    // overwritten on each call.
    VectorPtr frame, windowed, shape, input, descriptor, peak, spectrum;
    SpectrumPtr magnitudes;
    FftPtr fft;
    DescriptorPtr hfc;
    PickerPtr picker;

    // Counts the samples before the current hop, and so is the position of that hop's first
    // sample.
    juce::int64 samplesDone = 0;
    juce::int64 lastOnset = 0; // on aubio's delayed time line: the onset time plus the delay

    bool setUp (int sampleRate, float silence, float minimumIntervalMs)
    {
        // This object only supplies settings and is freed when setUp returns; no audio passes
        // through it.
        OnsetPtr reference (new_aubio_onset ("hfc", (uint_t) window, (uint_t) hop, (uint_t) sampleRate));
        if (reference == nullptr)
            return false;
        aubio_onset_set_silence (reference.get(), silence);
        aubio_onset_set_minioi_ms (reference.get(), minimumIntervalMs);
        // Delay and minimum interval are read in samples, the unit of the counters in process.
        delay = (juce::int64) aubio_onset_get_delay (reference.get());
        minimumInterval = (juce::int64) aubio_onset_get_minioi (reference.get());
        silenceDb = aubio_onset_get_silence (reference.get());
        compression = aubio_onset_get_compression (reference.get());
        const float threshold = aubio_onset_get_threshold (reference.get());

        frame.reset (new_fvec ((uint_t) window));
        windowed.reset (new_fvec ((uint_t) window));
        shape.reset (new_aubio_window (const_cast<char_t*> ("hanningz"), (uint_t) window));
        input.reset (new_fvec ((uint_t) hop));
        descriptor.reset (new_fvec (1));
        peak.reset (new_fvec (1));
        spectrum.reset (new_fvec ((uint_t) window));
        magnitudes.reset (new_cvec ((uint_t) window));
        fft.reset (new_aubio_fft ((uint_t) window));
        hfc.reset (new_aubio_specdesc (const_cast<char_t*> ("hfc"), (uint_t) window));
        picker.reset (new_aubio_peakpicker());
        if (frame == nullptr || windowed == nullptr || shape == nullptr || input == nullptr || descriptor == nullptr ||
            peak == nullptr || spectrum == nullptr || magnitudes == nullptr || fft == nullptr || hfc == nullptr ||
            picker == nullptr)
            return false;
        // The picker starts with a default threshold of its own, so the one for "hfc" has to be
        // carried over.
        aubio_peakpicker_set_threshold (picker.get(), threshold);
        return true;
    }

    bool isSilent() const { return aubio_silence_detection (input.get(), silenceDb) == 1; }

    bool process (const float* samples, juce::int64& onset)
    {
        // The last window of samples, windowed and rotated as aubio's phase vocoder does; only
        // the magnitudes of its transform are taken.
        std::copy (frame->data + hop, frame->data + window, frame->data);
        // With a window of 1024 and a hop of 256, the old samples 256 to 1023 have moved to the
        // front and the new ones fill 768 to 1023. This needs a hop no longer than the window.
        std::copy (samples, samples + hop, frame->data + window - hop);
        // The silence test looks at the new hop alone, not at the whole window.
        std::copy (samples, samples + hop, input->data);
        fvec_weighted_copy (frame.get(), shape.get(), windowed.get());
        fvec_ishift (windowed.get());
        aubio_fft_do_complex (fft.get(), windowed.get(), spectrum.get());
        aubio_fft_get_norm (spectrum.get(), magnitudes.get());
        if (compression > 0.0f)
            cvec_logmag (magnitudes.get(), compression);
        aubio_specdesc_do (hfc.get(), magnitudes.get(), descriptor.get());
        aubio_peakpicker_do (picker.get(), descriptor.get(), peak.get());

        bool found = false;
        // The picker gives a position in hops, with a fraction, or zero when there is no peak. An
        // offset of 1.5 with 2560 samples done and a hop of 256 gives 2560 + 384 = 2944.
        const float offset = peak->data[0];
        if (offset > 0.0f)
        {
            // A peak: kept unless the hop is silent or it follows the last onset too closely. Near
            // the start, the delayed time line must not give a negative time.
            const juce::int64 candidate = samplesDone + (juce::int64) std::floor (offset * (float) hop + 0.5f);
            if (! isSilent() && lastOnset + minimumInterval < candidate && ! (lastOnset > 0 && delay > candidate))
            {
                // Raising the time to at least the delay keeps the reported onset, which has the
                // delay subtracted, from going below zero.
                lastOnset = std::max (delay, candidate);
                found = true;
            }
        }
        else if (samplesDone <= delay && ! isSilent() &&
                 (samplesDone == 0 || lastOnset + minimumInterval < samplesDone))
        {
            // Sound from the very start is an onset there: the peak picker cannot see it yet.
            lastOnset = samplesDone + delay;
            // The delay added just above is taken off again below, so this onset is reported at
            // the start of the current hop, which is 0 for the first one.
            found = true;
        }
        // Moves on only after the candidate time was computed from the start of this hop.
        samplesDone += hop;
        // The caller's variable is left untouched when nothing was found.
        if (found)
            onset = lastOnset - delay;
        return found;
    }
};

std::unique_ptr<HfcOnsetDetector> HfcOnsetDetector::create (int window, int hop, int sampleRate, float silenceDb,
                                                            float minimumIntervalMs)
{
    // A hop longer than the window would make the copy ranges in process run outside the frame.
    if (window < 2 || hop < 1 || hop > window || sampleRate < 1)
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->window = window;
    impl->hop = hop;
    if (! impl->setUp (sampleRate, silenceDb, minimumIntervalMs))
        return nullptr;
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<HfcOnsetDetector> (new HfcOnsetDetector (std::move (impl)));
}

HfcOnsetDetector::HfcOnsetDetector (std::unique_ptr<Impl> state) : impl (std::move (state)) {}

// Defined here because destroying the unique_ptr needs the complete Impl.
HfcOnsetDetector::~HfcOnsetDetector() = default;

int HfcOnsetDetector::getHop() const noexcept
{
    return impl->hop;
}

bool HfcOnsetDetector::process (const float* hopSamples, juce::int64& onset)
{
    return impl->process (hopSamples, onset);
}

} // namespace SvAnalysis
