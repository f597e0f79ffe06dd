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

float MedianFilter::getMedian() const noexcept
{
    if (size % 2 == 1)
        return sorted[(size_t) (size / 2)];

    return (sorted[(size_t) (size / 2)] + sorted[(size_t) (size / 2 - 1)]) * 0.5f;
}

void MedianFilter::replaceValue (float newValue, float oldValue) noexcept
{
    float* s = sorted.data();

    if (newValue > oldValue)
    {
        int p = 0;
        while (p < size && s[p] != oldValue)
            ++p;
        if (p == size)
            return;

        for (int i = p; i < size - 1; ++i)
        {
            if (newValue > s[i + 1])
            {
                s[i] = s[i + 1];
                continue;
            }
            s[i] = newValue;
            return;
        }
        s[size - 1] = newValue;
        return;
    }

    int p = size - 1;
    while (p >= 0 && s[p] != oldValue)
        --p;
    if (p < 0)
        return;

    for (int j = p; j > 0; --j)
    {
        if (newValue < s[j - 1])
        {
            s[j] = s[j - 1];
            continue;
        }
        s[j] = newValue;
        return;
    }
    s[0] = newValue;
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
