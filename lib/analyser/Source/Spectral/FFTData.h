#pragma once

#include "AlignedBlock.h"

#include <algorithm>
#include <complex>
#include <cstring>

namespace SvAnalysis
{

/** Which bins of a real-input transform a frame keeps. Stored values; they never change. */
enum class FrameFormat
{
    fullSpectrum = 0, ///< all N complex bins, negative frequencies included
    withDc = 1,       ///< bins 0 (DC) .. N/2 (Nyquist): N/2 + 1 bins
    withoutDc = 2     ///< bins 1 .. N/2: bin k holds transform bin k + 1, N/2 bins
};

/** The number of bins a frame of the given format holds for an FFT of frameSize points. */
inline int getNumBinsForFormat (FrameFormat format, int frameSize) noexcept
{
    switch (format)
    {
    case FrameFormat::fullSpectrum:
        return frameSize;
    case FrameFormat::withDc:
        return frameSize / 2 + 1;
    case FrameFormat::withoutDc:
        return frameSize / 2;
    }
    return 0;
}

/** One analysed frame: a view of bins that someone else owns (an analyser's work buffer or a
    spectrogram), valid as long as that owner leaves them alone. T is float (magnitude or
    power) or std::complex<float>.
*/
template <typename T> struct FrameType
{
    const T* data = nullptr;
    int frameSize = 0; ///< the FFT size N
    int numBins = 0;   ///< as the format gives it
    FrameFormat format = FrameFormat::withoutDc;
    double sampleRate = 0.0;

    const T& operator[] (int bin) const noexcept { return data[bin]; }
};

/** A spectrogram that owns its frames: one frame after the other in 64-byte aligned storage
    that grows by powers of two. Filled by FFTAnalyser and read by the analysers; one
    thread at a time.
*/
template <typename T> class FFTData
{
public:
    FFTData() = default;
    FFTData (int frameSizeToUse, FrameFormat formatToUse, double sampleRateToUse)
        : frameSize (frameSizeToUse), format (formatToUse), sampleRate (sampleRateToUse)
    {
    }

    FFTData (FFTData&&) noexcept = default;
    FFTData& operator= (FFTData&&) noexcept = default;

    int getFrameSize() const noexcept { return frameSize; }
    FrameFormat getFormat() const noexcept { return format; }
    int getNumFrames() const noexcept { return numFrames; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** Bins per frame in this spectrogram's format. */
    int getNumBins() const noexcept { return getNumBinsForFormat (format, frameSize); }

    size_t getCapacity() const noexcept { return storage.getCapacity(); }
    size_t getAlignment() const noexcept { return storage.getAlignment(); }

    const T* getFrameData (int index) const noexcept { return storage.get() + (size_t) index * (size_t) getNumBins(); }
    T* getFrameData (int index) noexcept { return storage.get() + (size_t) index * (size_t) getNumBins(); }

    FrameType<T> getFrame (int index) const noexcept
    {
        return {getFrameData (index), frameSize, getNumBins(), format, sampleRate};
    }

    /** Appends a copy of a frame's bins; a frame with fewer bins than the format leaves the
        rest of its slot zero, one with more is cut. Throws std::bad_alloc when growing fails,
        with the frames already held left intact.
    */
    void appendFrame (const FrameType<T>& frame)
    {
        const size_t bins = (size_t) getNumBins();
        const size_t needed = ((size_t) numFrames + 1) * bins;

        if (storage.getCapacity() < needed)
            allocate (nextPowerOfTwo (needed));

        T* slot = storage.get() + (size_t) numFrames * bins;
        std::fill (slot, slot + bins, T{});
        ++numFrames;

        const size_t toCopy = std::min (bins, (size_t) std::max (frame.numBins, 0));
        if (frame.data != nullptr && toCopy > 0)
            std::memcpy (static_cast<void*> (slot), frame.data, toCopy * sizeof (T));
    }

    /** Sets the capacity in elements, keeping the frames already held. */
    void allocate (size_t capacity)
    {
        if (capacity == storage.getCapacity())
            return;

        if (numFrames == 0)
        {
            storage.allocate (capacity, 64, false, true);
            return;
        }

        AlignedBlock<T> grown;
        grown.allocate (capacity, 64, false, true);
        // Shrinking below the frames held keeps only the whole frames that fit.
        const size_t bins = (size_t) std::max (getNumBins(), 1);
        const size_t kept = std::min (capacity, (size_t) numFrames * bins) / bins * bins;
        std::memcpy (static_cast<void*> (grown.get()), storage.get(), kept * sizeof (T));
        storage = std::move (grown);
        numFrames = (int) (kept / bins);
    }

    /** Forgets every frame but keeps the storage. */
    void clearFrames() noexcept { numFrames = 0; }

    static size_t nextPowerOfTwo (size_t n) noexcept
    {
        size_t p = 1;
        while (p < n)
            p <<= 1;
        return p;
    }

private:
    int frameSize = 0;
    FrameFormat format = FrameFormat::withoutDc;
    int numFrames = 0;
    double sampleRate = 0.0;
    AlignedBlock<T> storage;
};

using ComplexFrame = FrameType<std::complex<float>>;
using RealFrame = FrameType<float>;
using ComplexSpectrogram = FFTData<std::complex<float>>;
using RealSpectrogram = FFTData<float>;

} // namespace SvAnalysis
