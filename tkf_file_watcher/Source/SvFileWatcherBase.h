#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tkf
{
/** The kind of a reported change, with the path the receiver reads. */
enum class FileAction : int
{
    Add = 1,        ///< the second path was added
    Delete = 2,     ///< the first path was deleted
    Modified = 3,   ///< the first path was modified
    Move = 4,       ///< renamed from the first path to the second
    Unspecified = 5 ///< something changed in the folder named by the first path
};

/** Receives the watcher's events, on the thread that built the watcher (the message thread). */
class SvFileWatcherCallback
{
public:
    virtual ~SvFileWatcherCallback() = default;
    virtual void fileEventCallback (FileAction action, const std::string& oldPath, const std::string& newPath) = 0;
};

/** The platform side of the folder watcher. Calls come from one thread, the one that
    built it, and events are delivered there too. */
class SvFileWatcherBase
{
public:
    /** Result codes of addWatchFolder. */
    enum Result : int
    {
        watching = 0,       ///< also when the folder was already watched
        retryLater = 2,     ///< a condition worth retrying
        cannotWatch = 4     ///< the folder cannot be watched (missing, unreadable, watch limit)
    };

    virtual ~SvFileWatcherBase() = default;

    virtual int addWatchFolder (const std::string& path) = 0;
    virtual void removeWatchFolder (const std::string& path) = 0;

    /** Lets a watcher that needs polling run; the platform watchers deliver on their own. */
    virtual void update() = 0;

    /** The folders whose changes were seen but not yet reported (a batch still collecting, or
        one handed to the receiving thread that has not run); they are reported no more. For an
        orderly stop, which keeps them to be looked at after the next start. */
    virtual std::vector<std::string> takeUnreportedChanges() { return {}; }

    /** Set before the first folder is added; events that arrive with none set are dropped. */
    void setCallback (SvFileWatcherCallback* receiver) noexcept { callback = receiver; }
    SvFileWatcherCallback* getCallback() const noexcept { return callback; }

    /** Where the watcher writes its few log lines (watch limits, unreadable folders). */
    void setLogCallback (std::function<void (const std::string&)> logFunction) { log = std::move (logFunction); }

protected:
    void writeLog (const std::string& message) const
    {
        if (log)
            log (message);
    }

    SvFileWatcherCallback* callback = nullptr;

private:
    std::function<void (const std::string&)> log;
};

/** The platform's watcher; delivers its events on the message thread. */
std::unique_ptr<SvFileWatcherBase> createPlatformFileWatcher();
} // namespace tkf
