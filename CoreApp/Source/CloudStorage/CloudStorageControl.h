#pragma once

#include "Databases/Items/DraggedItem.h"

#include <vector>

class CloudItem;

/** What the core local API asks of the cloud-storage engine: queue adds and removals. The
    engine implements it; it exists only after the user-content engines' start-up agent has
    run. Both operations take the engine's queue lock, append, wake its thread and return;
    any thread. Later failures (a target that is not a folder) the engine reports itself. */
class CloudStorageControl
{
public:
    /** What happens to dragged items whose names already exist in the target folder. */
    enum DuplicatePolicy : int
    {
        skip = 0,    ///< they are left out
        replace = 1, ///< the existing same-named children are removed first
        keepBoth = 2 ///< no check; the engine resolves clashes when it adds
    };

    virtual ~CloudStorageControl() = default;

    virtual void enqueueStorageAdd (const CloudItem& target, const std::vector<DraggedItem>& items,
                                    DuplicatePolicy policy) = 0;
    /** Only cloud-stored items whose parent is not the library root are removed. */
    virtual void enqueueStorageRemove (const std::vector<CloudItem>& items) = 0;
};
