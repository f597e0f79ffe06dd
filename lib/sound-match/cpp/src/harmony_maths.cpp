/*
 * Finds the root pitch class of a bar from its 12 values. A bar with fewer than three strong
 * values is decided by the interval between its two loudest, and a fuller one by its best cosine
 * against eight chord shapes on all 12 roots.
 */
#include "harmony_maths.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace soundmatch::harmony
{

const std::vector<std::vector<int>>& chordTemplates()
{
    static const std::vector<std::vector<int>> templates{{0, 4, 7}, {0, 3, 7},     {0, 2, 7},     {0, 5, 7},
                                                         {0, 3, 6}, {0, 3, 7, 10}, {0, 4, 7, 11}, {0, 4, 7, 10}};
    return templates;
}

float sum12 (const BarProfile& profile) noexcept
{
    float total = 0.0f;
    for (float v : profile)
        total += v;
    return total;
}

int estimateRoot (const BarProfile& p)
{
    const float total = sum12 (p);
    if (! (total > 0.0f))
        return -1;

    int strong = 0;
    for (float v : p)
        if (v >= 0.12f * total)
            ++strong;

    if (strong < 3)
    {
        std::array<int, 12> order{};
        std::iota (order.begin(), order.end(), 0);
        std::stable_sort (order.begin(), order.end(), [&] (int a, int b) { return p[(size_t) a] > p[(size_t) b]; });
        const int top = order[0], second = order[1];
        // Measured upward from the quieter note: G (7) louder than C (0) gives 7, so C is
        // returned, while C louder than G gives 5 and C stays as the top.
        const int interval = ((top - second) % 12 + 12) % 12;
        if (p[(size_t) second] >= 0.12f * total && p[(size_t) second] >= 0.5f * p[(size_t) top] &&
            (interval == 7 || interval == 3 || interval == 4))
            return second;
        return top;
    }

    float squares = 0.0f;
    for (float v : p)
        squares += v * v;
    const float norm = std::sqrt (squares);

    float best = -1.0f;
    int root = 0;
    for (int r = 0; r < 12; ++r)
        for (const auto& chord : chordTemplates())
        {
            float sum = 0.0f;
            for (int k : chord)
                sum += p[(size_t) ((r + k) % 12)];
            // Dividing by the root of the chord size stops four-note shapes winning by size: an
            // equal C-E-G scores 1 as major, but about 0.87 as major seventh.
            const float score = sum / (norm * std::sqrt ((float) chord.size()));
            if (score > best)
            {
                best = score;
                root = r;
            }
        }
    return root;
}

} // namespace soundmatch::harmony
