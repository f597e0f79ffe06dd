#include "MedianFilter.h"

#include <algorithm>

namespace SvAnalysis
{

MedianFilter::MedianFilter (int windowSize)
    : window ((size_t) std::max (windowSize, 1), 0.0f), sorted ((size_t) std::max (windowSize, 1), 0.0f),
      size (std::max (windowSize, 1))
{
}

void MedianFilter::addValue (float value) noexcept
{
    const float old = window[(size_t) writePosition];
    window[(size_t) writePosition] = value;
    if (++writePosition == size)
        writePosition = 0;
    replaceValue (value, old);
}

namespace
{
// How many of the sorted values lie below (or, with orEqual, not above) a value. Counting
// the whole short list without early exits beats a search whose branches cannot be predicted.
int countBelow (const float* s, int size, float value, bool orEqual) noexcept
{
    int count = 0;
    if (orEqual)
        for (int i = 0; i < size; ++i)
            count += s[i] <= value ? 1 : 0;
    else
        for (int i = 0; i < size; ++i)
            count += s[i] < value ? 1 : 0;
    return count;
}
} // namespace

void MedianFilter::replaceValue (float newValue, float oldValue) noexcept
{
    float* s = sorted.data();

    // The counts find the same slots as the scans of a plain insertion: the first (or last)
    // slot holding oldValue, and where newValue belongs. The values between move by one.
    if (newValue > oldValue)
    {
        const int p = countBelow (s, size, oldValue, false);
        if (p == size || s[p] != oldValue)
            return;

        const int q = countBelow (s, size, newValue, false);
        for (int i = p; i < q - 1; ++i)
            s[i] = s[i + 1];
        s[q - 1] = newValue;
        return;
    }

    const int p = countBelow (s, size, oldValue, true) - 1;
    if (p < 0 || s[p] != oldValue)
        return;

    const int r = countBelow (s, p, newValue, true);
    for (int j = p; j > r; --j)
        s[j] = s[j - 1];
    s[r] = newValue;
}

void MedianFilter::processArray (std::vector<float>& values, int windowSize, bool extendEdges)
{
    processArray (values.data(), (int) values.size(), windowSize, extendEdges);
}

void MedianFilter::processArray (float* values, int numValues, int windowSize, bool extendEdges)
{
    if (values == nullptr || numValues <= 0)
        return;

    MedianFilter filter (windowSize);
    const int half = filter.getSize() / 2;
    const float last = values[numValues - 1];
    const float beyondEnd = extendEdges ? last : 0.0f;
    auto valueAt = [&] (int i) { return i < numValues ? values[i] : beyondEnd; };

    if (extendEdges)
        for (int i = 0; i <= half; ++i)
            filter.addValue (values[0]);

    for (int i = 0; i < half; ++i)
        filter.addValue (valueAt (i));

    // Values ahead of i are read before they are overwritten.
    for (int i = 0; i < numValues; ++i)
    {
        filter.addValue (valueAt (i + half));
        values[i] = filter.getMedian();
    }
}

} // namespace SvAnalysis
