// The sync thread's outbound half: stored queue entries turned back into server requests,
// their outcomes into removal, back-off or drop, and refused Cloud Storage uploads into a
// report for the user.
#include "CoreSyncProcessor.h"
#include "Data/SvOutsideDocument.h"

#include "SyncClock.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Files/SvFileExtensions.h"
#include "Logging/CoreLogger.h"
#include "ServerApi/CoreApi.h"
#include "SvAttribs.h"
#include "Ui/CoreAccountInfo.h"
#include "UserNotifications/CoreUserNotifications.h"

#include <set>

namespace
{
juce::String textOf (const juce::ValueTree& tree, const char* name)
{
    return tree[name].toString();
}

int intOf (const juce::ValueTree& tree, const char* name)
{
    return textOf (tree, name).getIntValue();
}

// Accepts a non-zero number, or true or yes in upper or lower case: "1", " True " and "yes" are
// true, while "no", "0" and empty or missing text are false.
bool boolOf (const juce::ValueTree& tree, const char* name)
{
    const auto text = textOf (tree, name).trim();
    return text.getIntValue() != 0 || text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes");
}

/** The collection's uuid: "id", or "uuid" when "id" is empty. */
juce::String collectionIdOf (const juce::ValueTree& tree)
{
    const auto id = textOf (tree, "id");
    return id.isNotEmpty() ? id : textOf (tree, "uuid");
}

/** The low 24 bits as lower-case hexadecimal without leading zeros. */
juce::String colourTextOf (const juce::ValueTree& tree)
{
    // The 64-bit read keeps a colour whose top byte makes it larger than an int: 4294901760 is
    // 0xffff0000 and gives ff0000. A value of 255 gives just ff.
    return juce::String::toHexString ((int) (textOf (tree, "colour").getLargeIntValue() & 0xffffff));
}

juce::String aclOf (const juce::ValueTree& tree)
{
    // A value other than 1 or 2, or a missing one, reads as private, so unreadable text does not
    // widen who can see the collection.
    switch (intOf (tree, "shared"))
    {
    case 2:
        return "curated";
    case 1:
        return "public";
    default:
        return "private";
    }
}

/** Every comma splits, pieces kept whole (empty ones included); empty text gives no entries. */
juce::StringArray commaListOf (const juce::ValueTree& tree, const char* name)
{
    juce::StringArray list;
    const auto text = textOf (tree, name);
    if (text.isEmpty())
        return list;
    int start = 0;
    // Each round takes the piece up to the next comma and the last round takes the rest, so a,,b
    // gives a, an empty entry and b, and a trailing comma gives a final empty entry.
    for (;;)
    {
        const auto comma = text.indexOfChar (start, ',');
        if (comma < 0)
        {
            list.add (text.substring (start));
            return list;
        }
        list.add (text.substring (start, comma));
        start = comma + 1;
    }
}

bool isUsableCollectionImage (const juce::File& file)
{
    return file.existsAsFile() && file.hasFileExtension ("jpg;jpeg;png");
}

/** Every item below and including the folder, each folder after its contents, no repeats. */
void collectChildFirst (const CloudItem& item, std::vector<CloudItem>& list, std::set<juce::Uuid>& seen)
{
    // Marking the item as seen before going into its children also ends the recursion if a folder
    // is reached again from below itself.
    if (! item.isValid() || ! seen.insert (item.getUuid()).second)
        return;
    if (item.isDirectory())
        for (const auto& child : item.getAllChildren (CloudItem::foldersAndFiles))
            collectChildFirst (child, list, seen);
    // Added after the children: folder F holding G, which holds file B, gives B, G, F.
    list.push_back (item);
}

// Units that processQueue multiplies by retryCount, 1 to 5. Before jitter, the waits run from 5 to
// 25 minutes for a postponed entry and from 30 to 150 s for a connection error.
constexpr int postponedBackOffMs = 300000;
constexpr int connectionBackOffMs = 30000;
// Used both to post the notification and to ask whether it is still there; the two must match or
// the list is cleared too early.
const juce::String rejectedUploadsKey = "cloud-storage.upload-rejected";
} // namespace

//==============================================================================
void CoreSyncProcessor::drainOutbound()
{
    if (! queueReader.isOpen())
        return;

    // Asked before the drain, since handled entries are gone afterwards. A true from processQueue
    // does not mean the level is empty: it may also have stopped on a sign-out, a cancelled
    // request or a back-off cut short.
    const bool hadUserChanges = queueReader.front (2).has_value();
    if (! processQueue (2))
        return;
    if (hadUserChanges)
    {
        std::function<void()> refetch;
        {
            const std::lock_guard<std::mutex> guard (refetchLock);
            refetch = onTagTreeRefetch;
        }
        // Called outside the lock, so a slow refetch does not block setOnTagTreeRefetch and the
        // function may call it itself.
        if (refetch)
            refetch();
    }
    processQueue (8);
    postRejectedUploads();
}

// Works one level from the front. An entry is removed only after its outcome is known, so a stop
// in between leaves it in the file to be sent again. Returns false when the drain should end and
// true when the caller may go on to the next level. Both levels share retryCount.
bool CoreSyncProcessor::processQueue (int priority)
{
    for (;;)
    {
        if (threadShouldExit())
            return false;
        if (! authenticated.load())
            return true;

        const auto entry = queueReader.front (priority);
        if (! entry.has_value())
            return true;

        const auto outcome = processEntry (*entry);
        switch (outcome)
        {
        case ServerOutcome::completed:
        case ServerOutcome::rejected:
            // A refusal is final and leaves the queue like a success; kept at the front, it would
            // block the entries behind it. forQueue has already turned refusals that may pass
            // later into postponed.
            queueReader.popFront (*entry);
            retryCount = 1;
            continue;

        case ServerOutcome::postponed:
        case ServerOutcome::connectionError:
        {
            // Spreads the waits by -5000 to 4500 ms in steps of 500, so the first connection error
            // waits 25 to 34.5 s.
            const int jitter = random.nextInt (20) * 500 - 5000;
            if (threadShouldExit())
                return false;
            const int step = outcome == ServerOutcome::postponed ? postponedBackOffMs : connectionBackOffMs;
            // The entry stays at the front. A signal ends the wait early, raises the multiplier up
            // to 5 and lets the caller go on; a wait that runs out leaves the multiplier as it is
            // and ends the drain, and a later drain tries the entry again.
            if (clock.wait (*this, retryCount.load() * step + jitter))
            {
                if (retryCount.load() < maxRetryCount)
                    ++retryCount;
                SV_CORE_LOG (debug, "CoreSyncProcessor: back-off cut short, retry multiplier now " +
                                        juce::String (retryCount.load()));
                return true;
            }
            return false;
        }

        case ServerOutcome::cancelled:
            return true;
        }
        return true;
    }
}

ServerOutcome CoreSyncProcessor::processEntry (const QueueEntry& entry)
{
    const auto xml = Sv::parseOutsideXml (entry.change);
    // XML that cannot be parsed would fail on each try, so it is rejected and its row removed.
    if (xml == nullptr)
    {
        SV_CORE_LOG (warn, "CoreSyncProcessor: failed to parse XML for action type " + juce::String (entry.type));
        return ServerOutcome::rejected;
    }
    const auto action = juce::ValueTree::fromXml (*xml);

    if (entry.type == 10 || entry.type == 11 || entry.type == 13)
    {
        SV_CORE_LOG (warn, "CoreSyncProcessor: skipping download/claim action type " + juce::String (entry.type));
        return ServerOutcome::completed;
    }
    if (entry.type < 1 || entry.type > 19)
    {
        SV_CORE_LOG (warn, "CoreSyncProcessor: unknown action type " + juce::String (entry.type));
        return ServerOutcome::rejected;
    }
    return dispatch (entry.type, action);
}

// Call it right after the request and on the same thread, because it reads the last status this
// thread received. 401 and 408 become postponed, so the entry stays and is tried again after a
// back-off; a 404, for one, stays rejected and drops the entry.
ServerOutcome CoreSyncProcessor::forQueue (ServerOutcome outcome)
{
    if (outcome != ServerOutcome::rejected)
        return outcome;
    const auto status = CoreApi::getLastHttpStatusOnThisThread();
    if (status == 401)
        triggerAccountLoad();
    return status == 401 || status == 408 ? ServerOutcome::postponed : outcome;
}

void CoreSyncProcessor::triggerAccountLoad()
{
    if (accountInfo != nullptr)
        accountInfo->triggerLoad();
}

ServerOutcome CoreSyncProcessor::dispatch (int type, const juce::ValueTree& a)
{
    switch (type)
    {
    case 1:
        return forQueue (api.sendAddTagsToCloudItem (textOf (a, "itemUuid"), {textOf (a, "tagUuid")}));
    case 2:
        return forQueue (
            api.sendSetTag (textOf (a, "uuid"), textOf (a, "name"), textOf (a, "parentId"), colourTextOf (a)));
    case 3:
        return forQueue (
            api.sendUpdateTag (textOf (a, "uuid"), textOf (a, "name"), textOf (a, "parentId"), colourTextOf (a)));
    case 4:
        return forQueue (api.sendDeleteTag (textOf (a, "uuid")));
    case 5:
        return forQueue (api.sendRemoveTagsFromCloudItem (textOf (a, "itemUuid"), {textOf (a, "tagUuid")}));
    case 6:
        return dispatchCreateItem (a);
    case 7:
        return forQueue (
            api.sendMoveRenameCloudItem (textOf (a, "uuid"), textOf (a, "parentUuid"), textOf (a, "fileName")));
    case 8:
        return forQueue (api.sendSetAttribute (textOf (a, "itemUuid"), textOf (a, "key"), textOf (a, "value")));
    case 9:
    {
        const auto outcome = forQueue (api.sendRemoveCloudItem (textOf (a, "uuid")));
        triggerAccountLoad();
        return outcome;
    }
    case 12:
    {
        juce::StringArray items;
        for (const auto& child : a)
            if (const auto uuid = textOf (child, "uuid"); uuid.isNotEmpty())
                items.add (uuid);
        return forQueue (api.sendAddOrRemoveTagToCloudItems (items, textOf (a, "tagUuid"), boolOf (a, "setTagFlag")));
    }
    case 14:
        return forQueue (api.createCollection (collectionIdOf (a), textOf (a, "name"), intOf (a, "order"),
                                               textOf (a, "description"), aclOf (a), boolOf (a, "userFavouritesList")));
    case 15:
        return dispatchUpdateCollection (a);
    case 16:
        return forQueue (api.deleteCollection (textOf (a, "uuid")));
    case 17:
    {
        juce::StringArray items;
        for (const auto& child : a.getChildWithName ("uuids"))
            items.add (textOf (child, "uuid"));
        const auto collection = textOf (a, "collectionUuid");
        return forQueue (boolOf (a, "adding") ? api.addItemsToCollection (collection, items)
                                              : api.removeItemsFromCollection (collection, items));
    }
    case 18:
        return forQueue (api.followCollection (textOf (a, "uuid")));
    case 19:
        return forQueue (api.unfollowCollection (textOf (a, "uuid")));
    default:
        break;
    }
    SV_CORE_LOG (warn, "CoreSyncProcessor: unknown action type " + juce::String (type));
    return ServerOutcome::rejected;
}

ServerOutcome CoreSyncProcessor::dispatchUpdateCollection (const juce::ValueTree& a)
{
    // A queue row is writable by any program of the user: only a picture goes up, never
    // whatever other file a row might name.
    juce::File image;
    if (const auto path = textOf (a, "imageFile"); path.isNotEmpty())
    {
        // The absolute test comes first because juce::File expects a full path. A picture that
        // fails is left out, but the other changes still go to the server.
        if (juce::File::isAbsolutePath (path) && isUsableCollectionImage (juce::File (path)))
            image = juce::File (path);
        else
            SV_CORE_LOG (warn, "CoreSyncProcessor: collection picture is not a .jpg, .jpeg or .png file, sending "
                               "the update without it: " +
                                   path);
    }

    return forQueue (
        api.updateCollection (collectionIdOf (a), textOf (a, "name"), textOf (a, "versionNumber").getLargeIntValue(),
                              textOf (a, "description"), intOf (a, "order"), aclOf (a), boolOf (a, "deleted"),
                              commaListOf (a, "tags"), commaListOf (a, "keywords"), image, boolOf (a, "userImage")));
}

//==============================================================================
ServerOutcome CoreSyncProcessor::dispatchCreateItem (const juce::ValueTree& a)
{
    const bool directory = boolOf (a, "directory");
    const auto uuid = textOf (a, "uuid");
    const auto fileName = textOf (a, "fileName");
    // Not const: uploadForCreate replaces it when the uploaded content has another fingerprint,
    // and the create request must name what the server holds.
    auto sha256 = textOf (a, "sha256");

    // The audio goes up before the item is created, so the create request refers to content the
    // server already has. An outcome from here is already in the queue's terms and skips forQueue.
    if (! directory)
        if (const auto uploaded = uploadForCreate (a, sha256); uploaded != ServerOutcome::completed)
            return uploaded;

    juce::NamedValueSet attributes;
    for (const auto& attrib : a.getChildWithName ("attr"))
        if (const auto key = textOf (attrib, "key"); key.isNotEmpty())
            attributes.set (key, textOf (attrib, "value"));

    const auto outcome = forQueue (
        api.sendCreateCloudItem (uuid, textOf (a, "parentUuid"), fileName, sha256, {}, directory, attributes));
    if (outcome == ServerOutcome::completed)
    {
        if (! directory)
        {
            juce::StringArray tags;
            for (const auto& tag : a.getChildWithName ("tags"))
                if (const auto value = textOf (tag, "value"); value.isNotEmpty())
                    tags.add (value);
            if (! tags.isEmpty())
                api.sendAddTagsToCloudItem (uuid, tags);
        }
        triggerAccountLoad();
    }
    else if (outcome == ServerOutcome::rejected)
    {
        // Reached only for a final refusal, since forQueue turned 401 and 408 into postponed; an
        // expired sign-in therefore does not remove the item. For a folder, the removal takes in
        // what lies below it.
        SV_CORE_LOG (warn, "Sync: server rejected creating " + fileName + ", removing it from Cloud Storage");
        const auto path = textOf (a, "localFile");
        removeRejectedUpload (uuid, fileName, juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File(),
                              CoreRejectedUploads::notAccepted);
    }
    return outcome;
}

// Returns completed when the audio is on the server and the create request may follow. The local
// checks run before the upload. A rejected return drops the queue entry and, except when the item
// is already gone from the library, comes after removeRejectedUpload has taken the item out.
ServerOutcome CoreSyncProcessor::uploadForCreate (const juce::ValueTree& a, juce::String& sha256)
{
    const auto uuid = textOf (a, "uuid");
    const auto fileName = textOf (a, "fileName");
    const auto path = textOf (a, "localFile");
    const auto localFile = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();

    // The row names the file to upload, and any program of the user may write rows: the file
    // must be the donor of a Cloud Storage item in the library, and an audio or MIDI file.
    const CloudItem item (&database, juce::Uuid (uuid));
    if (uuid.isEmpty() || ! item.isValid())
    {
        SV_CORE_LOG (warn, "Sync: the item to upload is no longer in the library, dropping it: " + fileName);
        return ServerOutcome::rejected;
    }

    if (! localFile.existsAsFile())
    {
        SV_CORE_LOG (warn, "Sync: upload source is missing, dropping it: " + fileName);
        removeRejectedUpload (uuid, fileName, localFile, CoreRejectedUploads::movedOrDeleted);
        return ServerOutcome::rejected;
    }

    // The comparison is on the path text as stored, so the row must spell it just as the donor
    // attribute does.
    const bool isDonor = item.isCloudStoredItem() && item.getAttribute (SvAttribs::donorFile) == path;
    const bool isMedia = Sv::hasAudioExtension (localFile, false) || Sv::hasMidiExtension (localFile);
    if (! isDonor || ! isMedia)
    {
        SV_CORE_LOG (warn, "Sync: refusing to upload a file that is not the item's own audio: " + path);
        removeRejectedUpload (uuid, fileName, localFile, CoreRejectedUploads::notAccepted);
        return ServerOutcome::rejected;
    }

    if (const auto size = localFile.getSize(); size > rejectedUploads.getUploadLimit())
    {
        SV_CORE_LOG (warn, "Sync: rejecting oversized upload (" + juce::String (size) + " bytes): " + fileName);
        removeRejectedUpload (uuid, fileName, localFile, CoreRejectedUploads::overSizeLimit);
        return ServerOutcome::rejected;
    }

    const auto result = uploader (localFile, {});
    if (result.outcome == ServerOutcome::rejected)
    {
        // An expired sign-in or a time-out is no verdict on the file.
        if (result.httpStatus == 401 || result.httpStatus == 408)
        {
            if (result.httpStatus == 401)
                triggerAccountLoad();
            return ServerOutcome::postponed;
        }
        removeRejectedUpload (uuid, fileName, localFile,
                              CoreRejectedUploads::reasonForRejectedUpload (result.failedStep, result.httpStatus));
    }
    // A rejected upload arrives here too, after its removal. postponed and connectionError keep
    // the entry, and the next try calls the uploader again.
    if (result.outcome != ServerOutcome::completed)
        return result.outcome;

    if (result.fingerprint != sha256)
    {
        SV_CORE_LOG (warn, "Sync: sha changed between enqueue and upload for " + fileName +
                               " - using the uploaded fingerprint");
        sha256 = result.fingerprint;
    }
    return ServerOutcome::completed;
}

//==============================================================================
void CoreSyncProcessor::removeRejectedUpload (const juce::String& uuid, const juce::String& fileName,
                                              const juce::File& localFile, CoreRejectedUploads::Reason reason)
{
    // A folder goes with everything below it, contents first, so no row is left under a
    // parent that no longer exists.
    std::vector<CloudItem> items;
    std::vector<CoreRejectedUploads::RejectedFile> filesBelow;
    bool isFolder = false;
    {
        // One transaction for the whole folder. The block ends it before the report and the
        // notifications are touched.
        SqlScopedTransaction transaction (database.getDatabase());
        const CloudItem item (&database, juce::Uuid (uuid));
        isFolder = item.isValid() && item.isDirectory();
        std::set<juce::Uuid> seen;
        collectChildFirst (item, items, seen);
        for (auto& each : items)
        {
            // Name and donor path are read while the item is still in the library.
            if (isFolder && ! each.isDirectory())
                filesBelow.push_back ({each.getFileName(), each.getAttribute (SvAttribs::donorFile)});
            each.removeFromLibrary();
        }
    }

    if (userNotifications == nullptr)
        return;

    // A new list starts only when the old one was posted and its notification is gone. Otherwise
    // more files join the same list: two refused in one drain and a third while their notification
    // is still there give a list of three.
    if (! rejectedUploadsPending && ! userNotifications->containsDedupKey (rejectedUploadsKey))
        rejectedUploads.clear();

    if (isFolder)
        for (const auto& file : filesBelow)
            rejectedUploads.add (file.name, file.path, reason);
    else
        rejectedUploads.add (fileName, localFile == juce::File() ? juce::String() : localFile.getFullPathName(),
                             reason);
    rejectedUploadsPending = true;
}

void CoreSyncProcessor::postRejectedUploads()
{
    if (! rejectedUploadsPending || userNotifications == nullptr)
        return;

    rejectedUploadsReport.getParentDirectory().createDirectory();
    // Written before the notification goes out, as UTF-8 without a byte order mark and with CRLF
    // line ends. A failed write is logged and the notification is still posted.
    if (! rejectedUploadsReport.replaceWithText (rejectedUploads.getReport(), false, false, "\r\n"))
        SV_CORE_LOG (warn,
                     "Sync: could not write the rejected uploads list to " + rejectedUploadsReport.getFullPathName());

    userNotifications->post (UserNotifications::Type::cloudStorageUploadsRejected, UserNotifications::Severity::warning,
                             rejectedUploads.getTitle(), rejectedUploads.getMessage(), "cloud-storage",
                             rejectedUploadsKey);
    // Only the flag is reset; the list stays so that later refusals can extend it while the
    // notification is there.
    rejectedUploadsPending = false;
}
