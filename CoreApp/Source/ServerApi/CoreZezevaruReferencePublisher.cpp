/*
 * Uploads an audio file to cloud storage and registers it as an item in the folder
 * "tmp/stemvault-listen" below the cloud storage root. publish uploads first, then finds or
 * creates the two folders and creates the item in the inner one. A folder is looked up in the
 * local library first and then in a memo shared by the whole process, which covers folders the
 * library does not list yet. If the item is rejected, the folder chain is created again and the
 * item sent a second time.
 */
#include "CoreZezevaruReferencePublisher.h"
#include "Data/SvOutsideDocument.h"

#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Logging/CoreLogger.h"
#include "ServerApi/CoreApi.h"
#include "ServerApi/CoreCloudDataUploader.h"
#include "SvAttribs.h"

namespace
{
const juce::String tmpFolderName = "tmp";
const juce::String listenFolderName = "stemvault-listen";

/** The folders this process created, until a sync brings them into the library. */
struct FolderMemo
{
    juce::CriticalSection lock;
    juce::String tmpUuid;    // guarded by lock
    juce::String listenUuid; // guarded by lock
};

FolderMemo& folderMemo()
{
    // One memo serves all publisher objects, so a folder created through one is found by the next.
    // The static is built on first use, which C++ makes thread-safe.
    static FolderMemo memo;
    return memo;
}

juce::String newDashedUuid()
{
    return juce::Uuid().toDashedString();
}
} // namespace

CoreZezevaruReferencePublisher::CoreZezevaruReferencePublisher (CoreApi& cloudApi, LocalSampleDatabase& library)
    : api (cloudApi), database (library)
{
}

CoreZezevaruReferencePublisher::PublishResult CoreZezevaruReferencePublisher::publish (const juce::File& audioFile)
{
    const auto upload = CoreCloudDataUploader (api).ensureUploaded (audioFile, {});
    if (upload.outcome != ServerOutcome::completed)
        return {upload.outcome, {}, upload.message};

    // Taken after the upload, so that long transfers can overlap, and held over the folder and
    // item calls, so that two threads cannot both find no folder and create it twice.
    const juce::ScopedLock held (folderMemo().lock);
    auto folder = ensureListenFolder (false);
    // Starts as rejected for the case where no folder could be had and no item was sent.
    auto outcome = ServerOutcome::rejected;
    if (folder.isNotEmpty())
        outcome = createTakeItem (folder, audioFile, upload.sha);

    // A rejected item means the remembered or found folder is gone on the server: the chain
    // is made anew once and the item sent once more.
    if (folder.isEmpty() || outcome == ServerOutcome::rejected)
    {
        SV_CORE_LOG (warn, "ZezevaruReferencePublisher: item create rejected - recreating folder chain");
        folder = ensureListenFolder (true);
        if (folder.isEmpty())
            return {
                ServerOutcome::rejected, {}, "Cloud Storage item create: rejected (folder chain could not be created)"};
        // The second attempt is the last. It carries a new item uuid, as createTakeItem makes one
        // per call.
        outcome = createTakeItem (folder, audioFile, upload.sha);
    }

    // Outcomes such as connectionError come straight here without a new folder chain, since they
    // do not say that the folder is gone.
    if (outcome != ServerOutcome::completed)
        return {outcome, {}, "Cloud Storage item create: " + CoreCloudDataUploader::outcomeName (outcome)};

    SV_CORE_LOG (info, "ZezevaruReferencePublisher: registered " + audioFile.getFileName() + " as " + upload.sha);
    return {ServerOutcome::completed, upload.sha, {}};
}

juce::String CoreZezevaruReferencePublisher::ensureListenFolder (bool recreate)
{
    // The caller must hold the memo's lock: this method reads and writes both uuids without taking
    // it.
    auto& memo = folderMemo();
    if (recreate)
    {
        memo.tmpUuid.clear();
        memo.listenUuid.clear();
    }

    const auto root = database.getCloudStorageRootUuid().toDashedString();
    // A recreate skips the library lookup, because the library may still list a folder the server
    // no longer has. With the memo cleared as well, both folders get new uuids.
    auto tmp = recreate ? juce::String() : findChildFolderUuid (root, tmpFolderName);
    if (tmp.isEmpty())
    {
        tmp = memo.tmpUuid;
        if (tmp.isEmpty())
        {
            tmp = newDashedUuid();
            if (createFolder (tmp, root, tmpFolderName) != ServerOutcome::completed)
                return {};
            // Remembered only after the server has accepted the folder, so a failed create leaves
            // no uuid behind that later items would be sent to.
            memo.tmpUuid = tmp;
            memo.listenUuid.clear(); // a new parent invalidates the child
        }
    }

    if (! recreate)
    {
        // The library goes before the memo here too. Under a tmp folder created just above,
        // neither holds an entry, so the code goes on to create the inner folder.
        if (const auto found = findChildFolderUuid (tmp, listenFolderName); found.isNotEmpty())
            return found;
        if (memo.listenUuid.isNotEmpty())
            return memo.listenUuid;
    }

    const auto listen = newDashedUuid();
    // If this fails, the tmp uuid stays in the memo, and the next ordinary call tries only the
    // inner folder again.
    if (createFolder (listen, tmp, listenFolderName) != ServerOutcome::completed)
        return {};
    memo.listenUuid = listen;
    return listen;
}

juce::String CoreZezevaruReferencePublisher::findChildFolderUuid (const juce::String& parentUuid,
                                                                  const juce::String& name) const
{
    const juce::Uuid parent (parentUuid);
    // Text that does not parse to a usable uuid gives a null one, which is turned away before the
    // library is queried.
    if (parentUuid.isEmpty() || parent.isNull())
        return {};

    // The name must match exactly, including case, and the first matching folder wins.
    for (const auto& child : CloudItem (&database, parent).getAllChildren (CloudItem::folders))
        if (child.isDirectory() && child.getFileName() == name)
            return child.getUuid().toDashedString();
    return {};
}

ServerOutcome CoreZezevaruReferencePublisher::createFolder (const juce::String& uuid, const juce::String& parentUuid,
                                                            const juce::String& name)
{
    const auto outcome = api.sendCreateCloudItem (uuid, parentUuid, name, {}, {}, true, {});
    if (outcome != ServerOutcome::completed)
        SV_CORE_LOG (warn, "ZezevaruReferencePublisher: could not create folder '" + name + "' (" +
                               CoreCloudDataUploader::outcomeName (outcome) + ")");
    return outcome;
}

ServerOutcome CoreZezevaruReferencePublisher::createTakeItem (const juce::String& folderUuid,
                                                              const juce::File& audioFile, const juce::String& sha)
{
    juce::NamedValueSet attributes;
    // A tempo of 0 stands for unknown, so the attribute is left out instead of being sent as 0.
    if (const auto bpm = readTakeBpm (audioFile); bpm > 0)
        attributes.set (SvAttribs::bpm, juce::String (bpm));

    // The item is named after the folder the audio lies in: "Take 7/mix.wav" is registered as
    // "Take 7.wav".
    const auto name = audioFile.getParentDirectory().getFileName() + audioFile.getFileExtension();
    return api.sendCreateCloudItem (newDashedUuid(), folderUuid, name, sha, {}, false, attributes);
}

double CoreZezevaruReferencePublisher::readTakeBpm (const juce::File& audioFile)
{
    const auto meta = audioFile.getSiblingFile ("meta.json");
    if (! meta.existsAsFile())
        return 0;

    juce::var parsed;
    if (Sv::parseOutsideJson (meta.loadFileAsString(), parsed).failed() || ! parsed.isObject())
        return 0;
    // A reply without "bpm" gives 0, and so does an array, which passes isObject but has no named
    // properties. A number stored as text, such as "120", is converted to 120.
    return (double) parsed.getProperty ("bpm", 0);
}

void CoreZezevaruReferencePublisher::forgetCreatedFolders()
{
    // Clears only the memory of the folders, not the folders on the server. The lock makes this
    // wait until a publish that is past its upload has finished.
    auto& memo = folderMemo();
    const juce::ScopedLock held (memo.lock);
    memo.tmpUuid.clear();
    memo.listenUuid.clear();
}
