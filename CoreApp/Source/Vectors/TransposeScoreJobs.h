#pragma once

#include <atomic>

/** The queue of transposition scoring jobs; enabled only when the sound-match engine is
    available. Until the scorer lands it accepts nothing; shutdown refuses new requests.
    Owned by the service container; message thread. */
class TransposeScoreJobs
{
public:
    explicit TransposeScoreJobs (bool isEnabled) : enabled (isEnabled) {}

    /** Whether this build carries a transposition scorer: not yet. */
    static bool hasScorer() { return false; }

    bool isEnabled() const noexcept { return enabled; }
    void shutdown() { shutDown = true; }
    bool isShutDown() const noexcept { return shutDown; }

private:
    const bool enabled;
    std::atomic<bool> shutDown{false};
};
