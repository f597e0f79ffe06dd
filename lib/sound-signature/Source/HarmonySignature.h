#pragma once

#include "ClipFraming.h"
#include "SignatureSettings.h"

#include <vector>

namespace SvSignature
{

/** The 192 harmony values of a clip: twelve blocks of sixteen, block p describing the music
    relative to pitch class p (0 = C), each value computed by the same rule for every p, so that
    transposing the clip by s semitones moves block p to block p + s:

        0..3   the chroma energy of p in each of the four bars
        4      its mean chroma energy over the clip
        5      its energy in the bass register
        6..11  the strengths of the major, minor and diminished triads and of the dominant,
               major and minor sevenths rooted on p
        12, 13 its chroma energy on and off the beats
        14     the bass under a triad rooted on p (bass energy times triad strength)
        15     its largest chroma energy in any frame

    Each kind of value is scaled to unit length over the twelve blocks, then the whole vector;
    all zeros only for a silent clip. */
std::vector<float> computeHarmonySignature (const MonoClip& clip, double bpm, const Settings& settings);

} // namespace SvSignature
