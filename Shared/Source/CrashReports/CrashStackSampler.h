#pragma once

#include <memory>

/** Takes a stack sample of every thread of a dying process into a file. Created when the
    crash handler is installed (it may allocate then); sampleProcess runs inside a signal
    handler and uses async-signal-safe calls only. */
class CrashStackSampler
{
public:
    virtual ~CrashStackSampler() = default;

    /** True when a sampling program was found at creation. */
    virtual bool isAvailable() const noexcept = 0;

    /** Samples process pid into samplePath; true when the sampler ended within timeLimitMs.
        A sampler still running at the limit is killed. */
    virtual bool sampleProcess (int pid, const char* samplePath, int timeLimitMs) noexcept = 0;

    /** The sampler of this platform, looked up on PATH now. */
    static std::unique_ptr<CrashStackSampler> createForThisPlatform();
};
