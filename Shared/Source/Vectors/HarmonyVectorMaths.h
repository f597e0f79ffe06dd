#pragma once

#include <vector>

/** The layout of a harmony vector and its transposition arithmetic.

    A harmony vector holds exactly 192 floats: twelve blocks of 16, block b describing pitch
    class b, the blocks running upwards in semitones and wrapping at the octave. Transposing
    a sound by s semitones moves every block s places around the octave; the floats inside a
    block are never reordered. Stateless: every function may run on any thread. */
class HarmonyVectorMaths
{
public:
    static constexpr int numBlocks = 12;
    static constexpr int blockSize = 16;
    static constexpr int dimension = numBlocks * blockSize;

    /** An inclusive range of transpositions in semitones, taken modulo the octave. */
    struct TransposeWindow
    {
        int lo = 0;
        int hi = 0;

        /** Whether the transposition t, reduced to u in 0..11, lies in the window as u or as u - 12. */
        bool allows (int t) const noexcept;
        /** Whether all twelve transpositions are allowed. */
        bool coversOctave() const noexcept;
    };

    /** The shift that brings a candidate nearest a reference, and the distance it leaves. */
    struct ShiftResult
    {
        bool found = false;
        int shift = 0;
        float distance = 0.0f;
    };

    /** v transposed by s semitones (block i moves to block i + s mod 12); empty unless v
        holds 192 values. */
    static std::vector<float> rotate (const std::vector<float>& v, int s);

    /** The squared Euclidean distance, summed in double and rounded once: +infinity for
        lengths that differ, 0 for two empty vectors. */
    static float squaredL2 (const std::vector<float>& a, const std::vector<float>& b);

    /** The shift in -5..6 that brings the candidate nearest the reference. Shifts are tried in
        the order 0, 1, -1, 2, -2 ... 6 and only a strictly smaller distance wins, so ties keep
        the smaller shift, upwards before downwards; a NaN distance never wins. Not found
        unless both hold 192 values. */
    static ShiftResult bestShift (const std::vector<float>& reference, const std::vector<float>& candidate);

    /** t reduced modulo 12 into 0..11. */
    static int reduceModuloOctave (int t) noexcept;
};
