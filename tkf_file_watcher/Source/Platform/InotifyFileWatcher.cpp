/*
 * Watches whole folder trees through Linux inotify and reports the folders in which something
 * changed, not the single files. An inotify watch covers one folder without its subfolders, so a
 * root is walked and its folders each get a watch; dirs maps a watch to its path and the roots
 * that need it, and rootWatches holds the reverse. A background thread waits in run, collects
 * changed folders in readEvents and hands them over in flushBatch once the latency has passed. The
 * mutex guards these tables and the batch, and methods ending in Locked expect the caller to hold
 * it.
 */
#include "InotifyFileWatcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tkf
{
namespace
{
constexpr uint32_t folderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO
                                  | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// The separator check keeps siblings apart: "/a/bc" begins with "/a/b" but has a 'c' where a slash
// is needed. A folder ending in a slash, such as "/", already brings its separator. The folder
// must not be empty, as its last character is read.
bool isPathInside (const std::string& path, const std::string& folder)
{
    return path == folder
           || (path.size() > folder.size() && path.compare (0, folder.size(), folder) == 0
               && (folder.back() == '/' || path[folder.size()] == '/'));
}

std::string childPath (const std::string& folder, const char* name)
{
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::vector<std::string> listSubfolders (const std::string& folder)
{
    std::vector<std::string> result;
    if (auto* dir = ::opendir (folder.c_str()))
    {
        while (auto* entry = ::readdir (dir))
        {
            if (std::strcmp (entry->d_name, ".") == 0 || std::strcmp (entry->d_name, "..") == 0)
                continue;

            auto isDir = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN)
            {
                // Some file systems do not fill in the entry type, so it is looked up here. lstat
                // describes a link itself and not its target, which keeps links out in this case
                // too.
                struct stat info;
                isDir = ::lstat (childPath (folder, entry->d_name).c_str(), &info) == 0 && S_ISDIR (info.st_mode);
            }
            // Symbolic links are not followed, as the platform watchers elsewhere do not.
            if (isDir)
                result.push_back (childPath (folder, entry->d_name));
        }
        ::closedir (dir);
    }
    return result;
}

void postToMessageThread (std::function<void()> work)
{
    juce::MessageManager::callAsync (std::move (work));
}
} // namespace

std::unique_ptr<SvFileWatcherBase> createPlatformFileWatcher()
{
    return std::make_unique<InotifyFileWatcher>();
}

InotifyFileWatcher::InotifyFileWatcher (double latencySeconds, DeliveryFunction deliver)
    : juce::Thread ("SvFileWatcher inotify"),
      latencyMs ((juce::uint32) juce::roundToInt (latencySeconds * 1000.0)),
      deliveryFunction (deliver ? std::move (deliver) : DeliveryFunction (postToMessageThread))
{
    inotifyFd = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0)
        initError = std::strerror (errno);
    wakeFd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0 && initError.empty())
        initError = std::strerror (errno);
    // Without both descriptors the thread never starts, and addWatchFolder then refuses with
    // initError in the log.
    if (inotifyFd >= 0 && wakeFd >= 0)
        startThread();
}

InotifyFileWatcher::~InotifyFileWatcher()
{
    // Deliveries already posted may run after this object is gone. They hold only a weak reference
    // to the guard and check it before touching any member.
    guard->alive = false;
    signalThreadShouldExit();
    if (wakeFd >= 0)
    {
        // With no batch open the thread sleeps in poll without a time limit, so the exit flag
        // alone would not be noticed; this write wakes it.
        const uint64_t one = 1;
        [[maybe_unused]] auto written = ::write (wakeFd, &one, sizeof (one));
    }
    stopThread (5000);

    // Closing the descriptor drops every watch at once.
    if (inotifyFd >= 0)
        ::close (inotifyFd);
    if (wakeFd >= 0)
        ::close (wakeFd);
}

int InotifyFileWatcher::addWatchFolder (const std::string& path)
{
    if (inotifyFd < 0 || ! isThreadRunning())
    {
        writeLog ("SvFileWatcher: inotify is not available (" + initError + "), cannot watch " + path);
        return cannotWatch;
    }

    const std::scoped_lock scoped (lock);
    if (rootWatches.count (path) != 0)
        return watching;

    rootWatches[path];
    std::vector<int> added;
    const auto result = addTreeLocked (path, path, &added);
    if (result != watching)
    {
        // A root is watched as a whole or not at all. Only watches this call attached to the root
        // are released, and a folder that another root also needs keeps its watch.
        for (auto wd : added)
            releaseWatchLocked (wd, path);
        rootWatches.erase (path);
    }
    return result;
}

// Walks the tree below top with an explicit stack and attaches each folder to root. It returns
// cannotWatch when the watch limit is reached or the root itself cannot be watched; other failures
// only skip that folder. When added is given, it collects the newly attached watches so that the
// caller can undo them.
int InotifyFileWatcher::addTreeLocked (const std::string& root, const std::string& top, std::vector<int>* added)
{
    std::vector<std::string> toVisit { top };
    while (! toVisit.empty())
    {
        const auto folder = std::move (toVisit.back());
        toVisit.pop_back();

        // The root itself may be a link to a folder; below it links are not followed.
        const auto flags = folderEvents | (folder == root ? 0u : (uint32_t) IN_DONT_FOLLOW);
        // The watch is set before the folder is listed. A subfolder created in between is then
        // found by the listing, by an event or by both; the reverse order could miss it.
        const int wd = ::inotify_add_watch (inotifyFd, folder.c_str(), flags);
        if (wd < 0)
        {
            const auto error = errno;
            if (error == ENOSPC)
            {
                if (! watchLimitLogged)
                    writeLog ("SvFileWatcher: the inotify watch limit (fs.inotify.max_user_watches) is reached, cannot watch " + root);
                watchLimitLogged = true;
                return cannotWatch;
            }
            if (folder == top && top == root)
                return cannotWatch;

            // An unreadable or vanished subfolder is left out; the rest is still watched.
            continue;
        }

        // inotify returns the same number for a folder it already watches, so overlapping roots
        // share an entry. With "/a" and "/a/b" watched, the entry for "/a/b" names both roots, and
        // the sets keep repeated additions harmless.
        auto& entry = dirs[wd];
        entry.path = folder;
        if (entry.roots.insert (root).second)
        {
            rootWatches[root].insert (wd);
            if (added != nullptr)
                added->push_back (wd);
        }

        for (auto& sub : listSubfolders (folder))
            toVisit.push_back (std::move (sub));
    }
    return watching;
}

void InotifyFileWatcher::releaseWatchLocked (int wd, const std::string& root)
{
    auto found = dirs.find (wd);
    if (found == dirs.end())
        return;

    found->second.roots.erase (root);
    if (found->second.roots.empty())
    {
        ::inotify_rm_watch (inotifyFd, wd);
        dirs.erase (found);
    }
}

void InotifyFileWatcher::removeWatchFolder (const std::string& path)
{
    const std::scoped_lock scoped (lock);
    removeRootLocked (path);
}

void InotifyFileWatcher::removeRootLocked (const std::string& path)
{
    auto found = rootWatches.find (path);
    if (found == rootWatches.end())
        return;

    const auto wds = found->second;
    rootWatches.erase (found);
    for (auto wd : wds)
        releaseWatchLocked (wd, path);

    // Changes already collected for this root are dropped; delivery checks again.
    std::vector<std::string> kept;
    // The root has already left rootWatches, so a pending folder stays only if another root still
    // covers it. The batch may end up empty but open; flushBatch then closes it and delivers
    // nothing.
    for (auto& folder : pendingFolders)
        if (isUnderWatchedRootLocked (folder))
            kept.push_back (folder);
        else
            pendingSet.erase (folder);
    pendingFolders = std::move (kept);
}

bool InotifyFileWatcher::isUnderWatchedRootLocked (const std::string& path) const
{
    for (auto& [root, wds] : rootWatches)
        if (isPathInside (path, root))
            return true;
    return false;
}

// A watch follows a folder when it is renamed, so events would keep arriving under the old path.
// Dropping the subtree prevents that, and a move within a watched tree adds it again under its new
// name.
void InotifyFileWatcher::forgetSubtreeLocked (const std::string& folder)
{
    for (auto it = dirs.begin(); it != dirs.end();)
    {
        if (isPathInside (it->second.path, folder))
        {
            for (auto& root : it->second.roots)
                rootWatches[root].erase (it->first);
            ::inotify_rm_watch (inotifyFd, it->first);
            it = dirs.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

size_t InotifyFileWatcher::getNumWatches() const
{
    const std::scoped_lock scoped (lock);
    return dirs.size();
}

// Called with the lock held. The first change starts the clock and later ones do not restart it,
// so a steady stream of changes cannot postpone delivery for ever. A folder appears once per
// batch, in order of first change.
void InotifyFileWatcher::queueChange (const std::string& folder)
{
    if (! batchOpen)
    {
        batchOpen = true;
        batchStartedAt = juce::Time::getMillisecondCounter();
    }
    if (pendingSet.insert (folder).second)
        pendingFolders.push_back (folder);
}

void InotifyFileWatcher::run()
{
    while (! threadShouldExit())
    {
        int timeout = -1;
        {
            const std::scoped_lock scoped (lock);
            if (batchOpen)
            {
                // Unsigned subtraction stays right when the millisecond counter wraps. With a
                // latency of 500 and a batch opened 300 ms ago, poll waits at most 200 ms.
                const auto elapsed = juce::Time::getMillisecondCounter() - batchStartedAt;
                timeout = elapsed >= latencyMs ? 0 : (int) (latencyMs - elapsed);
            }
        }

        pollfd fds[2] = { { inotifyFd, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
        const auto ready = ::poll (fds, 2, timeout);
        if (ready < 0 && errno != EINTR)
            break;

        if (threadShouldExit())
            break;

        if (ready > 0 && (fds[0].revents & POLLIN) != 0)
            readEvents();

        flushBatch();
    }
}

void InotifyFileWatcher::readEvents()
{
    alignas (inotify_event) char buffer[65536];
    for (;;)
    {
        const auto length = ::read (inotifyFd, buffer, sizeof (buffer));
        if (length <= 0)
            return;

        std::vector<std::string> goneRoots;
        const std::unique_lock scoped (lock);
        for (char* cursor = buffer; cursor < buffer + length;)
        {
            const auto* event = reinterpret_cast<const inotify_event*> (cursor);
            // Records vary in length because the name follows the fixed part. Stepping on before
            // any continue keeps the loop moving.
            cursor += sizeof (inotify_event) + event->len;

            // This has to come before the lookup, as an overflow event belongs to no watch.
            if ((event->mask & IN_Q_OVERFLOW) != 0)
            {
                // Events were lost: every root may have changed anywhere.
                for (auto& [root, wds] : rootWatches)
                    queueChange (root);
                continue;
            }

            auto found = dirs.find (event->wd);
            if (found == dirs.end())
                continue;

            if ((event->mask & IN_IGNORED) != 0)
            {
                for (auto& root : found->second.roots)
                    rootWatches[root].erase (event->wd);
                dirs.erase (found);
                continue;
            }

            // Copies are needed because the calls below can erase the entry they come from.
            const auto folder = found->second.path;
            const auto roots = found->second.roots;
            if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0 && rootWatches.count (folder) != 0)
            {
                // The root itself went away, or the volume it was on (or that was mounted on it)
                // was unmounted: report it once and stop watching it, so a moved root is not
                // followed under its old path, nor the folder an unmount leaves behind.
                removeRootLocked (folder);
                goneRoots.push_back (folder);
                continue;
            }
            // Any other folder of an unmounted volume: its watch ends, its content is not gone.
            if ((event->mask & IN_UNMOUNT) != 0)
                continue;
            queueChange (folder);

            if ((event->mask & IN_ISDIR) == 0 || event->len == 0)
                continue;

            const auto sub = childPath (folder, event->name);
            if ((event->mask & IN_MOVED_FROM) != 0)
                forgetSubtreeLocked (sub);

            if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0)
            {
                // Files may have landed in the new folder before its watch existed.
                for (auto& root : roots)
                    if (rootWatches.count (root) != 0)
                        addTreeLocked (root, sub, nullptr);
                queueChange (sub);
            }
        }
        if (! goneRoots.empty())
            deliverDeletedRoots (std::move (goneRoots));
    }
}

// Deleted roots skip the batch and its latency. They also skip the check for a watched root, which
// would fail since the root is already removed, and takeUnreportedChanges does not return them.
void InotifyFileWatcher::deliverDeletedRoots (std::vector<std::string> roots)
{
    deliveryFunction ([this, weakGuard = std::weak_ptr<DeliveryGuard> (guard), roots = std::move (roots)] {
        const auto alive = weakGuard.lock();
        if (alive == nullptr || ! alive->alive)
            return;
        for (auto& root : roots)
            if (callback != nullptr)
                callback->fileEventCallback (FileAction::Delete, root, {});
    });
}

void InotifyFileWatcher::flushBatch()
{
    std::vector<std::string> folders;
    {
        const std::scoped_lock scoped (lock);
        if (! batchOpen || juce::Time::getMillisecondCounter() - batchStartedAt < latencyMs)
            return;

        batchOpen = false;
        folders.swap (pendingFolders);
        pendingSet.clear();
    }

    if (! folders.empty())
        deliver (std::move (folders));
}

// Returns batches that were handed over but not yet run, then the folders still pending. Clearing
// handedOver makes those deliveries return without reporting, so a change is not reported twice. A
// folder may be listed more than once, as duplicates are removed only within a batch.
std::vector<std::string> InotifyFileWatcher::takeUnreportedChanges()
{
    const std::scoped_lock scoped (lock);
    std::vector<std::string> folders;
    for (auto& [number, batch] : handedOver)
        folders.insert (folders.end(), batch.begin(), batch.end());
    handedOver.clear();
    folders.insert (folders.end(), pendingFolders.begin(), pendingFolders.end());
    pendingFolders.clear();
    pendingSet.clear();
    batchOpen = false;
    return folders;
}

void InotifyFileWatcher::deliver (std::vector<std::string> folders)
{
    juce::uint64 number;
    {
        const std::scoped_lock scoped (lock);
        number = nextBatchNumber++;
        // Registered before posting, because the delivery function may run the work at once and
        // the work looks for its number here.
        handedOver[number] = folders;
    }
    deliveryFunction ([this, weakGuard = std::weak_ptr<DeliveryGuard> (guard), number, folders = std::move (folders)] {
        const auto alive = weakGuard.lock();
        if (alive == nullptr || ! alive->alive)
            return;
        {
            // Taken for an orderly stop meanwhile: kept for the next start instead.
            const std::scoped_lock scoped (lock);
            if (handedOver.erase (number) == 0)
                return;
        }

        // The lock is released before each callback, so the callback may add or remove watched
        // folders; the check for the next folder then sees the new state.
        for (auto& folder : folders)
        {
            {
                // A folder removed after the batch was sent reports nothing more.
                const std::scoped_lock scoped (lock);
                if (! isUnderWatchedRootLocked (folder))
                    continue;
            }
            if (callback != nullptr)
                callback->fileEventCallback (FileAction::Unspecified, folder, {});
        }
    });
}
} // namespace tkf
