#pragma once

#include "ServerQueue/ServerQueueAction.h"

class CloudItem;

/** Moves and/or renames an item on the server to its current parent and name. Queued by
    the cloud-storage engine after it moved an item that is already on the server. */
class ServerQueueActionUpdateItem : public ServerQueueAction
{
public:
    explicit ServerQueueActionUpdateItem (const CloudItem& item);
    ServerQueueActionUpdateItem (const juce::Uuid& uuid, const juce::String& fileName, const juce::Uuid& parentUuid);

    /** The inverse of serialize; missing properties read as empty text or the null uuid. */
    static std::unique_ptr<ServerQueueActionUpdateItem> deserialize (const juce::ValueTree& tree);

    juce::ValueTree serialize() const override;
    int getTypeId() const override { return 7; }
    int getQueuePriority() const override { return 8; }

    const juce::Uuid& getUuid() const noexcept { return uuid; }
    const juce::String& getFileName() const noexcept { return fileName; }
    const juce::Uuid& getParentUuid() const noexcept { return parentUuid; }

private:
    juce::Uuid uuid;
    juce::String fileName;
    juce::Uuid parentUuid;
};
