#pragma once

#include "ClipFraming.h"
#include "SignatureSettings.h"

#include <vector>

namespace SvSignature
{

/** The 704 rhythm values of a clip: onset strength in 11 mel bands at 64 positions (four
    bars of sixteenths from the tempo), band after band, scaled to unit length; never rotated.
    Onset strength is the rise of a band's log power from one spectrum frame to the next. */
std::vector<float> computeRhythmSignature (const MonoClip& clip, double bpm, const Settings& settings);

} // namespace SvSignature
