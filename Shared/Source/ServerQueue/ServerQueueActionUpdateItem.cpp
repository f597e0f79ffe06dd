/*
 * Carries an item's uuid, name and parent to the queue's tree and back. All three are always
 * written, so the tree does not tell a move from a rename.
 */
#include "ServerQueue/ServerQueueActionUpdateItem.h"

#include "Databases/Items/CloudItem.h"

namespace
{
juce::Uuid uuidFromText (const juce::var& text)
{
    return text.toString().isEmpty() ? juce::Uuid::null() : juce::Uuid (text.toString());
}
} // namespace

// Copies the values at this moment; later changes to the item do not reach the action.
ServerQueueActionUpdateItem::ServerQueueActionUpdateItem (const CloudItem& item)
    : ServerQueueActionUpdateItem (item.getUuid(), item.getFileName(), item.getParentUuid())
{
}

ServerQueueActionUpdateItem::ServerQueueActionUpdateItem (const juce::Uuid& itemUuid, const juce::String& name,
                                                          const juce::Uuid& parent)
    : uuid (itemUuid), fileName (name), parentUuid (parent)
{
}

std::unique_ptr<ServerQueueActionUpdateItem> ServerQueueActionUpdateItem::deserialize (const juce::ValueTree& tree)
{
    // "type" is not checked, so the caller has to pick the matching class before calling this.
    return std::make_unique<ServerQueueActionUpdateItem> (uuidFromText (tree["uuid"]), tree["fileName"].toString(),
                                                          uuidFromText (tree["parentUuid"]));
}

juce::ValueTree ServerQueueActionUpdateItem::serialize() const
{
    juce::ValueTree tree (treeName);
    tree.setProperty ("type", getTypeId(), nullptr);
    tree.setProperty ("fileName", fileName, nullptr);
    tree.setProperty ("uuid", uuid.toDashedString(), nullptr);
    tree.setProperty ("parentUuid", parentUuid.toDashedString(), nullptr);
    return tree;
}
