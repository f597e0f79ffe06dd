/*
 * Takes, refuses and releases instance locks on files in a private folder and compares each result
 * with the expected one. The steps reach the lock through the Lock interface and a factory, so the
 * same checks can run on another implementation; RealLock forwards to CoreInstanceLock.
 * ImmediateStep does the whole check in start and reports it in poll. Steps hold references to the
 * suite's folder and factory, so the suite must outlive them and setUpFixture must run before they
 * start.
 */
#include "CoreInstanceLockSuite.h"

namespace
{
class RealLock : public CoreInstanceLockSuite::Lock
{
public:
    explicit RealLock (const juce::File& file) : lock (file) {}

    CoreInstanceLock::Result tryToAcquire() override { return lock.tryToAcquire(); }
    juce::String getFailureReason() const override { return lock.getFailureReason(); }

private:
    CoreInstanceLock lock;
};

/** Decides in start, answers on the first poll. */
class ImmediateStep : public TestStep
{
public:
    ImmediateStep (juce::String stepName, const juce::File& fixtureFolder,
                   const CoreInstanceLockSuite::LockFactory& lockFactory)
        : stepName (std::move (stepName)), folder (fixtureFolder), makeLock (lockFactory)
    {
    }

    juce::String name() const override { return stepName; }
    void start() override { result = check(); }
    Status poll (int, int) override { return result ? succeeded : failed; }

protected:
    virtual bool check() = 0;

    // On a mismatch this records the label with both results as the failure reason, so a check can
    // return false without adding its own text.
    bool expect (CoreInstanceLock::Result actual, CoreInstanceLock::Result expected, const juce::String& label)
    {
        if (actual == expected)
            return true;
        failureReason = label + ": expected " + CoreInstanceLock::describe (expected) + ", got " +
                        CoreInstanceLock::describe (actual);
        return false;
    }

    const juce::String stepName;
    // A reference, not a copy: the path is read when the check runs, so steps may be created
    // before setUpFixture has chosen the folder.
    const juce::File& folder;
    const CoreInstanceLockSuite::LockFactory& makeLock;

private:
    bool result = false;
};

class SecondLockIsRefused : public ImmediateStep
{
public:
    using ImmediateStep::ImmediateStep;

    bool check() override
    {
        const auto file = folder.getChildFile ("refused.lock");
        auto first = makeLock (file);
        if (! expect (first->tryToAcquire(), CoreInstanceLock::acquired, "first lock"))
            return false;
        // The first lock object must still be alive here, since destroying it would free the file
        // and the refusal could not be seen.
        auto second = makeLock (file);
        return expect (second->tryToAcquire(), CoreInstanceLock::heldByAnotherProcess, "second lock");
    }
};

class LockIsFreedOnRelease : public ImmediateStep
{
public:
    using ImmediateStep::ImmediateStep;

    bool check() override
    {
        const auto file = folder.getChildFile ("released.lock");
        auto lock = makeLock (file);
        if (! expect (lock->tryToAcquire(), CoreInstanceLock::acquired, "first lock"))
            return false;
        // Destroying the object is the release being tested; the Lock interface has no separate
        // call for it.
        lock.reset();
        auto again = makeLock (file);
        return expect (again->tryToAcquire(), CoreInstanceLock::acquired, "lock after release");
    }
};

class UnmakeableFileFails : public ImmediateStep
{
public:
    using ImmediateStep::ImmediateStep;

    bool check() override
    {
        const auto notAFolder = folder.getChildFile ("not-a-folder");
        // A plain file now stands where the lock's parent folder would have to be, so the lock
        // file below it can't be created.
        notAFolder.replaceWithText ("x", false, false);
        auto lock = makeLock (notAFolder.getChildFile ("x.lock"));
        if (! expect (lock->tryToAcquire(), CoreInstanceLock::couldNotBeTaken, "lock under a file"))
            return false;
        // The right result isn't enough: the lock must also explain the failure in text.
        if (lock->getFailureReason().isNotEmpty())
            return true;
        failureReason = "failed without a description for the log";
        return false;
    }
};
} // namespace

CoreInstanceLockSuite::CoreInstanceLockSuite()
    : CoreInstanceLockSuite ([] (const juce::File& file) { return std::make_unique<RealLock> (file); })
{
}

CoreInstanceLockSuite::CoreInstanceLockSuite (LockFactory factory) : makeLock (std::move (factory)) {}

CoreInstanceLockSuite::~CoreInstanceLockSuite()
{
    // Does nothing after a normal run, because tearDownFixture has already cleared the folder.
    tearDownFixture();
}

void CoreInstanceLockSuite::setUpFixture()
{
    // A leftover of an earlier run is left alone: it may be another run's.
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getNonexistentChildFile ("CoreInstanceLockSuite", "", true);
    [[maybe_unused]] const auto created = folder.createDirectory();
}

void CoreInstanceLockSuite::tearDownFixture()
{
    // An empty File means there is no fixture. The check keeps the recursive delete to a folder
    // that setUpFixture chose, and clearing the member afterwards makes a second call harmless.
    if (folder != juce::File())
        folder.deleteRecursively();
    folder = juce::File();
}

TestSuite::Steps CoreInstanceLockSuite::createSteps()
{
    Steps steps;
    // Each step uses a file name of its own, so a lock left by one can't change the result of the
    // next.
    steps.push_back (std::make_unique<SecondLockIsRefused> ("SecondLockIsRefusedWhileFirstHeld", folder, makeLock));
    steps.push_back (std::make_unique<LockIsFreedOnRelease> ("LockIsGrantedOnceReleased", folder, makeLock));
    steps.push_back (std::make_unique<UnmakeableFileFails> ("UnmakeableFileReportsFailed", folder, makeLock));
    return steps;
}
