/*
 * Passes the reachability of a user-content root straight to the ancestor online cache.
 */
#include "UserContent/UserContentRootStatusAdapter.h"

#include "Databases/Caches/AncestorOnlineCache.h"

void UserContentRootStatusAdapter::setOnlineStatus (const juce::Uuid& root, bool online)
{
    onlineCache.setOnlineStatus (root, online);
}
