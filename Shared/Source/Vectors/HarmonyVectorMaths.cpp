/*
 * Rotates harmony vectors by whole blocks and measures how far two of them lie apart. bestShift
 * joins the two: it rotates the candidate through all twelve shifts and keeps the one squaredL2
 * rates nearest. reduceModuloOctave folds negative semitones for both rotate and the window test,
 * so these accept any int.
 */
#include "Vectors/HarmonyVectorMaths.h"

#include <cstddef>
#include <limits>

int HarmonyVectorMaths::reduceModuloOctave (int t) noexcept
{
    const int u = t % numBlocks;
    // The remainder keeps the sign of t: -5 gives -5 and becomes 7, while -12 gives 0 and stays.
    return u < 0 ? u + numBlocks : u;
}

bool HarmonyVectorMaths::TransposeWindow::allows (int t) const noexcept
{
    const int u = reduceModuloOctave (t);
    // A window may reach below zero: with lo -2 and hi 3, t = 11 fails as 11 but passes as -1.
    return (lo <= u && u <= hi) || (lo <= u - numBlocks && u - numBlocks <= hi);
}

bool HarmonyVectorMaths::TransposeWindow::coversOctave() const noexcept
{
    for (int t = 0; t < numBlocks; ++t)
        if (! allows (t))
            return false;
    return true;
}

std::vector<float> HarmonyVectorMaths::rotate (const std::vector<float>& v, int s)
{
    if (v.size() != (size_t) dimension)
        return {};

    const int shift = reduceModuloOctave (s);
    std::vector<float> out (v.size());
    for (int block = 0; block < numBlocks; ++block)
    {
        // With a shift of 7, block 8 lands on 15 % 12 = 3.
        const int target = (block + shift) % numBlocks;
        for (int j = 0; j < blockSize; ++j)
            out[(size_t) (target * blockSize + j)] = v[(size_t) (block * blockSize + j)];
    }
    return out;
}

float HarmonyVectorMaths::squaredL2 (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return std::numeric_limits<float>::infinity();

    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        const double difference = (double) a[i] - (double) b[i];
        sum += difference * difference;
    }
    return (float) sum;
}

HarmonyVectorMaths::ShiftResult HarmonyVectorMaths::bestShift (const std::vector<float>& reference,
                                                               const std::vector<float>& candidate)
{
    if (reference.size() != (size_t) dimension || candidate.size() != (size_t) dimension)
        return {};

    static constexpr int order[] = {0, 1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6};
    ShiftResult best{true, 0, std::numeric_limits<float>::infinity()};
    for (const int s : order)
    {
        // A NaN distance compares false and so never wins.
        const float distance = squaredL2 (rotate (candidate, s), reference);
        if (distance < best.distance)
        {
            best.shift = s;
            best.distance = distance;
        }
    }
    return best;
}
