#pragma once

#include <array>
#include <vector>

namespace soundmatch
{

/** A pitch-class profile: 12 values, 0 = C .. 11 = B. */
using BarProfile = std::array<float, 12>;

/** Chord templates, profile sums and the root of one bar. Free of shared mutable state: the
    template table is built once, also when several threads ask for it at once. */
namespace harmony
{

/** Major, minor, sus2, sus4, diminished, minor seventh, major seventh, dominant seventh: the
    intervals above the root. */
const std::vector<std::vector<int>>& chordTemplates();

/** The sum of the 12 values, accumulated in index order. */
float sum12 (const BarProfile& profile) noexcept;

/** The root pitch class 0 .. 11 of a bar, or -1 when it sums to 0 or less. One or two clear
    notes decide by their interval (the quieter note is the root when the louder one lies a
    fifth or a third above it); three or more are matched against the chord templates. */
int estimateRoot (const BarProfile& profile);

} // namespace harmony
} // namespace soundmatch
