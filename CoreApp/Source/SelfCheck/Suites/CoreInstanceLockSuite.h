#pragma once

#include "AnalyseProcess/processManager/CoreInstanceLock.h"
#include "SelfCheck/TestSuite.h"

#include <functional>
#include <memory>

/** Checks the core's single-instance lock on files in a private folder of the temporary
    folder: a second lock on a held file is refused even within one process, a released
    lock can be taken again, and a lock that cannot be made says why. Message thread. */
class CoreInstanceLockSuite : public TestSuite
{
public:
    /** What the suite needs of a lock; the real one is CoreInstanceLock. */
    class Lock
    {
    public:
        virtual ~Lock() = default;
        virtual CoreInstanceLock::Result tryToAcquire() = 0;
        virtual juce::String getFailureReason() const = 0;
    };
    using LockFactory = std::function<std::unique_ptr<Lock> (const juce::File& lockFile)>;

    /** Checks CoreInstanceLock. */
    CoreInstanceLockSuite();
    /** Checks the locks the factory makes. */
    explicit CoreInstanceLockSuite (LockFactory makeLock);
    /** Removes a fixture folder that a cut-short run left. */
    ~CoreInstanceLockSuite() override;

    juce::String name() const override { return "CoreInstanceLockSuite"; }
    void setUpFixture() override;
    void tearDownFixture() override;
    Steps createSteps() override;

    const juce::File& getFixtureFolder() const noexcept { return folder; }

private:
    const LockFactory makeLock;
    juce::File folder;
};
