#pragma once

#include "Files/FolderListing.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/** Lists folders ahead of a scan on a thread of its own, so that a folder's listing (the disk's
    part of the scan) is mostly ready by the time the scan reaches it, instead of being read
    between the scan's writes. The scan tells it which folders come next (a folder's subfolders,
    needed before anything queued earlier in a depth-first walk) and takes each folder's entries
    when it gets there: the listing made ahead when there is one, waiting for it while it is
    being made, or else listed there and then on the scan's thread. The entries are the same as
    FolderEntry::list gives; only the moment of the listing moves.

    At most aheadLimit listings wait to be taken; listings of folders the scan leaves without
    entering are dropped with forget. Used by one scanning thread; ends its thread when it goes. */
class FolderListingPrefetch
{
public:
    explicit FolderListingPrefetch (size_t aheadLimit = 16);
    ~FolderListingPrefetch();

    /** Queues these folders, in this order, before any queued earlier. */
    void listAhead (const std::vector<juce::File>& folders);

    /** The folder's entries, in the order the platform lists them. */
    std::vector<FolderEntry> take (const juce::File& folder);

    /** Drops the queued or finished listings of these folders that were not taken. */
    void forget (const std::vector<juce::File>& folders);

private:
    struct Lister;
    std::unique_ptr<Lister> lister;

    JUCE_DECLARE_NON_COPYABLE (FolderListingPrefetch)
};
