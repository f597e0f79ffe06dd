#pragma once

#include <cstddef>
#include <vector>

namespace SvAnalysis
{

/** The running median of the last W values, kept in a sorted copy that one new value
    updates with a single pass. A new filter behaves as if W zeros had been seen.
    Allocates only in its constructor; one thread at a time per filter, filters share nothing.
*/
class MedianFilter
{
public:
    /** @param windowSize  W, at least 1 */
    explicit MedianFilter (int windowSize);

    /** Adds a value, replacing the oldest. Callers replace NaN by 0 first. */
    void addValue (float value) noexcept;

    /** The middle value for odd W, the mean of the two middle values for even W. */
    float getMedian() const noexcept
    {
        if (size % 2 == 1)
            return sorted[(size_t) (size / 2)];
        return (sorted[(size_t) (size / 2)] + sorted[(size_t) (size / 2 - 1)]) * 0.5f;
    }

    /** Keeps the sorted copy ordered after oldValue has been replaced by newValue; an oldValue
        that is not held leaves it unchanged.
    */
    void replaceValue (float newValue, float oldValue) noexcept;

    int getSize() const noexcept { return size; }

    /** Replaces each value by the median of the W values around it. Missing values beyond
        the ends count as 0, or with extendEdges as the first and the last value.
    */
    static void processArray (std::vector<float>& values, int windowSize, bool extendEdges);
    static void processArray (float* values, int numValues, int windowSize, bool extendEdges);

private:
    std::vector<float> window;
    std::vector<float> sorted;
    int writePosition = 0;
    int size;
};

} // namespace SvAnalysis
