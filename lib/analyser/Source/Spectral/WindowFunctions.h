#pragma once

namespace SvAnalysis
{

/** Analysis window shapes. The values are stored by callers, so they never change. */
enum class WindowType
{
    blackmanHarris = 0,
    blackman = 1,
    blackmanNuttall = 2,
    nuttall = 3,
    hamming = 4,
    hann = 5,
    sine = 6,
    triangular = 7,
    chebyshev = 8,
    rectangular = 9
};

/** What is done to a window once it is made. */
enum class WindowNormalisation
{
    none = 0,    ///< left as computed
    mean = 1,    ///< scaled so that its mean is 1
    rootMean = 2 ///< scaled by the square root of the factor that makes its mean 1
};

/** Fills out[0 .. size - 1] with a window of the given type, then normalises it.

    Every shape but the triangular one is symmetric over size - 1; the triangular one is
    0 at 0 and 1 at size / 2. The attenuation (in dB) matters only for the Chebyshev window.
    A type outside the enumeration leaves the array as it was.
*/
template <typename FloatType>
void makeWindow (FloatType* out, int size, WindowType type, WindowNormalisation normalisation,
                 FloatType chebyshevAttenuationDb);

/** Fills out[0 .. size - 1] with a Dolph-Chebyshev window whose side lobes lie
    attenuationDb below its peak, scaled so that its largest value is 1.
*/
template <typename FloatType> void cheby_win (FloatType* out, int size, FloatType attenuationDb);

} // namespace SvAnalysis
