#pragma once

#include <juce_events/juce_events.h>
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>
#include <mutex>

/** The core's memory of the recorder plug-in's running instances ("sessions"): who was
    heard from lately, which one is the active recorder (commands without a target go to
    it), the recording options all of them share, and each session's take from an arm
    command to its end. Every take that ends writes one "listen_take" record to the
    structured log. A session silent for more than 15 s is dropped at the next 5 s tick,
    and its meter file in listen_meters is deleted.

    One instance, owned by the service container. Every operation may be called from any
    thread (the local API's request threads); the tick runs on the message thread. One
    mutex guards all state; take records, the setting and meter files are written only
    after it is released.

    Times are values of a 32-bit millisecond counter that wraps every 2^32 ms; every
    difference is an unsigned 32-bit subtraction, so it stays right across the wrap.

    A take is open while armedAtMs is not 0. Reported states close it like this:
        0 idle        "stopped", only when the previous state was 1 or 2
        1 armed       -
        2 recording   sets reachedRecording
        3 complete    "complete"
        4 cancelled   "cancelled"
        5 failed      "failed"
    besides "rearmed" (another arm of the same session) and "plugin_gone" (dropped as silent). */
class CoreListenRegistry : private juce::Timer
{
public:
    /** Shared by all sessions. Neither field is checked here; the options route lets only
        bars 4 or 8 and sync mode "bar" or "4-bar" through. */
    struct Options
    {
        int bars = 8;
        juce::String syncMode{"bar"};

        bool operator== (const Options& other) const { return bars == other.bars && syncMode == other.syncMode; }
    };

    struct Session
    {
        juce::uint32 lastSeenMs = 0; ///< last register or state report; an arm leaves it
        int state = 0;
        juce::String savedFolder;
        int barCount = 0;
        juce::String pluginVersion;
        bool versionOk = true;
        juce::String armOrigin;
        juce::uint32 completedAtMs = 0; ///< when state 3 was last reported; 0: none
        juce::uint32 armedAtMs = 0;     ///< the arm that opened the take; 0: no take open
        bool reachedRecording = false;
    };

    struct RegisterResult
    {
        bool isActiveRecorder = false;
        int otherInstanceCount = 0;
        bool versionOk = false;
    };

    /** A 32-bit millisecond counter. */
    using Clock = std::function<juce::uint32()>;

    static constexpr int tickIntervalMs = 5000;
    /** A session silent for longer than this is dropped. */
    static constexpr juce::uint32 maxSilenceMs = 15000;

    /** Reads "listen_bars" and starts the tick, with the system's millisecond counter.
        Message thread. */
    CoreListenRegistry();
    /** As above with another clock; the tick timer runs only when asked (tests call
        dropSilentSessions themselves). */
    CoreListenRegistry (Clock clock, bool runTickTimer);
    ~CoreListenRegistry() override;

    /** A register or heartbeat: creates the session when unknown, notes the time and the
        version, and makes it the active recorder when there is none (or it has gone). */
    RegisterResult registerOrHeartbeat (const juce::String& sessionId, const juce::String& pluginVersion,
                                        bool versionOk);

    /** A state report: creates the session when unknown, stores the report and closes or
        marks its open take as the table above says. @param completed notes the time as the
        last completion (the state route passes state == 3). */
    void updateState (const juce::String& sessionId, int state, const juce::String& savedFolder, int barCount,
                      bool completed);

    /** An arm command for the target, or for the active recorder when the target is empty
        (nothing happens when there is none either). Opens a new take, closing the open one
        as "rearmed". An unknown target is created, but counts as never heard from. */
    void noteArm (const juce::String& targetSessionId, const juce::String& origin);

    Options getOptions() const;

    /** Stores both options, then writes "listen_bars" (the sync mode is not kept). */
    void setOptions (const Options& newOptions);

    /** {"activeRecorderId": …, "sessions": [{sessionId, state, savedFolder, barCount,
        isActiveRecorder, pluginVersion, versionOk, armOrigin, completedAgeMs}, …]} in
        session id order; completedAgeMs is −1 without a completion. */
    nlohmann::json snapshot() const;

    /** The tick: drops every session silent for more than maxSilenceMs (its open take ends
        as "plugin_gone"), moves the active recorder to the lowest remaining id when it
        went, then writes the records and deletes the dropped sessions' meter files. */
    void dropSilentSessions();

private:
    using TakePairs = juce::StringPairArray;

    void timerCallback() override;
    Session& findOrCreate (const juce::String& sessionId);
    TakePairs closeTake (Session& session, const juce::String& outcome, juce::uint32 nowMs);
    static void raiseTakeRow (const TakePairs& pairs);
    juce::uint32 now() const;

    // Set at construction.
    const Clock clock;

    // Guarded by lock.
    mutable std::mutex lock;
    std::map<juce::String, Session> sessions; // ordered by character code
    juce::String activeRecorderId;
    Options options;

    JUCE_DECLARE_NON_COPYABLE (CoreListenRegistry)
};
