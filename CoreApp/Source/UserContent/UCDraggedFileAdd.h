#pragma once

#include "Databases/Items/DraggedItem.h"
#include "UserContent/FolderCopy.h"

#include <juce_core/juce_core.h>

class CloudItem;
class LocalSampleDatabase;

/** One dragged item copied into a user-content folder, as a job of the facade's drag-in pool
    (which deletes it when it has finished). A library item becomes a clone of its row (tags,
    attributes and measured audio attributes kept) plus a copy of its file; a file or folder
    from outside the library is only copied on disk, for the folder watcher and the indexer
    to pick up. Every failure is reported once as an SvError and leaves the target as it was
    for this item. Runs on a pool thread with its own database connection. */
class UCDraggedFileAdd : public juce::ThreadPoolJob
{
public:
    UCDraggedFileAdd (const juce::Uuid& target, const DraggedItem& item, LocalSampleDatabase& database);

    JobStatus runJob() override;

    /** A folder passes when its file exists and every child passes, depth first; stops at
        the first failure. An item of the null uuid passes. */
    bool checkFullyDownloaded (const DraggedItem& item) const;
    static bool checkFullyDownloaded (const CloudItem& item);

    /** Test seam: how the file of a library item is copied. */
    void setCopyFileFunction (FolderCopy::CopyFileFunction function) { copyFile = std::move (function); }

private:
    void processLocalSourceItem (const CloudItem& target, const CloudItem& source);
    void processLocalSourceDirectory (const CloudItem& target, const CloudItem& sourceFolder);
    void processExternalSourceItem (const CloudItem& target, const juce::File& file);
    bool copyOneFile (const juce::File& source, const juce::File& destination) const;
    bool isDraggedIntoItself (const CloudItem& target, const CloudItem& source) const;
    void announce (const CloudItem& folder) const;

    const juce::Uuid targetUuid;
    const juce::Uuid draggedUuid;
    const juce::String draggedPath;
    LocalSampleDatabase& database;
    FolderCopy::CopyFileFunction copyFile;

    JUCE_DECLARE_NON_COPYABLE (UCDraggedFileAdd)
};
