/*
 * Keeps settings in a ValueTree that several programs can share through one XML file. An edit
 * marks its key as dirty and restarts a timer; when the timer fires, the dirty keys are merged
 * into the file, the other programs are told by a broadcast, and the listeners hear of the change.
 * A broadcast from another program leads to a reload that keeps unsaved edits. Two locks guard
 * this: the inter-process lock around file access is taken first, then `treeLock` for the tree and
 * its key sets. Listeners and warnings are called without `treeLock`, which is not recursive.
 */
#include "AppOptions.h"

#include "InterProcess/InterProcessBroadcaster.h"
#include "InterProcess/InterProcessMutex.h"
#include "RateLimitedCallback.h"
#include "ValueTreeXmlFile.h"

#include <algorithm>

namespace tkf
{
namespace
{
// Quiet time after the last edit before a save, and also the step by which the waits between
// retries grow.
constexpr int saveDelayMs = 1000;
constexpr int reloadRateLimitMs = 200;

/** "YYYYMMDDTHHMMSSZ" in UTC, computed from the epoch so no time zone or locale plays a part. */
juce::String utcTimeStamp (juce::int64 millisecondsSinceEpoch)
{
    // Works on years that start in March, so a leap day falls at the end. For 0 ms, shiftedDays is
    // 719468, era 4, dayOfEra 135080, yearOfEra 369 and dayOfYear 306; shiftedMonth 10 then
    // becomes month 1, day 1, and the year 369 + 1600 + 1 = 1970, giving "19700101T000000Z".
    const auto seconds = millisecondsSinceEpoch / 1000;
    const auto secondOfDay = (int) (seconds % 86400);
    // Civil date from days since 1970-01-01 (proleptic Gregorian, eras of 400 years).
    const auto shiftedDays = seconds / 86400 + 719468;
    const auto era = shiftedDays / 146097;
    const auto dayOfEra = shiftedDays - era * 146097;
    const auto yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const auto dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const auto shiftedMonth = (5 * dayOfYear + 2) / 153;
    const auto day = (int) (dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const auto month = (int) (shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    const auto year = (int) (yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    return juce::String::formatted ("%04d%02d%02dT%02d%02d%02dZ", year, month, day, secondOfDay / 3600,
                                    secondOfDay / 60 % 60, secondOfDay % 60);
}

/** Renames the file to "<name>.unreadable-<UTC time stamp>" beside it, then deletes all but
    the newest `kept` such files (the stamps sort by time). The caller holds the lock that
    keeps other processes from writing or setting aside the same file meanwhile. */
juce::Result setAsideUnreadableFile (const juce::File& file, int kept, juce::File& setAside)
{
    const auto prefix = file.getFileName() + ".unreadable-";
    const auto stamp = utcTimeStamp (juce::Time::currentTimeMillis());
    auto target = file.getSiblingFile (prefix + stamp);
    // A second file set aside within the same second gets "-2" after the stamp, so no earlier one
    // is overwritten.
    for (int n = 2; target.exists(); ++n)
        target = file.getSiblingFile (prefix + stamp + "-" + juce::String (n));
    // `setAside` stays empty on this failure. That is how readFile tells a file still in place
    // from one that was moved while only the clean-up failed.
    if (! file.moveFileTo (target))
        return juce::Result::fail ("could not rename it to " + target.getFullPathName());
    setAside = target;

    // Searched after the rename, so the file just set aside counts as one of the `kept`.
    auto older = file.getParentDirectory().findChildFiles (juce::File::findFiles, false, prefix + "*");
    std::sort (older.begin(), older.end(),
               [] (const juce::File& a, const juce::File& b) { return a.getFileName() > b.getFileName(); });
    juce::StringArray undeleted;
    for (int i = kept; i < older.size(); ++i)
        if (! older.getReference (i).deleteFile())
            undeleted.add (older.getReference (i).getFileName());
    if (! undeleted.isEmpty())
        return juce::Result::fail ("could not delete the older " + undeleted.joinIntoString (", "));
    return juce::Result::ok();
}
} // namespace

/** Mirrors chosen settings as juce::Value objects that controls can bind to, and writes
    edits of those values back to the store. Because setOption ignores equal values, the
    echo of copying a setting into its value changes nothing.
    Lock order: the proxy's lock before the store's tree lock. */
class AppOptions::ThreadSafeValueProxy : public juce::Value::Listener, public AppOptions::Listener
{
public:
    explicit ThreadSafeValueProxy (AppOptions& store) : owner (store) {}

    ~ThreadSafeValueProxy() override
    {
        for (auto* record : records)
            record->value.removeListener (this);
    }

    juce::Value getOrCreateValueObject (const juce::Identifier& key)
    {
        const juce::ScopedLock sl (lock);
        // The returned Value shares its source with the record, so an edit by a control reaches
        // valueChanged through the record's listener. A second request for the key gets the same
        // source.
        for (auto* record : records)
            if (record->key == key)
                return juce::Value (record->value);

        auto* record = records.add (new Record{key, juce::Value (owner[key])});
        record->value.addListener (this);
        return juce::Value (record->value);
    }

    void valueChanged (juce::Value& value) override
    {
        juce::Identifier key;
        juce::var newValue;
        {
            const juce::ScopedLock sl (lock);
            for (auto* record : records)
            {
                // The callback gets only a Value, so its key is found by comparing sources.
                if (record->value.refersToSameSourceAs (value))
                {
                    key = record->key;
                    newValue = record->value.getValue();
                    break;
                }
            }
        }
        // Called after the proxy's lock is released. The key is invalid when no record matched,
        // and then nothing is stored.
        if (key.isValid())
            owner.setOption (key, newValue);
    }

    void optionsChanged (const juce::Identifier& key) override
    {
        const juce::ScopedLock sl (lock);
        for (auto* record : records)
            if (record->key == key)
                record->value = owner[key];
    }

private:
    struct Record
    {
        juce::Identifier key;
        juce::Value value;
    };

    AppOptions& owner;
    juce::CriticalSection lock;
    juce::OwnedArray<Record> records; // guarded by lock
};

AppOptions::AppOptions (const juce::File& settingsFile, bool isReadOnly,
                        std::shared_ptr<InterProcessBroadcaster> channel,
                        std::function<void (const juce::String&)> handler)
    : readOnly (isReadOnly), file (settingsFile),
      interProcessLock (InterProcessMutex::create (settingsFile.getFullPathName())),
      broadcaster (channel != nullptr ? std::move (channel) : InterProcessBroadcaster::getForThisExecutable()),
      warningHandler (std::move (handler))
{
    // The tree already has its root type here, which readFile compares with that of the file.
    load(); // not yet listening to the tree: nothing is recorded and nobody is told
    broadcaster->addActionListener (this);
    state.addListener (this);
    valueProxy = std::make_unique<ThreadSafeValueProxy> (*this);
    addListener (valueProxy.get());
    reloadLimiter = std::make_unique<RateLimitedCallback> ([this] { load(); }, reloadRateLimitMs);
    // Without a handler the check waits for setWarningHandler, which makes it again.
    if (warningHandler)
        reportReceiveStatus();
}

AppOptions::~AppOptions()
{
    // Saves first, while everything the save uses is still in place. A failed save may start the
    // retry timer, so stopTimer has to come after it.
    const auto result = save();
    if (! result.wasOk())
        warn ("settings changes lost at shutdown: " + result.getErrorMessage());

    broadcaster->removeActionListener (this);
    stopTimer();
    reloadLimiter.reset();
    // Taken off the list before it is destroyed, so no notification can reach a dead proxy.
    removeListener (valueProxy.get());
    valueProxy.reset();
    state.removeListener (this);
}

juce::var AppOptions::operator[] (const juce::Identifier& key) const
{
    const std::shared_lock<std::shared_mutex> reading (treeLock);
    return state.getProperty (key);
}

void AppOptions::setOption (const juce::Identifier& key, const juce::var& value)
{
    const std::unique_lock<std::shared_mutex> writing (treeLock);
    setOptionLocked (key, value);
}

void AppOptions::setOptionLocked (const juce::Identifier& key, const juce::var& value)
{
    // The hasProperty test matters for a void value: a missing key also reads as void, so
    // comparing alone would never store it.
    if (! state.hasProperty (key) || state.getProperty (key) != value)
        state.setProperty (key, value, nullptr); // reaches valueTreePropertyChanged on this thread
}

// The test and the store happen under one exclusive lock, so a value set by another thread in
// between cannot be overwritten. A default that is stored counts as an edit and is saved to the
// file.
void AppOptions::setDefault (const juce::Identifier& key, const juce::var& value)
{
    const std::unique_lock<std::shared_mutex> writing (treeLock);
    if (! state.hasProperty (key))
        setOptionLocked (key, value);
}

// Replaces a missing or forbidden value. With 1, 2 and 4 permitted and a default of 2, a stored 3
// becomes 2 and a stored 4 stays. The default itself is not checked against the list.
void AppOptions::setDefaultAndRestrictToPermittedList (const juce::Identifier& key,
                                                       const juce::Array<juce::var>& permitted,
                                                       const juce::var& defaultValue)
{
    const std::unique_lock<std::shared_mutex> writing (treeLock);
    if (! (state.hasProperty (key) && permitted.contains (state.getProperty (key))))
        setOptionLocked (key, defaultValue);
}

void AppOptions::addListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.add (listener);
}

void AppOptions::removeListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.remove (listener);
}

juce::Value AppOptions::getValueObject (const juce::Identifier& key)
{
    return valueProxy->getOrCreateValueObject (key);
}

// Must not be called with `treeLock` held, as it takes that lock itself. When the file cannot be
// used, the settings in memory stay as they are.
void AppOptions::load()
{
    const bool locked = enterInterProcessLock();

    juce::ValueTree onDisk;
    ValueTreeXmlFault fault;
    juce::String problem;
    const auto readResult = readFile (onDisk, fault, problem);
    if (readResult.wasOk())
    {
        KeySet changed;
        {
            const std::unique_lock<std::shared_mutex> writing (treeLock);
            // Keys changed here and not yet saved keep their new values: the coming save
            // writes them, and taking the file's older value would lose the change.
            for (const auto& key : dirtyKeys)
            {
                if (state.hasProperty (key))
                    onDisk.setProperty (key, state.getProperty (key), nullptr);
                else
                    onDisk.removeProperty (key, nullptr);
            }
            // While this is set, valueTreePropertyChanged records the keys as changed but not as
            // dirty, and starts no timer; otherwise each reload would cause a save and a new
            // broadcast.
            loading = true;
            state.copyPropertiesFrom (onDisk, nullptr);
            loading = false;
            // Also takes keys edited here whose timer has not fired yet; listeners hear of them
            // now, and timerCallback will find them gone.
            changed.swap (changedKeys);
        }
        // `treeLock` is released by now, so a listener can read or set options.
        notifyListeners (changed, false);
    }
    else if (fault == ValueTreeXmlFault::cannotRead || (fault == ValueTreeXmlFault::unusable && readOnly))
    {
        // In these two cases readFile gives no warning of its own. A file that is simply missing
        // stays without one.
        problem = "settings kept as they were: " + readResult.getErrorMessage();
    }

    if (locked)
        interProcessLock->exit();
    if (problem.isNotEmpty())
        warn (problem);
}

void AppOptions::loadRateLimited()
{
    reloadLimiter->trigger();
}

// Merges the dirty keys into what the file holds now, then tells the other programs. On failure
// the dirty keys are kept for the next attempt. A read-only store reports success without touching
// the file.
juce::Result AppOptions::save()
{
    if (readOnly)
        return juce::Result::ok();

    const bool locked = enterInterProcessLock();
    juce::Result result = juce::Result::ok();
    juce::String problem;
    {
        // Held from the read until the dirty keys are cleared; an edit slipping in between would
        // lose its mark without having been written.
        const std::unique_lock<std::shared_mutex> writing (treeLock);

        juce::ValueTree onDisk;
        ValueTreeXmlFault fault;
        const auto readResult = readFile (onDisk, fault, problem);
        if (readResult.wasOk())
        {
            // Only this process's changes are merged, so other processes' keys survive.
            for (const auto& key : dirtyKeys)
                onDisk.setProperty (key, state.getProperty (key), nullptr);
            // If the file held a=1 and b=2, another program has since written b=3 and this one set
            // a=5, the result is a=5 and b=3.
            result = saveValueTreeToXml (file, onDisk);
        }
        else if (fault == ValueTreeXmlFault::unusable)
        {
            // Still unusable after readFile means the rename failed; writing now would destroy the
            // only copy of the old file.
            result = juce::Result::fail (file.getFullPathName() + " is unreadable and could not be set aside: "
                                                                  "not written over");
        }
        else
        {
            // Nothing to merge with: the file is missing, was just set aside, or could not be
            // read. The whole tree is written, not just the dirty keys.
            result = saveValueTreeToXml (file, state);
        }

        if (result.wasOk())
        {
            if (fault == ValueTreeXmlFault::cannotRead)
                problem = readResult.getErrorMessage() + "; replaced by the settings in memory";
            dirtyKeys.clear();
            failedSaves = 0;
        }
        else
        {
            // Only the first failure of a series warns; the retries fail silently.
            if (failedSaves == 0)
                problem << (problem.isEmpty() ? "" : "; ") << result.getErrorMessage() << "; keeping "
                        << (int) dirtyKeys.size() << " changed setting(s) and retrying";
            // Waits 1000 ms after the first failure, 2000 ms after the second and so on, up to
            // maxSaveRetries. After that only a new edit, a triggerTimer call or a direct save
            // tries again.
            if (++failedSaves <= maxSaveRetries)
                startTimer (saveDelayMs * failedSaves);
        }
    }
    if (locked)
        interProcessLock->exit();

    if (problem.isNotEmpty())
        warn (problem);

    if (result.wasOk() && ! broadcastDisabled && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        // Counted before sending, because the echo may arrive on another thread before
        // broadcastMessage returns. Without a working receiver no echo comes, so none is expected.
        if (broadcaster->getReceiveStatus().wasOk())
            ++pendingOwnBroadcasts;
        const auto sent = broadcaster->broadcastMessage (file.getFullPathName());
        if (! sent.wasOk())
            warn ("other programs were not told about the new settings: " + sent.getErrorMessage());
    }
    return result;
}

// Schedules a save, and the local notification after it, without any option having changed.
void AppOptions::triggerTimer()
{
    const std::unique_lock<std::shared_mutex> writing (treeLock);
    restartTimerLocked();
}

// Call with `treeLock` held, as it reads `loading`.
void AppOptions::restartTimerLocked()
{
    if (! loading)
        startTimer (saveDelayMs);
}

void AppOptions::setWarningHandler (std::function<void (const juce::String&)> handler)
{
    warningHandler = std::move (handler);
    reportReceiveStatus();
}

void AppOptions::reportReceiveStatus()
{
    const auto receiving = broadcaster->getReceiveStatus();
    if (! receiving.wasOk())
        warn ("changes by other programs will not be seen until restart: " + receiving.getErrorMessage());
}

void AppOptions::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& key)
{
    // Runs inside setOptionLocked or load, whose caller holds treeLock for writing.
    if (! loading)
    {
        // Each edit restarts the wait, so edits at 0, 400 and 900 ms lead to one save at about
        // 1900 ms.
        startTimer (saveDelayMs);
        failedSaves = 0; // a new burst
        dirtyKeys.insert (key);
    }
    // Recorded for reloads too, since listeners hear of both kinds of change.
    changedKeys.insert (key);
}

void AppOptions::timerCallback()
{
    KeySet keys;
    bool retrying = false;
    {
        const std::unique_lock<std::shared_mutex> writing (treeLock);
        keys.swap (changedKeys);
        // Read before save(), which changes the count of failures.
        retrying = failedSaves > 0;
    }
    // Has to come before save(), which may start the timer again for a retry.
    stopTimer();
    [[maybe_unused]] const auto result = save(); // failures are reported and retried by save()

    // Empty keys alone are no reason to stop: a reload may have reported them already, or
    // triggerTimer started the timer, and optionsChangedLocally is still due. Only a plain retry
    // tells nobody.
    if (keys.empty() && retrying)
        return;
    notifyListeners (keys, true);
}

void AppOptions::actionListenerCallback (const juce::String& message)
{
    if (message != file.getFullPathName())
        return;

    // Lowers the count by one unless it is already 0; a failed exchange reloads `pending` and
    // tries again. Messages are matched by number, not by sender: two own echoes and one foreign
    // message cause one reload, at the last of the three.
    for (int pending = pendingOwnBroadcasts.load(); pending > 0;)
        if (pendingOwnBroadcasts.compare_exchange_weak (pending, pending - 1))
            return; // one of this process's own broadcasts coming back

    load();
}

// Goes through the keys twice, so every early callback has run before the first optionsChanged,
// the one that updates the bound values. optionsChangedLocally comes once per batch, even for an
// empty one.
void AppOptions::notifyListeners (const KeySet& keys, bool local)
{
    for (const auto& key : keys)
        listeners.call ([&] (Listener& l) { l.optionsChangedEarlyCallback (key); });
    for (const auto& key : keys)
        listeners.call ([&] (Listener& l) { l.optionsChanged (key); });
    if (local)
        listeners.call ([] (Listener& l) { l.optionsChangedLocally(); });
}

// On false the callers go on without the lock and must not call exit() on it. The warning is given
// once per store.
bool AppOptions::enterInterProcessLock()
{
    const auto result = interProcessLock->enter (-1);
    if (! result.wasOk() && ! lockWarningGiven.exchange (true))
        warn ("settings file used without the inter-process lock: " + result.getErrorMessage());
    return result.wasOk();
}

// Reads the file and, unless the store is read-only, moves an unusable one out of the way. The
// result stays a failure even after a successful move; callers learn from `fault` whether they may
// write.
juce::Result AppOptions::readFile (juce::ValueTree& onDisk, ValueTreeXmlFault& fault, juce::String& warning)
{
    // Called with the inter-process lock held (when it could be had), so two programs never
    // both set the file aside, nor one set aside what the other has just written.
    auto result = loadValueTreeFromXml (file, onDisk, fault);
    // A well-formed file with another root element is treated like a damaged one, and its content
    // is dropped so no caller can merge it.
    if (result.wasOk() && onDisk.getType() != state.getType())
    {
        result = juce::Result::fail (file.getFullPathName() + " has the root element <" + onDisk.getType().toString() +
                                     ">, not <" + state.getType().toString() + ">");
        fault = ValueTreeXmlFault::unusable;
        onDisk = {};
    }
    if (fault != ValueTreeXmlFault::unusable || readOnly)
        return result;

    juce::File setAside;
    const auto setAsideResult = setAsideUnreadableFile (file, keptUnreadableFiles, setAside);
    // Filled in as soon as the rename has worked, even if deleting older files then failed; that
    // failure is only added to the warning.
    if (setAside != juce::File())
    {
        // The path is free now, so save() may write the settings in memory there.
        fault = ValueTreeXmlFault::missing;
        warning = "unreadable settings file set aside as " + setAside.getFullPathName() + " (" +
                  result.getErrorMessage() + "); going on with the settings in memory";
        if (! setAsideResult.wasOk())
            warning << "; " << setAsideResult.getErrorMessage();
    }
    else if (! setAsideWarningGiven.exchange (true))
    {
        // Given once only, as each later load or save would meet the same file again.
        warning = "unreadable settings file left in place and not written over (" + result.getErrorMessage() +
                  "): " + setAsideResult.getErrorMessage();
    }
    return result;
}

void AppOptions::warn (const juce::String& message)
{
    if (warningHandler)
        warningHandler (message);
    else
        juce::Logger::writeToLog ("AppOptions " + file.getFileName() + ": " + message);
}
} // namespace tkf
