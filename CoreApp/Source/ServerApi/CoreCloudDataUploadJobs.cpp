/*
 * Runs file uploads on a background pool and remembers the latest state of each under a key.
 * request queues a job or returns the state already there, runJob uploads and records done or
 * failed, and getState lets callers poll. The job map and the shutdown flag are shared between
 * threads and guarded by one lock, which is not held during an upload.
 */
#include "CoreCloudDataUploadJobs.h"

#include "Logging/CoreLogger.h"
#include "ServerApi/CoreCloudDataUploader.h"
#include "ServerApi/CoreZezevaruReferencePublisher.h"
#include "Startup/CoreContext.h"

using Phase = CoreCloudDataUploadJobs::State::Phase;

CoreCloudDataUploadJobs::CoreCloudDataUploadJobs (CoreContext& coreContext) : context (coreContext) {}

CoreCloudDataUploadJobs::~CoreCloudDataUploadJobs()
{
    shutdown();
}

// The suffix gives one file two independent entries, such as "/a.wav" and "/a.wav|jm". The content
// type is not part of the key, so a second request that differs only in type gets the first one's
// state.
juce::String CoreCloudDataUploadJobs::keyFor (const juce::File& file, bool zezevaruMatchable)
{
    return file.getFullPathName() + (zezevaruMatchable ? "|jm" : "");
}

juce::String CoreCloudDataUploadJobs::phaseToString (State::Phase phase)
{
    switch (phase)
    {
    case Phase::uploading:
        return "uploading";
    case Phase::done:
        return "done";
    case Phase::failed:
        return "failed";
    case Phase::none:
        break;
    }
    return "unknown";
}

CoreCloudDataUploadJobs::State
CoreCloudDataUploadJobs::request (const juce::File& file, const juce::String& contentType, bool zezevaruMatchable)
{
    const auto key = keyFor (file, zezevaruMatchable);
    const juce::ScopedLock held (lock);
    if (shuttingDown)
        return {Phase::failed, {}, "Core is shutting down"};

    // A running or finished upload is answered from the map without new work. A failed one falls
    // through and is queued again, so asking again is the way to retry.
    auto& entry = jobs[key];
    if (entry.phase == Phase::uploading || entry.phase == Phase::done)
        return entry;

    // Marked as uploading under the same lock as the test above, so two simultaneous requests
    // cannot both queue the file.
    entry = {Phase::uploading, {}, {}};
    // The arguments are copied because the job outlives this call. Only this is a raw pointer,
    // which is why the destructor goes through shutdown.
    pool.addJob ([this, key, file, contentType, zezevaruMatchable]
                 { runJob (key, file, contentType, zezevaruMatchable); });
    return entry;
}

bool CoreCloudDataUploadJobs::isShuttingDown() const
{
    const juce::ScopedLock held (lock);
    return shuttingDown;
}

CoreCloudDataUploadJobs::State CoreCloudDataUploadJobs::getState (const juce::File& file, bool zezevaruMatchable) const
{
    const auto key = keyFor (file, zezevaruMatchable);
    const juce::ScopedLock held (lock);
    const auto found = jobs.find (key);
    // Uses find rather than jobs[key], so asking about an unknown file adds no entry.
    return found != jobs.end() ? found->second : State();
}

void CoreCloudDataUploadJobs::runJob (const juce::String& key, const juce::File& file, const juce::String& contentType,
                                      bool zezevaruMatchable)
{
    {
        // A queued job that a pool thread picks up after shutdown began is dropped like the
        // others: its entry stays "uploading" and nothing goes out.
        const juce::ScopedLock held (lock);
        if (shuttingDown)
            return;
    }

    auto* api = context.api;
    if (api == nullptr)
        return fail (key, "Server API not available");

    ServerOutcome outcome;
    juce::String sha, message;
    if (zezevaruMatchable)
    {
        // Held for the call: a sign-out meanwhile closes the library only after it.
        const auto library = std::atomic_load (&context.database);
        if (library == nullptr)
            return fail (key, "Database not available");
        const auto published = CoreZezevaruReferencePublisher (*api, *library).publish (file);
        outcome = published.outcome;
        sha = published.sha;
        message = published.message;
    }
    else
    {
        const auto uploaded = CoreCloudDataUploader (*api).ensureUploaded (file, contentType);
        outcome = uploaded.outcome;
        sha = uploaded.sha;
        message = uploaded.message;
    }

    if (outcome != ServerOutcome::completed)
    {
        auto text = "Upload failed: " + CoreCloudDataUploader::outcomeName (outcome);
        if (message.isNotEmpty())
            text << " - " << message;
        return fail (key, text);
    }

    // Taken only now that the transfer is over, so request and getState were not blocked
    // meanwhile.
    const juce::ScopedLock held (lock);
    jobs[key] = {Phase::done, sha, {}};
}

void CoreCloudDataUploadJobs::fail (const juce::String& key, const juce::String& text)
{
    SV_CORE_LOG (warn, "CloudDataUploadJobs: " + text + " (" + key + ")");
    const juce::ScopedLock held (lock);
    jobs[key] = {Phase::failed, {}, text};
}

// The first call does the work and later ones return at once, so the destructor may follow an
// explicit shutdown.
void CoreCloudDataUploadJobs::shutdown()
{
    {
        // The lock is released before the wait below, because a running job needs it to record its
        // result and would otherwise hold up the wait until the timeout.
        const juce::ScopedLock held (lock);
        if (shuttingDown)
            return;
        shuttingDown = true;
    }

    // Queued jobs are dropped (their entries stay "uploading"); a running upload ends with
    // its transfer, which the core cancels on its way down.
    if (! pool.removeAllJobs (true, shutdownWaitMs))
        SV_CORE_LOG (warn, "CloudDataUploadJobs: upload job still running at shutdown");
}
