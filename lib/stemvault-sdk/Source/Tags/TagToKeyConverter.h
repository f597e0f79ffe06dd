#pragma once

#include "../Music/MusicalMode.h"
#include "../Music/MusicalNote.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace svsdk
{
class TagManager;

/** Maps between key tags (the children of the key parent, named after their root note) and
    notes, and between the major and minor tags and modes. Owned by the tag manager, which
    refreshes it after every change of the tree; look-ups come from any thread.
    Lock order: this converter's lock before the tag manager's tag lock. */
class TagToKeyConverter
{
public:
    /** Refreshes at once from whatever the manager holds. */
    explicit TagToKeyConverter (const TagManager& tagManager);

    /** Rebuilds the lists from the manager's current key tags. */
    void refresh();

    /** The note of the key tag, no note when the id is not a key tag. */
    MusicalNote getRootNoteFor (const juce::Uuid& tag) const;
    /** The note of the first id in list order that is a key tag. */
    MusicalNote getRootNoteFor (const std::vector<juce::Uuid>& tags) const;

    MusicalMode getModeFor (const juce::Uuid& tag) const;
    /** The mode of the first id in list order that is the major or minor tag. */
    MusicalMode getModeFor (const std::vector<juce::Uuid>& tags) const;

    /** The first key tag with that note; when none has it, a new random id that names no tag. */
    juce::Uuid getTagFor (MusicalNote note) const;

private:
    const TagManager& tagManager;

    juce::CriticalSection lock;
    std::vector<juce::Uuid> keyTags;
    std::vector<std::pair<juce::Uuid, MusicalNote>> notes;
    std::vector<std::pair<juce::Uuid, MusicalMode>> modes;
};
} // namespace svsdk
