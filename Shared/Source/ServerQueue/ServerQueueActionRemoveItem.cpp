/*
 * Turns the removal of one item into a tree holding its dashed uuid, and back.
 */
#include "ServerQueue/ServerQueueActionRemoveItem.h"

std::unique_ptr<ServerQueueActionRemoveItem> ServerQueueActionRemoveItem::deserialize (LocalSampleDatabase& database,
                                                                                       const juce::ValueTree& tree)
{
    // A missing property converts to empty text, which is mapped to the null uuid explicitly.
    const auto text = tree["uuid"].toString();
    return std::make_unique<ServerQueueActionRemoveItem> (database,
                                                          text.isEmpty() ? juce::Uuid::null() : juce::Uuid (text));
}

juce::ValueTree ServerQueueActionRemoveItem::serialize() const
{
    juce::ValueTree tree (treeName);
    tree.setProperty ("uuid", uuid.toDashedString(), nullptr);
    return tree;
}
