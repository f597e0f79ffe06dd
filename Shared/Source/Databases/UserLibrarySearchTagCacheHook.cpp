/*
 * Keeps one process-wide accessor behind a mutex and calls a copy of it on request.
 */
#include "Databases/UserLibrarySearchTagCacheHook.h"

#include <mutex>

namespace
{
std::mutex accessorLock;
UserLibrarySearchTagCacheHook::Accessor installedAccessor; // guarded by accessorLock
} // namespace

void UserLibrarySearchTagCacheHook::install (Accessor accessor)
{
    const std::lock_guard<std::mutex> guard (accessorLock);
    installedAccessor = std::move (accessor);
}

CloudItemNotifier::Listener* UserLibrarySearchTagCacheHook::get (bool createIfMissing)
{
    Accessor accessor;
    {
        // Only the copy is made under the lock: an accessor calling install() or get() would
        // otherwise deadlock.
        const std::lock_guard<std::mutex> guard (accessorLock);
        accessor = installedAccessor;
    }
    return accessor != nullptr ? accessor (createIfMissing) : nullptr;
}
