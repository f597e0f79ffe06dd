/*
 * Checks the median filter in its two uses: as a running window that takes one value at a time,
 * and as a pass over a whole array. Expected medians are worked out by hand or taken from a sorted
 * copy of the window.
 */
#include "Tonal/MedianFilter.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>

using namespace SvAnalysis;

TEST (MedianFilterTest, runningMedianReplacesTheOldestValue)
{
    // The window starts full of zeros. After 5, 1 and 9 the next value, 2, pushes out the 5,
    // leaving 1, 9 and 2.
    MedianFilter filter (3);
    EXPECT_EQ (filter.getMedian(), 0.0f);
    for (float v : {5.0f, 1.0f, 9.0f})
        filter.addValue (v);
    EXPECT_EQ (filter.getMedian(), 5.0f);
    filter.addValue (2.0f);
    EXPECT_EQ (filter.getMedian(), 2.0f);

    // An even window averages its two middle values: the 18th and 19th smallest of 36.
    MedianFilter even (36);
    for (int i = 36; i >= 1; --i)
        even.addValue ((float) i);
    EXPECT_EQ (even.getMedian(), 18.5f);
}

TEST (MedianFilterTest, replaceValueOfAnUnknownValueChangesNothing)
{
    MedianFilter filter (3);
    for (float v : {1.0f, 2.0f, 3.0f})
        filter.addValue (v);
    // 10 is above and -10 below every value held, so a search for either runs off one end of the
    // sorted values.
    filter.replaceValue (10.0f, 7.0f);
    filter.replaceValue (-10.0f, 7.0f);
    EXPECT_EQ (filter.getMedian(), 2.0f);
}

TEST (MedianFilterTest, matchesASortedWindowOverRandomValues)
{
    juce::Random random (11);
    for (int w : {1, 2, 5, 36})
    {
        MedianFilter filter (w);
        // Starts with w zeros like the filter, so a full window exists from the first step.
        std::vector<float> history ((size_t) w, 0.0f);
        for (int i = 0; i < 500; ++i)
        {
            const float v = (float) random.nextInt (20); // repeats exercise equal values
            filter.addValue (v);
            history.push_back (v);
            std::vector<float> window (history.end() - w, history.end());
            std::sort (window.begin(), window.end());
            const float expected =
                w % 2 == 1 ? window[(size_t) w / 2] : (window[(size_t) w / 2] + window[(size_t) w / 2 - 1]) * 0.5f;
            ASSERT_EQ (filter.getMedian(), expected) << "w " << w << " step " << i;
        }
    }
}

TEST (MedianFilterTest, processArrayWithAndWithoutExtendedEdges)
{
    struct Case
    {
        std::vector<float> input;
        int window;
        bool extend;
        std::vector<float> expected;
    };
    // Without extension the edges are padded with zeros, so a lone 5 becomes the median of 0, 5,
    // 0. With extension the end values repeat. A window of 4 reaches one value back and two ahead:
    // the first output takes 3, 3, 1, 2 and gives 2.5.
    const std::vector<Case> cases = {
        {{1, 100, 1, 1, 1}, 3, false, {1, 1, 1, 1, 1}},
        {{1, 100, 1, 1, 1}, 3, true, {1, 1, 1, 1, 1}},
        {{5}, 3, false, {0}},
        {{5}, 3, true, {5}},
        {{3, 1, 2, 9, 4}, 3, false, {1, 2, 2, 4, 4}},
        {{3, 1, 2, 9, 4}, 4, true, {2.5f, 2.5f, 3.0f, 4.0f, 4.0f}},
        {{}, 3, true, {}},
    };

    for (const auto& c : cases)
    {
        auto values = c.input;
        MedianFilter::processArray (values, c.window, c.extend);
        EXPECT_EQ (values, c.expected) << "window " << c.window << " extend " << c.extend;
    }
}
