/*
 * Checks a suite that tests a file lock, first with its default lock and then with locks that each
 * misbehave in one way, so that each step is seen both to pass and to fail. The suite gets its
 * locks from a factory, and the faulty ones share a set of held paths in place of a real lock on
 * disk. TMPDIR decides where the suite puts its folder, so the tests set it before they construct
 * the suite.
 */
#include "SelfCheck/Suites/CoreInstanceLockSuite.h"

#include "SelfCheck/SelfCheckTestSupport.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
using Result = CoreInstanceLock::Result;

/** A lock with a scripted fault; files it holds are kept in a set shared by its instances. */
class FaultyLock : public CoreInstanceLockSuite::Lock
{
public:
    enum Fault
    {
        grantsTwice,
        keepsTheLockAfterRelease,
        reportsAHolderForAnUnmakeableFile,
        failsWithoutADescription
    };

    FaultyLock (Fault f, juce::File lockFile, std::set<juce::String>& heldFiles)
        : fault (f), file (std::move (lockFile)), held (heldFiles)
    {
    }
    ~FaultyLock() override
    {
        // A refused lock has owns still false, so it doesn't erase the path that the holder has in
        // the set.
        if (owns && fault != keepsTheLockAfterRelease)
            held.erase (file.getFullPathName());
    }

    Result tryToAcquire() override
    {
        // A parent path that runs through a plain file makes createDirectory fail, and the answer
        // then depends on the fault.
        if (! file.getParentDirectory().isDirectory() && ! file.getParentDirectory().createDirectory())
            return fault == reportsAHolderForAnUnmakeableFile ? CoreInstanceLock::heldByAnotherProcess
                                                              : CoreInstanceLock::couldNotBeTaken;
        if (held.count (file.getFullPathName()) > 0 && fault != grantsTwice)
            return CoreInstanceLock::heldByAnotherProcess;
        // With grantsTwice the path may already be in the set; the insert then changes nothing and
        // both locks count as owners.
        held.insert (file.getFullPathName());
        owns = true;
        return CoreInstanceLock::acquired;
    }
    juce::String getFailureReason() const override
    {
        return fault == failsWithoutADescription ? juce::String()
                                                 : "can't create " + file.getParentDirectory().getFullPathName();
    }

private:
    const Fault fault;
    const juce::File file;
    std::set<juce::String>& held;
    bool owns = false;
};

class CoreInstanceLockSuiteTest : public ::testing::Test
{
protected:
    svtest::TemporaryFolder temp;
    // Declared after temp because its initializer reads temp's folder.
    svtest::ScopedEnvironmentVariable tmpdir{"TMPDIR", temp.getFolder().getFullPathName()};
};

TEST_F (CoreInstanceLockSuiteTest, theRealLockPassesEveryStepAndTheFolderIsRemoved)
{
    CoreInstanceLockSuite suite;
    const auto outcomes = svtest::runSuite (suite);
    ASSERT_EQ (outcomes.size(), 3u);
    EXPECT_EQ (outcomes[0].name, "SecondLockIsRefusedWhileFirstHeld");
    EXPECT_EQ (outcomes[1].name, "LockIsGrantedOnceReleased");
    EXPECT_EQ (outcomes[2].name, "UnmakeableFileReportsFailed");
    EXPECT_TRUE (svtest::failuresOf (outcomes).isEmpty()) << svtest::failuresOf (outcomes).joinIntoString ("\n");
    EXPECT_EQ (temp.getFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (CoreInstanceLockSuiteTest, eachFaultyLockFailsItsStepWithTheReasonForTheLog)
{
    struct Case
    {
        FaultyLock::Fault fault;
        juce::String failure;
    };
    const Case cases[] = {
        {FaultyLock::grantsTwice,
         "SecondLockIsRefusedWhileFirstHeld: second lock: expected held by another process, got acquired"},
        {FaultyLock::keepsTheLockAfterRelease,
         "LockIsGrantedOnceReleased: lock after release: expected acquired, got held by another process"},
        {FaultyLock::reportsAHolderForAnUnmakeableFile,
         "UnmakeableFileReportsFailed: lock under a file: expected could not be taken, got held by another process"},
        {FaultyLock::failsWithoutADescription, "UnmakeableFileReportsFailed: failed without a description for the log"},
    };
    for (const auto& c : cases)
    {
        // A new set for each case, since keepsTheLockAfterRelease leaves its path behind. It is
        // declared before the suite so that it outlives the locks, which erase from it in their
        // destructors.
        std::set<juce::String> held;
        CoreInstanceLockSuite suite ([&] (const juce::File& file)
                                     { return std::make_unique<FaultyLock> (c.fault, file, held); });
        // Comparing the whole list shows that the fault fails its own step and no other.
        EXPECT_EQ (svtest::failuresOf (svtest::runSuite (suite)), juce::StringArray (c.failure));
    }
}

TEST (CoreInstanceLockSuiteFixtureTest, aFixtureThatCannotBeMadeShowsInTheStepsAndTheRunGoesOn)
{
    svtest::TemporaryFolder temp;
    const auto plainFile = temp.getChildFile ("not-a-temporary-folder");
    ASSERT_TRUE (plainFile.replaceWithText ("x"));
    // No folder can be made below a plain file, so the suite gets no usable fixture folder.
    svtest::ScopedEnvironmentVariable tmpdir ("TMPDIR", plainFile.getFullPathName());

    CoreInstanceLockSuite suite;
    const auto outcomes = svtest::runSuite (suite);
    ASSERT_EQ (outcomes.size(), 3u);
    // The first two steps both begin by taking a lock, so both fail at that point with the same
    // text.
    EXPECT_EQ (outcomes[0].reason, "first lock: expected acquired, got could not be taken");
    EXPECT_EQ (outcomes[1].reason, "first lock: expected acquired, got could not be taken");
    EXPECT_TRUE (plainFile.existsAsFile());
}

TEST_F (CoreInstanceLockSuiteTest, aLeftoverFolderIsLeftAloneAndACutShortRunCleansUpInTheDestructor)
{
    const auto leftover = temp.getChildFile ("CoreInstanceLockSuite");
    ASSERT_TRUE (leftover.getChildFile ("keep.txt").create());

    juce::File used;
    {
        // tearDownFixture isn't called here, so the removal seen after this block is the
        // destructor's work.
        CoreInstanceLockSuite suite;
        suite.setUpFixture();
        used = suite.getFixtureFolder();
        // The leftover has the plain name, so the suite moves on to "(2)" and doesn't reuse the
        // folder.
        EXPECT_EQ (used.getFullPathName(), temp.getChildFile ("CoreInstanceLockSuite(2)").getFullPathName());
        EXPECT_TRUE (used.isDirectory());
    }
    EXPECT_FALSE (used.exists());
    EXPECT_TRUE (leftover.getChildFile ("keep.txt").existsAsFile());
}
} // namespace
