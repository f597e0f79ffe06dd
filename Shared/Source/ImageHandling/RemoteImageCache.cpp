/*
 * Keeps downloaded images as files and renews them through DownloadJob, which runs either on the
 * caller's thread or in the pool. The file's modification time is the only record of freshness: it
 * drives the expiry test and the If-Modified-Since header, and a 304 answer resets it.
 * refreshesInFlight ties the two classes together, since refreshInBackground enters a file name
 * there and the job's destructor takes it out again through its callback.
 */
#include "RemoteImageCache.h"
#include "Files/SvPrivateFile.h"

#include "Files/SvFileLocations.h"
#include "Logging/SvDebugLogger.h"
#include "Logging/SvError.h"
#include "Network/SvTransferCopy.h"
#include "Network/SvURL.h"
#include "Network/SvWebInputStream.h"
#include "SvImageLog.h"

namespace
{
constexpr int maxPoolThreads = 8;
constexpr int connectionTimeoutMs = 10000;
constexpr int outputBufferBytes = 32768;

void imageLog (const juce::String& text)
{
    if (svImageLogEnabled())
        svImageLog().debug (text);
}

juce::String shortName (const SvURL& url)
{
    return svImageLogName (url.toString (false));
}
} // namespace

//==============================================================================
bool removeOldFilesFromFolder (const juce::File& folder, const juce::String& pattern, int days)
{
    bool allDeleted = true;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, pattern, juce::File::findFiles))
        if (RemoteImageCache::hasImageExpired (entry.getFile(), days))
            allDeleted = entry.getFile().deleteFile() && allDeleted;
    return allDeleted;
}

// The pool gets one thread per CPU up to the limit: 4 CPUs give 4 threads, 16 give 8.
RemoteImageCache::RemoteImageCache()
    : folder (Sv::getSvFilesLocation().getChildFile ("image_cache")),
      pool (juce::jmin (juce::SystemStats::getNumCpus(), maxPoolThreads))
{
    createCacheFolder();
}

RemoteImageCache::~RemoteImageCache()
{
    // Asks running jobs to stop and waits up to 20 seconds for them. Their callbacks use this
    // object's lock and set, so they must end while those members still exist.
    pool.removeAllJobs (true, 20000);
}

void RemoteImageCache::createCacheFolder() const
{
    if (! folder.isDirectory() && Sv::createPrivateFolder (folder).failed())
        SvError ("error creating: " + folder.getFullPathName(), __FILE__, __LINE__, SvStructuredLogger::error).raise();
    // Age counts from the last download or 304 answer, so an image that is still being revalidated
    // survives the sweep.
    removeOldFilesFromFolder (folder, "*", maxAgeDays);
}

juce::File RemoteImageCache::getCacheFileForUrl (const SvURL& url) const
{
    // The query is part of the hashed text, so two addresses that differ only there get separate
    // files.
    return folder.getChildFile (juce::String (url.toString (true).hashCode64()));
}

bool RemoteImageCache::refreshInBackground (const juce::File& file, const SvURL& url, juce::Time copyTime)
{
    {
        // A busy view asks for the same stale cover again and again: one refresh is enough.
        const std::lock_guard<std::mutex> guard (refreshLock);
        // insert reports false when the name is already in the set; that is the whole duplicate
        // test, made under one lock so that two callers cannot both pass it.
        if (! refreshesInFlight.insert (file.getFullPathName()).second)
            return false;
    }
    // The final true hands the job to the pool, which deletes it when done. The name is released
    // from the destructor and not from runJob, so a job removed before it ever ran does not block
    // later refreshes of its file.
    pool.addJob (new DownloadJob (file, url, copyTime, [this, file] { refreshFinished (file); }), true);
    return true;
}

void RemoteImageCache::refreshFinished (const juce::File& file)
{
    const std::lock_guard<std::mutex> guard (refreshLock);
    refreshesInFlight.erase (file.getFullPathName());
}

int RemoteImageCache::getNumRefreshesInFlight() const
{
    const std::lock_guard<std::mutex> guard (refreshLock);
    return (int) refreshesInFlight.size();
}

juce::Result RemoteImageCache::getCacheFileBlocking (const SvURL& url, juce::File& file)
{
    const juce::SharedResourcePointer<RemoteImageCache> cache;
    const auto cached = cache->getCacheFileForUrl (url);
    // Age is not looked at here: a non-empty file is returned however old it is.
    if (cached.existsAsFile() && cached.getSize() != 0)
    {
        file = cached;
        return juce::Result::ok();
    }
    DownloadJob job (cached, url, juce::Time());
    if (job.performSynchronousDownload())
    {
        file = cached;
        return juce::Result::ok();
    }
    file = juce::File();
    return juce::Result::fail ("download failed");
}

void RemoteImageCache::clearCache()
{
    const juce::SharedResourcePointer<RemoteImageCache> cache;
    cache->folder.deleteRecursively();
    cache->createCacheFolder();
}

bool RemoteImageCache::hasImageExpired (const juce::File& file, int days)
{
    // inDays gives a fraction and the comparison is strict: with a limit of 5, a file of exactly 5
    // days is still current and one of 5 days and an hour has expired.
    return (juce::Time::getCurrentTime() - file.getLastModificationTime()).inDays() > days;
}

//==============================================================================
RemoteImageCache::DownloadJob::DownloadJob (const juce::File& targetFile, const SvURL& imageUrl, juce::Time timeOfCopy,
                                            std::function<void()> whenFinished)
    : juce::ThreadPoolJob ("download job"), target (targetFile), url (imageUrl), copyTime (timeOfCopy),
      onFinished (std::move (whenFinished))
{
}

RemoteImageCache::DownloadJob::~DownloadJob()
{
    // Set here as well as in runJob, because a job used synchronously or dropped from the queue
    // never passes through runJob.
    status->finished = true;
    if (onFinished)
        onFinished();
}

juce::ThreadPoolJob::JobStatus RemoteImageCache::DownloadJob::runJob()
{
    if (! status->cancelRequested)
        performSynchronousDownload();
    status->finished = true;
    // A failed download also ends the job, so the pool does not run it again.
    return jobHasFinished;
}

bool RemoteImageCache::DownloadJob::stopRequested()
{
    // Two sources can stop a job: the pool through shouldExit, and a holder of the shared Status
    // through cancelRequested.
    return shouldExit() || status->cancelRequested;
}

bool RemoteImageCache::DownloadJob::keepGoing (void* job, int, int)
{
    return ! static_cast<DownloadJob*> (job)->stopRequested();
}

// Uses fixed English names because HTTP dates must not follow the user's locale. Milliseconds are
// cut off: 784111777000 becomes 784111777 seconds, which gives "Sun, 06 Nov 1994 08:49:37 GMT". A
// time that gmtime_r cannot convert yields an empty string, and the caller then sends no date
// header.
juce::String RemoteImageCache::DownloadJob::formatHttpDate (juce::Time time)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto seconds = (std::time_t) (time.toMilliseconds() / 1000);
    std::tm utc{};
    if (gmtime_r (&seconds, &utc) == nullptr)
        return {};
    return juce::String (days[utc.tm_wday]) + ", " + juce::String (utc.tm_mday).paddedLeft ('0', 2) + " " +
           months[utc.tm_mon] + " " + juce::String (utc.tm_year + 1900) + " " +
           juce::String (utc.tm_hour).paddedLeft ('0', 2) + ":" + juce::String (utc.tm_min).paddedLeft ('0', 2) + ":" +
           juce::String (utc.tm_sec).paddedLeft ('0', 2) + " GMT";
}

bool RemoteImageCache::DownloadJob::performSynchronousDownload()
{
    juce::String headers;
    if (copyTime.toMilliseconds() != 0)
        if (const auto date = formatHttpDate (copyTime); date.isNotEmpty())
            headers = "If-Modified-Since: " + date;

    // Declared before the output stream, so on an early return the stream closes first and the
    // temporary file is deleted after it.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    auto output = std::make_unique<juce::FileOutputStream> (temporary.getFile(), outputBufferBytes);
    int statusCode = 0;
    auto transfer =
        url.createInputStream (false, &keepGoing, this, headers, connectionTimeoutMs, nullptr, &statusCode, 5);
    // A negative code is treated as 0, meaning that no HTTP status was received.
    statusCode = juce::jmax (0, statusCode);

    if (statusCode == 304)
    {
        // The new timestamp restarts the expiry period. Without it the copy would stay expired and
        // each later request would queue another refresh.
        if (! target.setLastModificationTime (juce::Time::getCurrentTime()))
            SvError ("could not refresh cached image timestamp", __FILE__, __LINE__, SvStructuredLogger::warning)
                .withFilename (target.getFullPathName())
                .raise();
        imageLog ("download: 304 not modified " + shortName (url));
        reportStatus (304);
        return true;
    }

    auto copy = Sv::TransferCopyResult::incomplete;
    if (transfer != nullptr && output->openedOk())
        copy = Sv::copyTransferBody (*transfer, *output, [this] { return stopRequested(); });
    else if (! stopRequested())
        SvError ("failed to open stream", __FILE__, __LINE__, SvStructuredLogger::warning)
            .withFields (SvURL::logFieldsOf (url.toString (false)))
            .raise();

    // Tested before the result is judged, so a cancelled transfer is not logged as a missing
    // image.
    if (stopRequested())
    {
        reportStatus (statusCode);
        return false;
    }

    // Buffered bytes may reach the disk only now, so a full disk can show up as late as this
    // flush; the stream status is therefore read after it.
    output->flush();
    if (copy == Sv::TransferCopyResult::complete && output->getStatus().failed())
        copy = Sv::TransferCopyResult::incomplete;
    // Closes the file before it is moved into place.
    output.reset();

    // Both conditions matter: a 404 page can arrive complete, and a 200 answer can break off
    // halfway.
    if (copy != Sv::TransferCopyResult::complete || statusCode != 200)
    {
        SvError ("image not found", __FILE__, __LINE__, SvStructuredLogger::warning)
            .withFields (SvURL::logFieldsOf (url.toString (false)))
            .withHttpErrorCode (statusCode)
            .raise();
        if (statusCode != 0 && statusCode != 200)
            SvError ("downloading error", __FILE__, __LINE__, SvStructuredLogger::warning)
                .withHttpErrorCode (statusCode)
                .withFields (SvURL::logFieldsOf (url.toString (false)))
                .raise();
        reportStatus (statusCode);
        return false;
    }

    // Another caller may have published the same image first; its copy is as good.
    if (temporary.getFile().moveFileTo (target) || (target.existsAsFile() && target.getSize() > 0))
    {
        imageLog ("download: " + juce::String (target.getSize() / 1024) + " KB status " + juce::String (statusCode) +
                  " " + shortName (url));
        reportStatus (statusCode);
        return true;
    }
    imageLog ("download: could not publish, cache file busy " + shortName (url));
    // Reports 0 although the server answered, because no usable file came of it.
    reportStatus (0);
    return false;
}
