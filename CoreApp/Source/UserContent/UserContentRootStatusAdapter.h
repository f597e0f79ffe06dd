#pragma once

#include "UserContent/UserContentRootStatus.h"

class AncestorOnlineCache;

/** The core local API's view of the library's ancestor online cache. Owned (shared) by the
    user-content engines' start-up step; the cache outlives it. Any thread. */
class UserContentRootStatusAdapter final : public UserContentRootStatus
{
public:
    explicit UserContentRootStatusAdapter (AncestorOnlineCache& cache) : onlineCache (cache) {}

    void setOnlineStatus (const juce::Uuid& root, bool online) override;

private:
    AncestorOnlineCache& onlineCache;
};
