#pragma once

#include "Databases/Items/DraggedItem.h"

#include <juce_core/juce_core.h>

#include <vector>

class CloudItem;

namespace user_content
{
/** How an index instruction treats an unchanged folder-structure hash. Other values are
    accepted and scan like forceScan. */
enum IndexingOptimisation : int
{
    useFolderHash = 0, ///< an unchanged hash may skip the scan
    forceScan = 1
};
} // namespace user_content

/** What the core local API asks of the user-content engine: root folders, drag-ins, the
    analysis order and the worker. The engine's facade implements it; it exists only after
    the user-content engines' start-up agent has run. Operations queue work under the
    engine's own locks and return; they may be called from a request's worker thread unless
    noted. */
class UserContentControl
{
public:
    virtual ~UserContentControl() = default;

    /** Adds the folder as a root in place of the root with the uuid (the null uuid: a plain
        add). Nothing when the folder equals, contains or lies inside an existing root. */
    virtual void addNewUserContentRoot (const juce::File& folder, const juce::Uuid& replaces) = 0;
    /** Queues the folder to become a root, unless it overlaps a folder already pending. */
    virtual void asyncAddNewUserContentRoot (const juce::File& folder) = 0;
    /** Removes the child roots and adds their common parent folder as one root. */
    virtual void replaceRootsWithParent (const juce::File& folder, const std::vector<juce::Uuid>& roots) = 0;
    /** Stops watching the root and queues it for archival. Message thread. */
    virtual void removeUserContentRoot (const CloudItem& root) = 0;
    virtual void rescanExistingFolder (const CloudItem& root, user_content::IndexingOptimisation optimisation) = 0;
    /** Nothing unless deleteRoot; then queues the root of the folder for deletion. */
    virtual void cancelUserContentRootIndexing (const juce::File& folder, bool deleteRoot) = 0;
    /** Copies the dragged items into the user-content folder with the uuid, on the engine's pool. */
    virtual void addItemsToUserContent (const juce::Uuid& target, const std::vector<DraggedItem>& items) = 0;
    /** Analyses the item next (newest first). */
    virtual void addToPriorityQueue (const CloudItem& item) = 0;
    /** Starts the timer that wakes the worker thread once when it fires. Message thread. */
    virtual void startWorkerWakeTimer (int intervalMs) = 0;
};
