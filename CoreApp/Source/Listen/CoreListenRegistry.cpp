/*
 * Follows the plug-in sessions by id and turns each armed take into one log record. Reports arrive
 * through registerOrHeartbeat and updateState, arm commands through noteArm, and silence is found
 * by dropSilentSessions. The last three can end a take: closeTake builds the record's pairs while
 * the mutex is held, and raiseTakeRow writes them once it is released.
 */
#include "CoreListenRegistry.h"

#include "Files/SvContainedDelete.h"
#include "Files/SvFileLocations.h"
#include "Logging/CoreLogger.h"
#include "Logging/SvError.h"
#include "Settings/SvOptions.h"
#include "SvNames.h"
#include "SvOptionKeys.h"

#include <nlohmann/json.hpp>

namespace
{
/** 0 stands for "none" in the time marks; a counter that reads exactly 0 is taken 1 ms later. */
juce::uint32 asMark (juce::uint32 nowMs)
{
    return nowMs == 0 ? 1u : nowMs;
}

CoreListenRegistry::Options loadOptions()
{
    CoreListenRegistry::Options options;
    const int bars = Sv::getAppOptions()[Sv::optionListenBars];
    // Any other stored value leaves the default of 8 bars. The sync mode is not read, so it starts
    // as "bar" each time.
    if (bars == 4 || bars == 8)
        options.bars = bars;
    return options;
}

/** A meter file lies directly in listen_meters: a session id that the file layer would read
    as another place deletes nothing. */
bool isMeterFileName (const juce::String& sessionId)
{
    // Outside Windows, isAbsolutePath also holds for a text beginning with "~", which the test for
    // "/" would let through.
    return sessionId.isNotEmpty() && sessionId != "." && sessionId != ".." && ! sessionId.containsChar ('/') &&
           ! juce::File::isAbsolutePath (sessionId);
}

void deleteMeterFile (const juce::String& sessionId)
{
    if (! isMeterFileName (sessionId))
        return;
    // The plug-in instance owns the file; a failure is only worth a debug line.
    const auto result =
        Sv::deleteFileInFolder (Sv::getSvFilesLocation().getChildFile (Sv::listenMetersFolder), sessionId);
    if (result.failed())
        SV_CORE_LOG (debug, "CoreListenRegistry: " + result.getErrorMessage());
}
} // namespace

CoreListenRegistry::CoreListenRegistry() : CoreListenRegistry (&juce::Time::getMillisecondCounter, true) {}

CoreListenRegistry::CoreListenRegistry (Clock clockToUse, bool runTickTimer)
    : clock (std::move (clockToUse)), options (loadOptions())
{
    if (runTickTimer)
        startTimer (tickIntervalMs);
}

CoreListenRegistry::~CoreListenRegistry()
{
    // The base class would stop the timer only after the members are destroyed, while a tick could
    // still use them.
    stopTimer();
}

juce::uint32 CoreListenRegistry::now() const
{
    return clock();
}

CoreListenRegistry::Session& CoreListenRegistry::findOrCreate (const juce::String& sessionId)
{
    // The caller holds the lock. An unknown id gets a default session; the reference stays valid
    // while other sessions come and go, as map entries do not move.
    return sessions[sessionId];
}

CoreListenRegistry::RegisterResult CoreListenRegistry::registerOrHeartbeat (const juce::String& sessionId,
                                                                            const juce::String& pluginVersion,
                                                                            bool versionOk)
{
    const auto nowMs = now();
    const std::lock_guard<std::mutex> guard (lock);
    auto& session = findOrCreate (sessionId);
    session.lastSeenMs = nowMs;
    session.pluginVersion = pluginVersion;
    session.versionOk = versionOk;
    // Of the calls that can create a session, only this one claims the free role; updateState and
    // noteArm leave activeRecorderId alone.
    if (activeRecorderId.isEmpty() || sessions.count (activeRecorderId) == 0)
        activeRecorderId = sessionId;
    // The caller's own session exists by now, so the count of others is never negative: three
    // sessions give 2.
    return {activeRecorderId == sessionId, (int) sessions.size() - 1, versionOk};
}

void CoreListenRegistry::updateState (const juce::String& sessionId, int state, const juce::String& savedFolder,
                                      int barCount, bool completed)
{
    const auto nowMs = now();
    TakePairs take;
    {
        const std::lock_guard<std::mutex> guard (lock);
        auto& session = findOrCreate (sessionId);
        session.lastSeenMs = nowMs;
        // Read before it is overwritten, because state 0 ends a take only when it follows state 1
        // or 2.
        const auto previousState = session.state;
        session.state = state;
        session.savedFolder = savedFolder;
        session.barCount = barCount;
        if (completed)
            session.completedAtMs = asMark (nowMs);

        // Without an open take the report is stored but writes no record. closeTake clears
        // armedAtMs, so a repeated state 3 does not log the same take twice.
        if (session.armedAtMs != 0)
        {
            switch (state)
            {
            // After an arm command the plug-in may still report idle before it has acted on it;
            // that 0 after 0 leaves the take open.
            case 0:
                if (previousState == 1 || previousState == 2)
                    take = closeTake (session, "stopped", nowMs);
                break;
            case 2:
                session.reachedRecording = true;
                break;
            case 3:
                take = closeTake (session, "complete", nowMs);
                break;
            case 4:
                take = closeTake (session, "cancelled", nowMs);
                break;
            case 5:
                take = closeTake (session, "failed", nowMs);
                break;
            default:
                break;
            }
        }
    }
    // closeTake always sets pairs, so an empty array means that no take ended.
    if (take.size() > 0)
        raiseTakeRow (take);
}

void CoreListenRegistry::noteArm (const juce::String& targetSessionId, const juce::String& origin)
{
    const auto nowMs = now();
    TakePairs take;
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto target = targetSessionId.isNotEmpty() ? targetSessionId : activeRecorderId;
        if (target.isEmpty())
            return;
        auto& session = findOrCreate (target);
        // Closed before the fields below are overwritten: the old take's record needs its own
        // origin and start time.
        if (session.armedAtMs != 0)
            take = closeTake (session, "rearmed", nowMs);
        session.armOrigin = origin;
        // snapshot reports a completedAgeMs of -1 again until the new take completes.
        session.completedAtMs = 0;
        session.armedAtMs = asMark (nowMs);
        session.reachedRecording = false;
    }
    if (take.size() > 0)
        raiseTakeRow (take);
}

CoreListenRegistry::Options CoreListenRegistry::getOptions() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return options;
}

void CoreListenRegistry::setOptions (const Options& newOptions)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        // closeTake reads the options when a take ends, so a change during a take shows in that
        // take's record.
        options = newOptions;
    }
    Sv::getAppOptions().setOption (Sv::optionListenBars, newOptions.bars);
}

nlohmann::json CoreListenRegistry::snapshot() const
{
    const auto nowMs = now();
    const std::lock_guard<std::mutex> guard (lock);
    auto list = nlohmann::json::array();
    // The age is cut to 32 bits before it is widened, which keeps it right across the wrap:
    // completed at 0xFFFFFF00 and read at 0x100 gives 0x200, or 512 ms.
    for (const auto& [id, session] : sessions)
        list.push_back ({{"sessionId", id.toStdString()},
                         {"state", session.state},
                         {"savedFolder", session.savedFolder.toStdString()},
                         {"barCount", session.barCount},
                         {"isActiveRecorder", id == activeRecorderId},
                         {"pluginVersion", session.pluginVersion.toStdString()},
                         {"versionOk", session.versionOk},
                         {"armOrigin", session.armOrigin.toStdString()},
                         {"completedAgeMs", session.completedAtMs == 0
                                                ? (juce::int64) -1
                                                : (juce::int64) (juce::uint32) (nowMs - session.completedAtMs)}});
    return {{"activeRecorderId", activeRecorderId.toStdString()}, {"sessions", std::move (list)}};
}

void CoreListenRegistry::timerCallback()
{
    dropSilentSessions();
}

void CoreListenRegistry::dropSilentSessions()
{
    const auto nowMs = now();
    std::vector<TakePairs> takes;
    juce::StringArray dropped;
    {
        const std::lock_guard<std::mutex> guard (lock);
        for (auto it = sessions.begin(); it != sessions.end();)
        {
            // Exactly 15000 ms of silence still keeps the session; 15001 drops it.
            if ((juce::uint32) (nowMs - it->second.lastSeenMs) <= maxSilenceMs)
            {
                ++it;
                continue;
            }
            // Closed before the erase, since closeTake reads the session and counts it. When two
            // of three sessions go in one tick, both with open takes, their records give 3 and
            // then 2 instances.
            if (it->second.armedAtMs != 0)
                takes.push_back (closeTake (it->second, "plugin_gone", nowMs));
            // The id is copied first, because erase destroys the key along with the session.
            dropped.add (it->first);
            it = sessions.erase (it);
        }
        // Chosen only after the loop, so that the role cannot pass to a session that this same
        // tick is about to drop.
        if (activeRecorderId.isNotEmpty() && sessions.count (activeRecorderId) == 0)
            activeRecorderId = sessions.empty() ? juce::String() : sessions.begin()->first;
    }
    for (const auto& take : takes)
        raiseTakeRow (take);
    for (const auto& id : dropped)
        deleteMeterFile (id);
}

// The caller holds the lock and has checked that armedAtMs is not 0; otherwise the take's length
// would be counted from the counter's zero.
CoreListenRegistry::TakePairs CoreListenRegistry::closeTake (Session& session, const juce::String& outcome,
                                                             juce::uint32 nowMs)
{
    TakePairs pairs (true);
    pairs.set ("listen_outcome", outcome);
    pairs.set ("listen_origin", session.armOrigin.isNotEmpty() ? session.armOrigin : juce::String ("none"));
    pairs.set ("listen_reached_recording", session.reachedRecording ? "true" : "false");
    // Whole seconds, rounded down: 12999 ms gives 12.
    pairs.set ("listen_take_seconds_int", juce::String ((juce::uint32) (nowMs - session.armedAtMs) / 1000));
    // A session that has reported no bar count falls back to the shared setting.
    pairs.set ("listen_bars_int", juce::String (session.barCount > 0 ? session.barCount : options.bars));
    pairs.set ("listen_sync", options.syncMode);
    pairs.set ("listen_plugin_version", session.pluginVersion);
    pairs.set ("listen_instances_int", juce::String ((int) sessions.size()));
    // Marks the take as closed, so this comes after the length has been worked out.
    session.armedAtMs = 0;
    session.reachedRecording = false;
    return pairs;
}

// Static and given only the pairs, so it needs no session state and can run without the lock.
void CoreListenRegistry::raiseTakeRow (const TakePairs& pairs)
{
    SvError ("listen_take", __FILE__, __LINE__, SvStructuredLogger::info).withStringArray (pairs).raise();
}
