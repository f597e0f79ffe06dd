/*
 * Answers key look-ups from lists of pairs that refresh() copies out of the tag manager's tree, so
 * a look-up searches these lists under the converter's own lock and makes no call to the manager.
 * The searches are linear, and the forms that take several tags go by the order of the caller's
 * list, not that of the pairs.
 */
#include "TagToKeyConverter.h"

#include "CommonTag.h"
#include "TagManager.h"

namespace svsdk
{
namespace
{
// The result points into the vector, so callers copy the value while they still hold the lock; the
// next refresh() would leave the pointer dangling.
template <typename Value>
const Value* findValueFor (const std::vector<std::pair<juce::Uuid, Value>>& pairs, const juce::Uuid& tag)
{
    for (const auto& [id, value] : pairs)
        if (id == tag)
            return &value;

    return nullptr;
}

// The value of the first tag, in list order, that has one.
template <typename Value>
Value firstValueFor (const std::vector<std::pair<juce::Uuid, Value>>& pairs, const std::vector<juce::Uuid>& tags)
{
    for (const auto& tag : tags)
        if (const auto* value = findValueFor (pairs, tag))
            return *value;

    return {};
}
} // namespace

TagToKeyConverter::TagToKeyConverter (const TagManager& manager) : tagManager (manager)
{
    refresh();
}

void TagToKeyConverter::refresh()
{
    // Held until the lists are complete, so that no look-up finds them cleared or half filled.
    const juce::ScopedLock sl (lock);

    keyTags = tagManager.getTagIdsWithParent (CommonTag::keyTagId);
    notes.clear();
    modes.clear();

    for (const auto& id : keyTags)
    {
        MusicalNote note;
        note.fromString (tagManager.getTagWithId (id).name);

        // A child of the key parent whose name gives no note stays in keyTags but gets no pair, so
        // look-ups treat it like an unknown id.
        if (note.isNote())
            notes.emplace_back (id, note);
    }

    // These two ids are fixed and do not come from the tree, so modes resolve even while the
    // manager holds no tags.
    modes.emplace_back (CommonTag::majorTag, MusicalMode::major);
    modes.emplace_back (CommonTag::minorTag, MusicalMode::minor);
}

MusicalNote TagToKeyConverter::getRootNoteFor (const juce::Uuid& tag) const
{
    const juce::ScopedLock sl (lock);
    const auto* note = findValueFor (notes, tag);
    return note != nullptr ? *note : MusicalNote();
}

MusicalNote TagToKeyConverter::getRootNoteFor (const std::vector<juce::Uuid>& tags) const
{
    const juce::ScopedLock sl (lock);
    return firstValueFor (notes, tags);
}

MusicalMode TagToKeyConverter::getModeFor (const juce::Uuid& tag) const
{
    const juce::ScopedLock sl (lock);
    const auto* mode = findValueFor (modes, tag);
    return mode != nullptr ? *mode : MusicalMode();
}

MusicalMode TagToKeyConverter::getModeFor (const std::vector<juce::Uuid>& tags) const
{
    const juce::ScopedLock sl (lock);
    return firstValueFor (modes, tags);
}

juce::Uuid TagToKeyConverter::getTagFor (MusicalNote note) const
{
    const juce::ScopedLock sl (lock);

    for (const auto& [id, tagNote] : notes)
        if (tagNote == note)
            return id;

    return juce::Uuid();
}
} // namespace svsdk
