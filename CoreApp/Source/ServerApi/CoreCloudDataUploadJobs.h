#pragma once

#include <juce_core/juce_core.h>

#include <map>

struct CoreContext;

/** The cloud-data upload jobs the user-interface application starts and polls through the
    core local API: one job per file and kind (a plain upload, or a listen reference for the
    outside sound-matching service), run one at a time on a pool of one thread, and each
    job's state remembered for the life of the process. Owned by the service container,
    which shuts it down before the local API server stops. request and getState may be
    called from any thread; the jobs take the cloud client and the library from the context
    each time one runs.

    Per key:  (none) -> uploading          on request
              uploading -> done | failed   when the job ends
              failed -> uploading          on a new request
    A request while uploading or done changes nothing: a done job is never repeated, even
    when the file has changed since. */
class CoreCloudDataUploadJobs
{
public:
    struct State
    {
        enum class Phase
        {
            none = 0,
            uploading = 1,
            done = 2,
            failed = 3
        };

        Phase phase = Phase::none;
        /** The content's SHA-256 when done. */
        juce::String sha;
        /** The failure text when failed. */
        juce::String message;
    };

    explicit CoreCloudDataUploadJobs (CoreContext& coreContext);
    ~CoreCloudDataUploadJobs();

    /** Starts a job unless one is running or done; the key's state afterwards. */
    State request (const juce::File& file, const juce::String& contentType, bool zezevaruMatchable);
    State getState (const juce::File& file, bool zezevaruMatchable) const;

    /** Refuses new requests ("Core is shutting down"), drops queued jobs and waits up to 15 s
        for a running one, which is not interrupted. Message thread; a second call does nothing. */
    void shutdown();
    bool isShuttingDown() const;

    static juce::String keyFor (const juce::File& file, bool zezevaruMatchable);
    /** "uploading", "done", "failed"; "unknown" for no job. */
    static juce::String phaseToString (State::Phase phase);

    /** The body of one pool job; pool thread. */
    void runJob (const juce::String& key, const juce::File& file, const juce::String& contentType,
                 bool zezevaruMatchable);

    static constexpr int shutdownWaitMs = 15000;

private:
    void fail (const juce::String& key, const juce::String& text);

    CoreContext& context;

    juce::CriticalSection lock;
    std::map<juce::String, State> jobs; // guarded by lock; entries are never removed
    bool shuttingDown = false;          // guarded by lock

    // Last, so it is stopped before the table its job writes to goes.
    juce::ThreadPool pool{1};

    JUCE_DECLARE_NON_COPYABLE (CoreCloudDataUploadJobs)
};
