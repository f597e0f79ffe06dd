#pragma once

#include "MusicalMode.h"
#include "MusicalNote.h"

namespace svsdk
{
/** Chooses the note to transpose to when sounds of different modes are matched. */
class MusicalNoteHelper
{
public:
    /** The note a sound in the source key should be transposed to so that it fits the target
        key: across modes, the target's relative key; otherwise the target note. The source
        note does not enter the result. */
    static MusicalNote getNoteToTransposeTo (MusicalNote sourceNote, MusicalMode sourceMode, MusicalNote targetNote,
                                             MusicalMode targetMode);
};
} // namespace svsdk
