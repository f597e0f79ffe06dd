#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <shared_mutex>

namespace tkf
{
class InterProcessBroadcaster;
class InterProcessMutex;
class RateLimitedCallback;
enum class ValueTreeXmlFault;

/** The settings store shared by every program of the product: a flat set of named values
    kept in a value tree of type "state" and persisted as the root attributes of an XML
    file that several processes read and write at once.
    Local changes are saved 1000 ms after the last change of a burst, under a lock shared
    with the other processes, by re-reading the file and merging only the keys this
    process changed; then the other processes are told and reload. There are no defaults:
    an absent key reads as void.
    Reading, setting and listener registration work from any thread; the save timer,
    broadcasts, rate-limited reloads and the listener calls they make run on the message
    thread. Lock order: the inter-process lock before the tree lock.
    A writable store never writes over a file it cannot read: under the inter-process lock
    it renames the file to "<name>.unreadable-<UTC time stamp>" first (keeping the newest
    three such files) and warns once, naming the new file. */
class AppOptions : private juce::ValueTree::Listener, private juce::Timer, private juce::ActionListener
{
public:
    /** A settings listener. Within one pass of calls the most recently added listener is
        called first; early callbacks for all keys come before the changed callbacks. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void optionsChangedEarlyCallback (const juce::Identifier&) {}
        virtual void optionsChanged (const juce::Identifier& key) = 0;
        /** After a pass caused by this process's own changes; not after a reload. */
        virtual void optionsChangedLocally() {}
    };

    class ThreadSafeValueProxy;

    /** Loads the file at once. A read-only store never writes the file.
        @param broadcaster    where saves are announced; by default the channel shared by the
                              processes of this executable.
        @param warningHandler as setWarningHandler, in place already for the first load. */
    AppOptions (const juce::File& file, bool readOnly, std::shared_ptr<InterProcessBroadcaster> broadcaster = nullptr,
                std::function<void (const juce::String&)> warningHandler = nullptr);

    /** Saves (a writable store rewrites its file even with nothing changed). */
    ~AppOptions() override;

    /** The value, or void when absent. */
    juce::var operator[] (const juce::Identifier& key) const;

    /** Changes the value unless it compares equal to the current one (text and number
        compare by their text forms). */
    void setOption (const juce::Identifier& key, const juce::var& value);
    void setDefault (const juce::Identifier& key, const juce::var& value);
    void setDefaultAndRestrictToPermittedList (const juce::Identifier& key, const juce::Array<juce::var>& permitted,
                                               const juce::var& defaultValue);

    /** Null and duplicates are ignored. A listener removed during a pass is not called again. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);
    int getNumListeners() const { return listeners.size(); }

    /** A value that follows the setting and writes user edits back to it. Message thread. */
    juce::Value getValueObject (const juce::Identifier& key);

    /** Reloads the file now, under the inter-process lock, and tells listeners of every key
        that changed. A missing, empty or unreadable file changes nothing and tells nobody (a
        writable store sets an unreadable one aside). */
    void load();

    /** Asks for a reload on the message thread, at most one per 200 ms plus one trailing. */
    void loadRateLimited();

    /** Merges this process's changed keys into the file now. When the write fails the keys
        stay changed, the save is retried on the timer a few times, and the store's warning
        handler is told once per burst of changes. Read-only stores return ok at once. */
    [[nodiscard]] juce::Result save();

    /** Restarts the 1000 ms save timer unless a reload is in progress. */
    void triggerTimer();

    /** From now on saves announce nothing to other processes. */
    void disableBroadcastMessage() noexcept { broadcastDisabled = true; }

    /** Where the store reports failures that nobody asked about (write errors, an
        unusable lock or channel). Defaults to juce::Logger. Set before other threads use
        the store. */
    void setWarningHandler (std::function<void (const juce::String&)> handler);

    const juce::File& getFile() const noexcept { return file; }
    bool isReadOnly() const noexcept { return readOnly; }

    /** Saves that fail are retried this many times, the n-th after n seconds. */
    static constexpr int maxSaveRetries = 5;

    /** How many set-aside unreadable files are kept beside the settings file. */
    static constexpr int keptUnreadableFiles = 3;

private:
    struct KeyOrder
    {
        bool operator() (const juce::Identifier& a, const juce::Identifier& b) const
        {
            return a.toString() < b.toString();
        }
    };
    using KeySet = std::set<juce::Identifier, KeyOrder>;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& key) override;
    // The state tree's children are never changed by the store, and its parent never set,
    // so these only matter to a future caller that does; they run under treeLock.
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { restartTimerLocked(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { restartTimerLocked(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { restartTimerLocked(); }
    void valueTreeParentChanged (juce::ValueTree&) override { restartTimerLocked(); }
    void restartTimerLocked();
    void timerCallback() override;
    void actionListenerCallback (const juce::String& message) override;

    void setOptionLocked (const juce::Identifier& key, const juce::var& value);
    void notifyListeners (const KeySet& keys, bool local);
    bool enterInterProcessLock();
    [[nodiscard]] juce::Result readFile (juce::ValueTree& onDisk, ValueTreeXmlFault& fault, juce::String& warning);
    void reportReceiveStatus();
    void warn (const juce::String& message);

    // Set once at construction.
    const bool readOnly;
    const juce::File file;
    std::unique_ptr<InterProcessMutex> interProcessLock;
    std::shared_ptr<InterProcessBroadcaster> broadcaster;

    // Guarded by treeLock: a reader-writer lock so that reads from many threads proceed
    // together. It is not re-entrant; no outside code runs while it is held.
    mutable std::shared_mutex treeLock;
    juce::ValueTree state{"state"};
    KeySet changedKeys, dirtyKeys;
    bool loading = false;
    int failedSaves = 0; // consecutive, since the last local change

    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;
    std::atomic<int> pendingOwnBroadcasts{0};
    std::atomic<bool> broadcastDisabled{false};
    std::atomic<bool> lockWarningGiven{false};
    std::atomic<bool> setAsideWarningGiven{false};
    std::function<void (const juce::String&)> warningHandler;

    std::unique_ptr<ThreadSafeValueProxy> valueProxy;
    std::unique_ptr<RateLimitedCallback> reloadLimiter;

    JUCE_DECLARE_NON_COPYABLE (AppOptions)
};
} // namespace tkf
