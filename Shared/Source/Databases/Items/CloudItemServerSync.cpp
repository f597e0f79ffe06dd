// Switching the server sync of cloud-storage items: each switch queues a server action and
// flips SYNCED.
#include "Databases/Items/CloudItem.h"

#include "Databases/LocalSampleDatabase.h"
#include "Logging/SvError.h"
#include "ServerQueue/ServerQueueActionCreateItem.h"
#include "ServerQueue/ServerQueueActionRemoveItem.h"
#include "ServerQueue/ServerQueueWriter.h"
#include "SvAttribs.h"

void CloudItem::setSyncEnabled (ServerQueueWriter* writer) const
{
    if (writer == nullptr || ! isValid() || shared->database == nullptr || isSyncEnabled())
        return;
    auto& database = *shared->database;

    const CloudItem parent (&database, shared->parentUuid);
    if (! parent.isSyncEnabled())
    {
        // The library root is never on the server; any other parent is worth a note only:
        // the item is queued either way, so the user has nothing to act on.
        if (! parent.isRoot())
            SvError ("Tried to add item to server before parent item was added to server.", __FILE__, __LINE__,
                     SvStructuredLogger::warning)
                .withNotify (false)
                .withFilename (parent.getLocalFile())
                .raise();

        // Unsynced cloud-storage folders above go first, from the top down.
        if (parent.isValid() && parent.getFlags().isCloudStorageNotSynced())
            parent.setSyncEnabled (writer);
    }

    writer->enqueue (new ServerQueueActionCreateItem (*this, database.getTagIdsForItem (shared->rowId), database));
    shared->setSyncEnabled (true);
}

void CloudItem::setSyncDisabled (ServerQueueWriter* writer) const
{
    if (writer == nullptr || ! isValid() || shared->database == nullptr || ! isSyncEnabled())
        return;

    // The server removes a folder's content with it: the descendants keep their words.
    writer->enqueue (new ServerQueueActionRemoveItem (*shared->database, shared->uuid));
    shared->setSyncEnabled (false);
}

void CloudItem::handleParentSyncStatus (ServerQueueWriter* writer) const
{
    if (shared == nullptr)
        return;
    const auto parent = getParent();
    if (parent.isValid() && parent.getFlags().isCloudStorageNotSynced())
        parent.setSyncEnabled (writer);
}

void CloudItem::setSyncForDirectCloudStorageAdd (ServerQueueWriter* writer)
{
    if (writer == nullptr || ! isValid() || getSHA256().isEmpty())
        return;

    // From now on the item's data is read from its own file, not the donor file.
    shared->unsetFlag (CloudItemFlags::AWAITING_UPLOAD);
    setSyncEnabled (writer);
}

bool CloudItem::hasChildren() const
{
    return isDirectory() && getNumChildren() > 0;
}
