#pragma once

#include "ServerQueue/ServerQueueAction.h"

class LocalSampleDatabase;

/** Removes an item (with everything below it) from the server. */
class ServerQueueActionRemoveItem : public ServerQueueAction
{
public:
    ServerQueueActionRemoveItem (LocalSampleDatabase& database, const juce::Uuid& uuid)
        : database (database), uuid (uuid)
    {
    }

    int getTypeId() const override { return 9; }
    int getQueuePriority() const override { return 8; }

    const juce::Uuid& getUuid() const noexcept { return uuid; }
    LocalSampleDatabase& getDatabase() const noexcept { return database; }

private:
    LocalSampleDatabase& database;
    juce::Uuid uuid;
};
