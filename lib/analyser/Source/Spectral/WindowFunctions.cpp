#include "WindowFunctions.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace SvAnalysis
{

namespace
{
// The cosine-sum windows evaluate their angle as (k * a) * i in the sample type, with pi
// rounded to the sample type first: stored windows were made that way.
template <typename FloatType>
void fillCosineSum (FloatType* out, int size, FloatType a, FloatType c0, FloatType c1, FloatType c2, FloatType c3)
{
    const FloatType twoA = FloatType (2) * a;
    const FloatType fourA = FloatType (4) * a;
    const FloatType sixA = FloatType (6) * a;

    for (int i = 0; i < size; ++i)
    {
        const FloatType fi = FloatType (i);
        out[i] = c0 - c1 * std::cos (twoA * fi) + c2 * std::cos (fourA * fi) - c3 * std::cos (sixA * fi);
    }
}

template <typename FloatType> FloatType chebyshevPolynomial (FloatType order, FloatType x)
{
    if (std::abs (x) <= FloatType (1))
        return std::cos (order * std::acos (x));

    return std::cosh (order * std::acosh (x));
}
} // namespace

template <typename FloatType> void cheby_win (FloatType* out, int size, FloatType attenuationDb)
{
    if (out == nullptr || size < 1)
        return;

    // Worked in double whatever the sample type: in single precision the sum of the cosine
    // series loses the side-lobe level for long windows (about -38 dB instead of -40 at 2048).
    const double pi = 3.14159265358979323846;
    const double n = (double) size;
    const double order = n - 1.0;
    const double tg = std::pow (10.0, (double) attenuationDb / 20.0);
    // x0 is meaningless for a single point; the value is then tg alone.
    const double x0 = size > 1 ? std::cosh (std::acosh (tg) / order) : 1.0;
    // The series is centred on the window's middle, (N - 1) / 2, for odd and even N alike:
    // centring an even window on N / 2 instead lifts its side lobes by about 4 dB.
    const double m = order * 0.5;

    double largest = 0.0;
    std::vector<double> values ((size_t) size, tg);

    for (int i = 0; i <= size / 2; ++i)
    {
        double value = tg;

        if (m >= 1.0)
        {
            double sum = 0;

            for (int k = 1; (double) k <= m; ++k)
                sum += chebyshevPolynomial (order, x0 * std::cos (pi * k / n)) * std::cos (2.0 * pi * k * (i - m) / n);

            value = tg + 2.0 * sum;
        }

        values[(size_t) i] = value;
        values[(size_t) (size - 1 - i)] = value;
        largest = std::max (largest, value);
    }

    for (int i = 0; i < size; ++i)
        out[i] = (FloatType) (largest > 0.0 ? values[(size_t) i] / largest : values[(size_t) i]);
}

template <typename FloatType>
void makeWindow (FloatType* out, int size, WindowType type, WindowNormalisation normalisation,
                 FloatType chebyshevAttenuationDb)
{
    if (out == nullptr || size < 1)
        return;

    const FloatType pi = FloatType (3.1415927f);
    // A single point would divide by zero; its window is the value at i = 0 either way.
    const FloatType a = size > 1 ? pi / FloatType (size - 1) : FloatType (0);

    switch (type)
    {
    case WindowType::blackmanHarris:
        fillCosineSum<FloatType> (out, size, a, FloatType (0.35875), FloatType (0.48829), FloatType (0.14128),
                                  FloatType (0.01168));
        break;
    case WindowType::blackman:
        fillCosineSum<FloatType> (out, size, a, FloatType (0.42), FloatType (0.5), FloatType (0.08), 0);
        break;
    case WindowType::blackmanNuttall:
        fillCosineSum<FloatType> (out, size, a, FloatType (0.3635819), FloatType (0.4891775), FloatType (0.1365995),
                                  FloatType (0.0106411));
        break;
    case WindowType::nuttall:
        fillCosineSum<FloatType> (out, size, a, FloatType (0.355768), FloatType (0.487396), FloatType (0.144232),
                                  FloatType (0.012604));
        break;
    case WindowType::hamming:
        fillCosineSum<FloatType> (out, size, a, FloatType (0.54), FloatType (0.46), 0, 0);
        break;
    case WindowType::hann:
        for (int i = 0; i < size; ++i)
        {
            const FloatType s = std::sin (a * FloatType (i));
            out[i] = s * s;
        }
        break;
    case WindowType::sine:
        for (int i = 0; i < size; ++i)
            out[i] = std::sin (a * FloatType (i));
        break;
    case WindowType::triangular:
        for (int i = 0; i < size; ++i)
            out[i] = FloatType (1) -
                     (FloatType (2) / FloatType (size)) * std::abs (FloatType (i) - FloatType (0.5) * FloatType (size));
        break;
    case WindowType::chebyshev:
        cheby_win (out, size, chebyshevAttenuationDb);
        break;
    case WindowType::rectangular:
        std::fill (out, out + size, FloatType (1));
        break;
    default:
        return;
    }

    if (normalisation == WindowNormalisation::none)
        return;

    FloatType sum = 0;
    for (int i = 0; i < size; ++i)
        sum += out[i];

    FloatType factor = FloatType (1) / (sum / FloatType (size));
    if (normalisation == WindowNormalisation::rootMean)
        factor = std::sqrt (factor);

    for (int i = 0; i < size; ++i)
        out[i] *= factor;
}

template void makeWindow<float> (float*, int, WindowType, WindowNormalisation, float);
template void makeWindow<double> (double*, int, WindowType, WindowNormalisation, double);
template void cheby_win<float> (float*, int, float);
template void cheby_win<double> (double*, int, double);

} // namespace SvAnalysis
