#pragma once

#include "ServerQueue/ServerQueueAction.h"

class LocalSampleDatabase;

/** Removes an item (with everything below it) from the server. Its tree carries the uuid
    only; the queue row's type says what it is. */
class ServerQueueActionRemoveItem : public ServerQueueAction
{
public:
    ServerQueueActionRemoveItem (LocalSampleDatabase& database, const juce::Uuid& uuid)
        : database (database), uuid (uuid)
    {
    }

    /** The inverse of serialize; a missing uuid reads as the null uuid. */
    static std::unique_ptr<ServerQueueActionRemoveItem> deserialize (LocalSampleDatabase& database,
                                                                     const juce::ValueTree& tree);

    juce::ValueTree serialize() const override;
    int getTypeId() const override { return 9; }
    int getQueuePriority() const override { return 8; }

    const juce::Uuid& getUuid() const noexcept { return uuid; }
    LocalSampleDatabase& getDatabase() const noexcept { return database; }

private:
    LocalSampleDatabase& database;
    juce::Uuid uuid;
};
