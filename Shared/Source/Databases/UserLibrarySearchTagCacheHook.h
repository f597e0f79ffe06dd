#pragma once

#include "Databases/CloudItemNotifier.h"

#include <functional>

/** How the user library database reaches the library search's tag cache, a process-wide
    singleton that the search code owns and that listens to item changes. The search code
    installs its accessor; until one is installed there is no cache, so the database has
    nothing to feed. Any thread. */
namespace UserLibrarySearchTagCacheHook
{
/** Gives the cache, creating it first when createIfMissing is set; null when there is none
    (or while it is being created). */
using Accessor = std::function<CloudItemNotifier::Listener*(bool createIfMissing)>;

/** Replaces the accessor; an empty one removes it. */
void install (Accessor accessor);

/** Null when no accessor is installed. */
CloudItemNotifier::Listener* get (bool createIfMissing);
} // namespace UserLibrarySearchTagCacheHook
