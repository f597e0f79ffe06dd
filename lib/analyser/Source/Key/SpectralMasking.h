#pragma once

#include "Spectral/FFTData.h"

#include <stdexcept>

namespace SvAnalysis
{
/** Thrown when a spectrum holds values no analysis can use (a NaN power). */
class SpecException : public std::runtime_error
{
public:
    SpecException() : std::runtime_error ("spectral processing exception") {}
};

/** Functions that split a spectrogram into harmonic and percussive parts by median filtering.
    Every result has its input's frame size, format, frame count and sample rate. They keep no
    state, so any number of threads may call them at once.
*/

/** |X|^2 per bin. Throws SpecException when a power is NaN. */
RealSpectrogram getPowerSpectrum (const ComplexSpectrogram& spectrum);

/** The running median of length values centred on every element, along time (acrossFrames)
    or along frequency, with zeros beyond the edges. NaN values count as 0.
*/
RealSpectrogram getMedianFilteredSpectrum (const RealSpectrogram& spectrum, int length, bool acrossFrames);

/** m = V / (H + V) per element, 0 where H + V is not positive; shaped like H, computed over the
    frames and bins the two share.
*/
RealSpectrogram createSpectralMask (const RealSpectrogram& harmonic, const RealSpectrogram& percussive);

/** S x (1 - M) with complement, S x M without; elements beyond the smaller of the two are zero. */
ComplexSpectrogram getMaskedSpectrum (const ComplexSpectrogram& spectrum, const RealSpectrogram& mask, bool complement);
} // namespace SvAnalysis
