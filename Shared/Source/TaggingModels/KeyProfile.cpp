/*
 * Rotates a profile's weights around the twelve pitch classes and rescales them.
 */
#include "KeyProfile.h"

KeyProfile KeyProfile::transposed (int k) const
{
    KeyProfile result{name, {}};
    float sum = 0.0f;
    for (int i = 0; i < 12; ++i)
    {
        // The second modulo handles negative k: i = 0, k = -1 gives 11.
        result.weights[(size_t) (((i + k) % 12 + 12) % 12)] = weights[(size_t) i];
        sum += weights[(size_t) i];
    }
    if (sum != 0.0f)
        for (auto& weight : result.weights)
            weight /= sum;
    return result;
}
