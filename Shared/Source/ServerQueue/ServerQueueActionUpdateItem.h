#pragma once

#include "Databases/Items/CloudItem.h"
#include "ServerQueue/ServerQueueAction.h"

/** Moves and/or renames an item on the server to its current parent and name. Queued by
    the cloud-storage engine after it moved an item that is already on the server. */
class ServerQueueActionUpdateItem : public ServerQueueAction
{
public:
    explicit ServerQueueActionUpdateItem (const CloudItem& item)
        : ServerQueueActionUpdateItem (item.getUuid(), item.getFileName(), item.getParentUuid())
    {
    }
    ServerQueueActionUpdateItem (const juce::Uuid& itemUuid, const juce::String& name, const juce::Uuid& parent)
        : uuid (itemUuid), fileName (name), parentUuid (parent)
    {
    }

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
