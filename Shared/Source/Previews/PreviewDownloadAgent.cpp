/*
 * Fetches preview audio over HTTP into a cache folder and reports the outcomes to listeners.
 * Callers put requests into queues; run() serves foreground, then request, then background, one
 * download at a time, and a Downloader gets the link, checks the answer and writes the file.
 * Outcomes pass through notifications and an async update, so listeners are called on the message
 * thread. backgroundLock ties the background queue to backgroundDownload, and listenerLock covers
 * the listener list. A one-shot timer raises housekeepingDue, which lets the idle thread delete
 * old files.
 */
#include "PreviewDownloadAgent.h"
#include "Files/SvPrivateFile.h"

#include "Databases/Caches/DirectoryInformationCache.h"
#include "Databases/CloudItemLite.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Files/SvFileExtensions.h"
#include "Logging/SvError.h"
#include "Network/SvTransferCopy.h"
#include "Network/SvURL.h"
#include "Network/SvWebInputStream.h"
#include "PreviewDownloadLinkCache.h"
#include "Process/SvThreadStop.h"
#include "SvPreviewCachePaths.h"

namespace
{
constexpr int connectionTimeoutMs = 6000;
constexpr int plainPreviewDays = 45;
constexpr int noisedPreviewDays = 2;

/** The body of an error answer, for the caller to pass on; a stand-in when there is none. */
juce::String readErrorText (juce::InputStream* transfer)
{
    // Reading stops at 64 KiB, so a huge error page cannot fill memory. A body of nothing but
    // whitespace is trimmed to empty and counts as no output.
    juce::MemoryOutputStream body;
    if (transfer != nullptr)
        body.writeFromInputStream (*transfer, PreviewDownloadAgent::Downloader::maxErrorTextBytes);
    const auto text = body.toString().trim();
    return text.isNotEmpty() ? text : juce::String ("No server output available");
}

/** A download's link without its query: the signed query is a credential and logs are uploaded. */
juce::String linkForLog (const SvURL& link)
{
    return link.toString (false);
}
} // namespace

//==============================================================================
PreviewDownloadAgent::Downloader::Downloader (const juce::Uuid& item, const juce::String& contentHash,
                                              PreviewDownloadLinkCache& cache, SvLogger& debugLog)
    : uuid (item), hash (contentHash), linkCache (cache), log (debugLog)
{
}

// Blocks the calling thread from the link request to the file write, with the whole body held in
// memory in between. cacheFile is set only after the write succeeds, so a failed return leaves it
// empty, while statusCode and errorText may already be filled.
PreviewDownloadAgent::DownloadResult PreviewDownloadAgent::Downloader::download()
{
    SvURL link;
    const auto outcome = linkCache.getLink (uuid, &link, &noised);
    // An outcome other than completed ends the download only when there is no link; if getLink
    // supplied one all the same, it is used.
    if (outcome != ServerOutcome::completed && link.isEmpty())
    {
        log.log (SvError ("failed to obtain preview download link").withUuid (uuid));
        return DownloadResult::failed;
    }
    // A reply without a link leaves nothing to request.
    if (link.isEmpty())
    {
        log.debug ("no preview link for " + uuid.toDashedString() + ", nothing requested");
        return DownloadResult::failed;
    }

    auto transfer = link.createInputStream (false, nullptr, nullptr, {}, connectionTimeoutMs, nullptr, &statusCode, 5);
    // A 404 or a 500 has its body read here; a status of 0, meaning no answer, leaves errorText
    // empty. This has to come before the returns below, because the transfer ends with this
    // method.
    if (statusCode != 200 && statusCode >= 100)
        errorText = readErrorText (transfer.get());
    // A 404 gives notAvailable without a log entry, while a 500 or a 0 falls through to the logged
    // failure below.
    if (statusCode >= 400 && statusCode <= 499)
        return DownloadResult::notAvailable;

    if (transfer == nullptr || statusCode != 200)
    {
        log.log (SvError ("could not download preview")
                     .withFields (SvURL::logFieldsOf (linkForLog (link)))
                     .withHttpErrorCode (statusCode)
                     .withUuid (uuid));
        return DownloadResult::failed;
    }

    juce::MemoryOutputStream body;
    if (Sv::copyTransferBody (*transfer, body) != Sv::TransferCopyResult::complete)
    {
        // A cut-off body would otherwise be served as this item's preview for 45 days.
        log.log (SvError ("could not download preview (incomplete transfer)")
                     .withFields (SvURL::logFieldsOf (linkForLog (link)))
                     .withHttpErrorCode (statusCode)
                     .withUuid (uuid));
        return DownloadResult::failed;
    }

    // JUCE's replaceWithData deletes the target when given zero bytes and can still return true,
    // so an empty body must be turned away before the write.
    if (body.getDataSize() == 0)
    {
        log.log (SvError ("could not download preview (zero length buffer)")
                     .withFields (SvURL::logFieldsOf (linkForLog (link)))
                     .withHttpErrorCode (statusCode));
        return DownloadResult::failed;
    }

    const auto file = Sv::getPreviewCachePathForHash (hash, noised);
    if (file == juce::File() || ! file.replaceWithData (body.getData(), body.getDataSize()))
    {
        log.log (SvError ("could not write preview file").withFilename (file.getFullPathName()));
        return DownloadResult::failed;
    }

    cacheFile = file;
    log.log (SvError ("completed preview download")
                 .withAdditionalData (hash)
                 .withFields (SvURL::logFieldsOf (linkForLog (link))));
    return DownloadResult::downloaded;
}

//==============================================================================
PreviewDownloadAgent::PreviewDownloadAgent (PreviewApiInterface& previewApi, PreviewDownloadLinkCache& cache)
    : juce::Thread ("sv Preview Agent"), api (previewApi), linkCache (cache), folder (Sv::getPreviewCacheFolder())
{
    // The folder has to exist before the thread can write to it, and the noised files go before
    // the thread starts, so the sweep cannot remove one downloaded in this run. An age limit of 0
    // days matches files modified before this moment.
    createFolder();
    removeOldFiles ("*.noise.ogg", 0);
    startThread();
    startTimer (housekeepingDelayMs);
}

PreviewDownloadAgent::~PreviewDownloadAgent()
{
    // The thread is stopped before the pending update is cancelled, because a download that is
    // just finishing can still trigger one.
    stopTimer();
    Sv::stopThreadAndExitOnFailure (*this);
    cancelPendingUpdate();
}

void PreviewDownloadAgent::createFolder()
{
    if (folder.isDirectory())
        return;
    const auto created = Sv::createPrivateFolder (folder);
    if (created.failed())
        SvError ("error creating preview cache folder", __FILE__, __LINE__, SvStructuredLogger::error)
            .withAdditionalData (created.getErrorMessage())
            .raise();
}

juce::File PreviewDownloadAgent::getFilenameForHash (const juce::String& hash, bool noise)
{
    return Sv::getPreviewCachePathForHash (hash, noise);
}

//==============================================================================
bool PreviewDownloadAgent::previewAlreadyAvailable (const CloudItemLite& item, LocalSampleDatabase& database,
                                                    bool& noPreview) const
{
    noPreview = false;
    const bool inLibrary = database.contains (item.uuid);
    if (inLibrary)
    {
        // A library item must be valid and SYNCED to have a preview. Otherwise noPreview tells the
        // callers to give up rather than queue a download.
        const CloudItem libraryItem (&database, item.uuid);
        if (! libraryItem.isValid() || ! libraryItem.getFlags().test (CloudItemFlags::SYNCED))
        {
            noPreview = true;
            return false;
        }
        // The item's own audio file serves in place of a preview. If it is missing or has no audio
        // extension, the check goes on to the preview cache.
        const juce::File local (database.getDirectoryInformationCache().getLocalPath (libraryItem));
        if (juce::File::isAbsolutePath (local.getFullPathName()) && local.existsAsFile() &&
            Sv::hasAudioExtension (local, false))
            return true;
    }
    // Library items are looked up under the plain name and others under the noised one, so a
    // cached noised file does not satisfy a request for an item now in the library.
    return Sv::getPreviewCachePathForHash (item.hash, ! inLibrary).existsAsFile();
}

bool PreviewDownloadAgent::downloadPreview (const CloudItemLite& item, LocalSampleDatabase& database, bool exclusive)
{
    if (item.uuid.isNull())
        return false;
    bool noPreview = false;
    if (previewAlreadyAvailable (item, database, noPreview))
        return true;
    if (noPreview)
        return false;

    {
        // The check and the removal share one lock with downloadNextInBackground, so the agent
        // thread cannot start this item between them. Removing the waiting background request
        // keeps the item from being fetched a second time after the foreground download.
        const juce::ScopedLock guard (backgroundLock);
        // That download delivers the file and its notification.
        if (backgroundDownload == item.uuid)
            return true;
        backgroundQueue.remove (item.uuid);
    }
    foregroundQueue.requestPreviewFile (item.uuid, item.hash, exclusive);
    return true;
}

void PreviewDownloadAgent::downloadPreviewInBackground (const CloudItemLite& item, LocalSampleDatabase& database)
{
    if (item.uuid.isNull() || Sv::hasMidiExtension (item.name))
        return;
    bool noPreview = false;
    // The order matters: previewAlreadyAvailable sets noPreview, which is read only after the call
    // has returned false.
    if (previewAlreadyAvailable (item, database, noPreview) || noPreview || foregroundQueue.contains (item.uuid))
        return;
    backgroundQueue.requestPreviewFile (item.uuid, item.hash, false);
}

void PreviewDownloadAgent::cancelPreviewDownload (const CloudItemLite& item)
{
    if (! item.uuid.isNull())
        foregroundQueue.cancelRequestFor (item.uuid);
}

void PreviewDownloadAgent::cancelBackgroundDownload (const CloudItemLite& item)
{
    if (item.uuid.isNull())
        return;
    const juce::ScopedLock guard (backgroundLock);
    // A running download keeps its queue entry, which downloadNextInBackground marks complete when
    // it ends.
    if (backgroundDownload != item.uuid)
        backgroundQueue.releaseRequest (item.uuid);
}

//==============================================================================
void PreviewDownloadAgent::run()
{
    while (! threadShouldExit())
    {
        const bool foregroundEmpty = foregroundQueue.isEmpty();
        const bool requestEmpty = requestQueue.isEmpty();
        const bool backgroundEmpty = backgroundQueue.isEmpty();

        if (foregroundEmpty && requestEmpty && backgroundEmpty)
        {
            // exchange reads and clears the flag in one step, so one timer event leads to one
            // sweep. If the thread is busy when the flag is raised, it stays set until all three
            // queues are empty.
            if (housekeepingDue.exchange (false))
                removeOldFiles();
            // A notify() ends the wait early; without one the queues are looked at again after 5
            // seconds.
            wait (idleWaitMs);
            continue;
        }

        if (foregroundEmpty && requestEmpty)
        {
            // One item per pass: the loop then reads all the queues again, so a new foreground
            // request waits for one background download at most.
            downloadNextInBackground();
            continue;
        }

        auto& queue = foregroundEmpty ? requestQueue : foregroundQueue;
        if (queue.isEmpty())
            continue; // emptied by an exclusive request since the sizes were read
        // The entry is a copy, so it stays usable if the queue changes during the download.
        // Completion is reported by uuid for the same reason.
        const auto entry = queue.peekFirst();
        downloadAudio (entry);
        queue.markFirstComplete (entry.uuid);
    }
}

void PreviewDownloadAgent::downloadNextInBackground()
{
    PreviewDownloadAgentQueue::QueueEntry entry;
    {
        // Choosing the entry and recording it in backgroundDownload happen under one lock, so
        // other threads see the item either as waiting or as running. The lock is released before
        // the transfer, or downloadPreview would block for as long as the network takes.
        const juce::ScopedLock guard (backgroundLock);
        if (backgroundQueue.isEmpty())
            return;
        entry = backgroundQueue.peekFirst();
        backgroundDownload = entry.uuid;
    }

    // The file may have arrived since the request was queued. Either variant will do, with the
    // plain one preferred: if only the noised file exists, it is reported with noise set to true
    // and nothing is downloaded.
    const auto plain = Sv::getPreviewCachePathForHash (entry.hash, false);
    const auto noised = Sv::getPreviewCachePathForHash (entry.hash, true);
    if (plain.existsAsFile() || noised.existsAsFile())
        postNotification (plain.existsAsFile() ? plain : noised, entry.hash, ! plain.existsAsFile(),
                          DownloadResult::downloaded);
    else
        downloadAudio (entry);

    // The entry is completed and the marker cleared under one lock, so downloadPreview cannot find
    // the item still queued but no longer marked as running.
    const juce::ScopedLock guard (backgroundLock);
    backgroundQueue.markFirstComplete (entry.uuid);
    backgroundDownload = juce::Uuid::null();
}

void PreviewDownloadAgent::downloadAudio (const PreviewDownloadAgentQueue::QueueEntry& entry)
{
    Downloader downloader (entry.uuid, entry.hash, linkCache, log);
    const auto result = downloader.download();
    // Failures are posted too, with an empty file, so that listeners waiting for this hash learn
    // that the attempt is over.
    postNotification (downloader.getCacheFile(), entry.hash, downloader.isNoised(), result);
}

//==============================================================================
void PreviewDownloadAgent::postNotification (const juce::File& file, const juce::String& hash, bool noise,
                                             DownloadResult result)
{
    // A full queue drops the notification: the message thread is far behind, and the
    // file itself is in the cache for the next request.
    notifications.push ([this, file, hash, noise, result] { notifyListeners (file, hash, noise, result); });
    triggerAsyncUpdate();
}

void PreviewDownloadAgent::handleAsyncUpdate()
{
    notifications.synchronize();
}

void PreviewDownloadAgent::notifyListeners (const juce::File& file, const juce::String& hash, bool noise,
                                            DownloadResult result)
{
    juce::Array<Listener*> current;
    {
        const juce::ScopedLock guard (listenerLock);
        // The loop walks a copy, so listeners added or removed during a callback do not shift its
        // indexes.
        current = listeners;
    }
    for (int i = current.size(); --i >= 0;)
    {
        // The lock is held during the callback, so removeListener on another thread waits until
        // the call returns. It is re-entrant, which lets a listener remove itself from inside its
        // own callback.
        const juce::ScopedLock guard (listenerLock);
        // A listener may remove another while it is called.
        if (listeners.contains (current[i]))
            current[i]->previewDownloadFolderUpdated (file, hash, noise, result);
    }
}

void PreviewDownloadAgent::addListener (Listener* listener)
{
    if (listener == nullptr)
        return;
    const juce::ScopedLock guard (listenerLock);
    listeners.addIfNotAlreadyThere (listener);
}

void PreviewDownloadAgent::removeListener (Listener* listener)
{
    const juce::ScopedLock guard (listenerLock);
    listeners.removeFirstMatchingValue (listener);
}

//==============================================================================
void PreviewDownloadAgent::timerCallback()
{
    // Stopping the timer makes housekeeping a single event per run instead of one every two
    // minutes.
    stopTimer();
    // The flag is set before notify(), so the woken thread finds it already raised.
    housekeepingDue = true;
    notify();
}

void PreviewDownloadAgent::removeOldFiles() const
{
    // This pattern matches noised files as well, but only past 45 days. A noised file 10 days old
    // survives this pass and is deleted by the next one.
    removeOldFiles ("*.ogg", plainPreviewDays);
    removeOldFiles ("*.noise.ogg", noisedPreviewDays);
}

void PreviewDownloadAgent::removeOldFiles (const juce::String& pattern, int days) const
{
    const auto now = juce::Time::getCurrentTime();
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, pattern, juce::File::findFiles))
    {
        const auto file = entry.getFile();
        // inDays() is fractional: with a limit of 2, a file aged 1.9 days stays and one aged 2.1
        // days goes.
        if ((now - file.getLastModificationTime()).inDays() <= days)
            continue;
        if (! file.deleteFile())
            SvError ("could not delete", __FILE__, __LINE__, SvStructuredLogger::warning)
                .withFilename (file.getFullPathName())
                .raise();
    }
}

void PreviewDownloadAgent::removeShopPreview (const juce::String& hash) const
{
    // Only the noised variant is removed; a plain preview with the same hash stays in the cache.
    Sv::getPreviewCachePathForHash (hash, true).deleteFile();
}

void PreviewDownloadAgent::removeAllShopPreviews() const
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.noise.ogg", juce::File::findFiles))
        if (! entry.getFile().deleteFile())
            SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::warning,
                                             "error removing shop preview " + entry.getFile().getFullPathName());
}

void PreviewDownloadAgent::removeProblemFile (const juce::File& file) const
{
    // Only files directly inside the cache folder qualify, which protects a user's own audio file
    // that was played in place of a preview.
    if (file.getParentDirectory() == folder)
    {
        file.deleteFile();
        SvError ("removed corrupt preview file", __FILE__, __LINE__, SvStructuredLogger::warning)
            .withFilename (file.getFullPathName())
            .raise();
        return;
    }
    SvError ("problem file not managed by stemvault", __FILE__, __LINE__, SvStructuredLogger::info)
        .withFilename (file.getFullPathName())
        .raise();
}

void PreviewDownloadAgent::clearCache()
{
    // The thread must be stopped first, or a download could write into the folder while it is
    // being deleted. The folder is created again before the restart, so the requests still queued
    // have somewhere to go.
    Sv::stopThreadAndExitOnFailure (*this);
    folder.deleteRecursively();
    createFolder();
    startThread();
}
