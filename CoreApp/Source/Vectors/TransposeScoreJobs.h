#pragma once

#include <atomic>

/** The queue of transposition scoring jobs; enabled only when the sound-match engine is
    available. The scorer is built in, but the queue itself accepts nothing yet; shutdown
    refuses new requests. Owned by the service container; message thread. */
class TransposeScoreJobs
{
public:
    explicit TransposeScoreJobs (bool isEnabled) : enabled (isEnabled) {}

    /** Whether this build carries a transposition scorer: the sound-match library's, always. */
    static bool hasScorer() { return true; }

    bool isEnabled() const noexcept { return enabled; }
    void shutdown() { shutDown = true; }
    bool isShutDown() const noexcept { return shutDown; }

private:
    const bool enabled;
    std::atomic<bool> shutDown{false};
};
