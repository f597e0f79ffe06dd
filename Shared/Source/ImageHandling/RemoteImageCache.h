#pragma once

#include "Network/SvURL.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

/** Downloaded images, one file per URL in "image_cache" of the files folder, named by the
    URL's 64-bit text hash as a signed decimal (the plug-in API relies on that naming). A pool
    of up to eight threads refreshes stale copies in the background; at most one refresh per
    file is queued or running at a time. One shared instance (juce::SharedResourcePointer):
    made by its first holder, which sets up the folder and deletes files older than 45 days,
    and destroyed with its last. Any thread. */
class RemoteImageCache
{
public:
    class DownloadJob;

    static constexpr int maxAgeDays = 45;

    RemoteImageCache();
    ~RemoteImageCache();

    /** Creates the folder when needed, then deletes its files older than 45 days. */
    void createCacheFolder() const;
    const juce::File& getFolder() const noexcept { return folder; }
    /** The cache file of the URL (with its query); it may not exist. */
    juce::File getCacheFileForUrl (const SvURL& url) const;

    /** Queues a background revalidation of the cached copy unless one for the same file is
        queued or running already; true when one was queued. */
    bool refreshInBackground (const juce::File& file, const SvURL& url, juce::Time copyTime);
    /** How many refreshes are queued or running. */
    int getNumRefreshesInFlight() const;

    /** The cached file of the URL, downloaded on the calling thread when missing or empty. */
    static juce::Result getCacheFileBlocking (const SvURL& url, juce::File& file);
    /** Deletes the folder with its content and sets it up again. */
    static void clearCache();
    /** The file's age is more than the given days. */
    static bool hasImageExpired (const juce::File& file, int days);

private:
    void refreshFinished (const juce::File& file);

    const juce::File folder;
    // Before the pool: jobs the pool deletes report back here.
    mutable std::mutex refreshLock;
    std::set<juce::String> refreshesInFlight; // guarded by refreshLock
    juce::ThreadPool pool;

    JUCE_DECLARE_NON_COPYABLE (RemoteImageCache)
};

/** Deletes the regular files directly in the folder that match the pattern and are older than
    the given days; true when every such deletion succeeded. */
bool removeOldFilesFromFolder (const juce::File& folder, const juce::String& pattern, int days);

/** One image download into the cache: the body goes to a temporary file beside the target
    and is moved into place only when complete, so a failed or cut-off download leaves the
    earlier copy in use. A copy's modification time, when given, is revalidated with
    If-Modified-Since. Runs in the cache's pool or on any calling thread. */
class RemoteImageCache::DownloadJob : public juce::ThreadPoolJob
{
public:
    struct Status
    {
        std::atomic<bool> cancelRequested{false}, finished{false};
        std::atomic<int> statusCode{0};
    };

    /** @param copyTime the modification time of the copy to revalidate; 0 for none
        @param onFinished called when the job is destroyed; may be empty */
    DownloadJob (const juce::File& target, const SvURL& url, juce::Time copyTime,
                 std::function<void()> onFinished = {});
    ~DownloadJob() override;

    JobStatus runJob() override;
    /** Downloads now, on the calling thread; true when the target holds the current image. */
    bool performSynchronousDownload();
    void reportStatus (int statusCode) const { status->statusCode = statusCode; }
    std::shared_ptr<Status> getStatus() const noexcept { return status; }

    /** The HTTP date of RFC 7231 (IMF-fixdate) in UTC, as "Sun, 06 Nov 1994 08:49:37 GMT". */
    static juce::String formatHttpDate (juce::Time time);

private:
    static bool keepGoing (void* job, int, int);
    bool stopRequested();

    const juce::File target;
    const SvURL url;
    const juce::Time copyTime;
    std::function<void()> onFinished;
    std::shared_ptr<Status> status = std::make_shared<Status>();
};
