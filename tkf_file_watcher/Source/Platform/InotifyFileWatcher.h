#pragma once

#include "../SvFileWatcherBase.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tkf
{
/** Linux folder watcher over inotify. inotify watches single folders, so every folder
    below a watched root gets its own watch, added as folders appear. Events are collected
    per folder by a reader thread and handed over in batches: the first change opens a
    window of the latency, and when it closes each changed folder is reported once, as
    FileAction::Unspecified, through the delivery function (the message thread by default;
    a custom one must run its work on the thread that owns the watcher).

    Threads: add/remove/destroy on the owner's thread; the reader thread "SvFileWatcher
    inotify" owns the inotify descriptor's reads; the maps below are guarded by `lock`. */
class InotifyFileWatcher final : public SvFileWatcherBase, private juce::Thread
{
public:
    /** Hands a batch of work to the receiving thread. */
    using DeliveryFunction = std::function<void (std::function<void()>)>;

    explicit InotifyFileWatcher (double latencySeconds = 3.0, DeliveryFunction deliver = {});
    ~InotifyFileWatcher() override;

    int addWatchFolder (const std::string& path) override;
    void removeWatchFolder (const std::string& path) override;
    void update() override {}
    std::vector<std::string> takeUnreportedChanges() override;

    /** The number of inotify watches held, for tests and benchmarks. */
    size_t getNumWatches() const;

private:
    struct WatchedDir
    {
        std::string path;
        std::set<std::string> roots;
    };

    struct DeliveryGuard
    {
        std::atomic<bool> alive { true };
    };

    void run() override;
    void readEvents();
    void flushBatch();
    void queueChange (const std::string& folder);

    // Call with `lock` held.
    int addTreeLocked (const std::string& root, const std::string& top, std::vector<int>* added);
    void releaseWatchLocked (int wd, const std::string& root);
    void forgetSubtreeLocked (const std::string& folder);
    bool isUnderWatchedRootLocked (const std::string& path) const;

    void deliver (std::vector<std::string> folders);
    /** Reports each root that was deleted or moved away as a Delete of the root's path. */
    void deliverDeletedRoots (std::vector<std::string> roots);
    void removeRootLocked (const std::string& path);

    // Set once at construction.
    const juce::uint32 latencyMs;
    const DeliveryFunction deliveryFunction;
    const std::shared_ptr<DeliveryGuard> guard = std::make_shared<DeliveryGuard>();
    int inotifyFd = -1;
    int wakeFd = -1;
    std::string initError;

    // Guarded by `lock`.
    mutable std::mutex lock;
    std::map<std::string, std::set<int>> rootWatches;
    std::unordered_map<int, WatchedDir> dirs;
    std::vector<std::string> pendingFolders;
    std::unordered_set<std::string> pendingSet;
    // Batches handed to the receiving thread and not yet reported there, by number.
    std::map<juce::uint64, std::vector<std::string>> handedOver;
    juce::uint64 nextBatchNumber = 0;
    juce::uint32 batchStartedAt = 0;
    bool batchOpen = false;
    bool watchLimitLogged = false;
};
} // namespace tkf
