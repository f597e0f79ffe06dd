/*
 * Picks the note to transpose to: a major sound against A minor gets C, while equal modes or a
 * mode of none leave the target unchanged.
 */
#include "MusicalNoteHelper.h"

namespace svsdk
{
MusicalNote MusicalNoteHelper::getNoteToTransposeTo (MusicalNote, MusicalMode sourceMode, MusicalNote targetNote,
                                                     MusicalMode targetMode)
{
    if (sourceMode == MusicalMode::major && targetMode == MusicalMode::minor)
        return targetNote.getRelativeMajor();

    if (sourceMode == MusicalMode::minor && targetMode == MusicalMode::major)
        return targetNote.getRelativeMinor();

    return targetNote;
}
} // namespace svsdk
