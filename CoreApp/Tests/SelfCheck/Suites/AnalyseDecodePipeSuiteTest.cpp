/*
 * Runs the decode pipe suite against the real connection and against versions with one fault, to
 * show that it passes on the real one and that each fault fails just the step meant to notice it.
 * Every test has a private TMPDIR and a process uuid of its own. The suite replaces that uuid with
 * another while it works and has to put it back, whether the run ends normally or is cut short.
 * Tests that expect a time-out use the scripted clock, so the 5000 ms are not waited out.
 */
#include "SelfCheck/Suites/AnalyseDecodePipeSuite.h"

#include "AnalyseProcess/SvAnalyseConnectionBase.h"
#include "AnalyseProcess/SvPrivateRuntimeFolder.h"
#include "AnalyseProcess/analysisChild/SvAnalyseCrashRecoveryManager.h"
#include "AnalyseProcess/sampleLoading/SvAnalyseConnectionAppSide.h"
#include "SelfCheck/SelfCheckTestSupport.h"
#include "SharedTestEnvironment.h"
#include "SvProcessInstance.h"

#include <gtest/gtest.h>

namespace
{
/** The real connection with one scripted fault. */
class FaultyPipe : public AnalyseDecodePipeSuite::Pipe
{
public:
    enum Fault
    {
        ignoresWrongHeaders,
        requestDoesNotBlock
    };

    FaultyPipe (Fault f, SvLogger& logger, const juce::File& workFolder)
        : fault (f), connection (logger, optionsFor (workFolder))
    {
    }

    bool initConnection() override { return connection.initConnection(); }
    bool reopenForNewChild() override { return connection.reopenForNewChild(); }
    void closeConnection() override { connection.closeConnection(); }
    bool isConnected() const override { return connection.isConnected(); }
    // With ignoresWrongHeaders this stays false whatever the connection reports, so a step waiting
    // for the reading to stop can only time out.
    bool hasStoppedReading() const override { return fault != ignoresWrongHeaders && connection.hasStoppedReading(); }
    void requestSample (const juce::File& file) override
    {
        if (fault == requestDoesNotBlock)
            requested = true; // counted as pending, but never sent
        else [[maybe_unused]]
            const auto outcome = connection.getSampleLoadController().innerCheckAndLoad (file, false);
    }
    int getNumPendingRequests() override
    {
        // The faulty version reports one pending request although nothing was written to the pipe,
        // so the suite sees a request that is pending but not blocked.
        return fault == requestDoesNotBlock ? (requested ? 1 : 0)
                                            : connection.getSampleLoadController().getNumPendingRequests();
    }

private:
    // Static because the constructor calls it while the members are still being initialised.
    static MainProcessSampleLoadControllerOptions optionsFor (const juce::File& workFolder)
    {
        MainProcessSampleLoadControllerOptions options;
        // Inside the work folder, so the blacklist goes when the suite removes that folder.
        options.blacklistFile = workFolder.getChildFile ("fileBlacklist.txt");
        return options;
    }

    const Fault fault;
    SvAnalyseConnectionAppSide connection;
    // Atomic because requests are made off the polling thread: a step's start() returns while its
    // request is still blocked.
    std::atomic<bool> requested{false};
};

class AnalyseDecodePipeSuiteTest : public svtest::PrivateTmpdirTest
{
protected:
    // The members exist before this body runs, so processUuid already has its value. The
    // destructor sets the null uuid so that later tests don't inherit this one.
    AnalyseDecodePipeSuiteTest() { Sv::setProcessInstanceUuid (processUuid); }
    ~AnalyseDecodePipeSuiteTest() override { Sv::setProcessInstanceUuid (juce::Uuid::null()); }

    juce::StringArray leftovers() const
    {
        // Direct children only, with the names from both folders in one list.
        juce::StringArray names;
        for (const auto& folder : {temp.getFolder(), environment.getFilesFolder()})
            for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
                names.add (file.getFileName());
        return names;
    }

    svtest::SharedTestEnvironment environment;
    // A default-constructed juce::Uuid is random, unlike Uuid::null(), so each test gets a
    // different one.
    const juce::Uuid processUuid;
};

TEST_F (AnalyseDecodePipeSuiteTest, theRealPipePassesInOrderAndTeardownLeavesOnlyWhatWasThere)
{
    // A leftover work folder of another run and another process's crash-recovery folder stay.
    const auto otherRun = temp.getChildFile ("AnalyseDecodePipeSuite");
    ASSERT_TRUE (otherRun.createDirectory().wasOk());
    ASSERT_TRUE (otherRun.getChildFile ("request.wav").replaceWithText ("theirs"));
    const auto otherRecovery = SvAnalyseCrashRecoveryManager::folderFor (juce::Uuid());
    ASSERT_TRUE (otherRecovery.createDirectory().wasOk());
    // Taken after the two foreign folders were made: an equal list afterwards means that the suite
    // removed what it added and spared what it found.
    const auto before = leftovers();

    AnalyseDecodePipeSuite suite;
    const auto outcomes = svtest::runSuiteOnRealClock (suite, 20000);
    ASSERT_EQ (outcomes.size(), 4u);
    EXPECT_EQ (outcomes[1].name, "a reopen wakes a request blocked on an unread pipe and drops it");
    EXPECT_TRUE (svtest::failuresOf (outcomes).isEmpty()) << svtest::failuresOf (outcomes).joinIntoString ("\n");

    // The suite object still exists here, so it was the fixture's tear-down that restored the uuid
    // and not the destructor.
    EXPECT_EQ (Sv::processInstanceUuid, processUuid);
    EXPECT_EQ (leftovers(), before) << leftovers().joinIntoString (", ");
    EXPECT_EQ (otherRun.getChildFile ("request.wav").loadFileAsString(), "theirs");
    const auto pipes = SvPrivateRuntimeFolder::forCurrentUser().getFolder();
    // The folder belongs to the user and may hold pipes of other processes, so it needn't be
    // empty. The suite works under its own uuid, so a pipe named after processUuid would mean it
    // had used the process's.
    for (const auto& fifo : pipes.findChildFiles (juce::File::findFiles, false))
        EXPECT_FALSE (fifo.getFileName().contains (processUuid.toString())) << fifo.getFullPathName();
}

TEST_F (AnalyseDecodePipeSuiteTest, theSuiteWorksInItsOwnUuidAndItsDestructorCleansUpAfterARunCutShort)
{
    // Declared outside the block so that they can be checked after the suite's destructor has run.
    juce::File fifoIn, recoveryFolder, workFolder;
    {
        AnalyseDecodePipeSuite suite;
        // Driven by hand, since the drivers would call tearDownFixture(). Leaving it out puts the
        // whole cleanup on the destructor.
        suite.setUpFixture();
        ASSERT_NE (suite.getSuiteUuid(), processUuid);
        EXPECT_EQ (Sv::processInstanceUuid, suite.getSuiteUuid());
        auto steps = suite.createSteps();
        steps[0]->start();
        EXPECT_EQ (steps[0]->poll (1, 0), TestStep::succeeded) << steps[0]->getFailureReason();
        steps[1]->start(); // a request now blocks on the pipe, and the run is cut short here

        fifoIn = juce::File (SvPrivateRuntimeFolder::forCurrentUser().getPipePath (
                                 SvAnalyseConnectionBase::pipeNameFor (suite.getSuiteUuid())) +
                             "_in");
        recoveryFolder = SvAnalyseCrashRecoveryManager::folderFor (suite.getSuiteUuid());
        workFolder = suite.getWorkFolder();
        // These three must hold first; otherwise the checks after the block would pass even if
        // nothing had ever been created.
        EXPECT_TRUE (fifoIn.exists());
        EXPECT_TRUE (recoveryFolder.isDirectory());
        EXPECT_TRUE (workFolder.isDirectory());
        // As the runner does: the steps go first, then the registry's suite.
        steps.clear();
    }
    EXPECT_FALSE (fifoIn.exists());
    EXPECT_FALSE (recoveryFolder.exists());
    EXPECT_FALSE (workFolder.exists());
    EXPECT_EQ (Sv::processInstanceUuid, processUuid);
}

TEST_F (AnalyseDecodePipeSuiteTest, eachFaultyPipeFailsItsStepWithItsText)
{
    struct Case
    {
        FaultyPipe::Fault fault;
        // Index into the outcomes, counted from 0.
        int step;
        juce::String reason;
    };
    const Case cases[] = {
        {FaultyPipe::ignoresWrongHeaders, 2, "timed out after 5000 ms"},
        {FaultyPipe::requestDoesNotBlock, 1, "the request didn't block on a pipe nobody reads, so this checks nothing"},
    };
    for (const auto& c : cases)
    {
        AnalyseDecodePipeSuite suite ([&c] (SvLogger& logger, const juce::File& workFolder)
                                      { return std::make_unique<FaultyPipe> (c.fault, logger, workFolder); });
        // Poll n gets (n - 1) x 100 ms, so poll 51 reaches the 5000 ms time-out, well within the
        // 200 polls allowed. With 5 ms between polls that takes about a quarter of a second.
        const auto outcomes = svtest::runSuiteOnScriptedClock (suite, 100, 200, 5);
        ASSERT_EQ (outcomes.size(), 4u);
        // The other three steps must pass, which shows that a fault in one step doesn't spill over
        // into those after it.
        for (int i = 0; i < 4; ++i)
            if (i == c.step)
                EXPECT_EQ (outcomes[(size_t) i].reason, c.reason) << outcomes[(size_t) i].name;
            else
                EXPECT_EQ (outcomes[(size_t) i].status, TestStep::succeeded)
                    << outcomes[(size_t) i].name << ": " << outcomes[(size_t) i].reason;
        EXPECT_EQ (Sv::processInstanceUuid, processUuid);
    }
}

TEST_F (AnalyseDecodePipeSuiteTest, withoutAWorkFolderTheRequestIsRefusedAndOnlyTheSecondStepTimesOut)
{
    const auto notAFolder = temp.getChildFile ("file");
    ASSERT_TRUE (notAFolder.replaceWithText ("x"));
    // No folder can be made below a plain file, so the suite is left without a work folder. This
    // replaces the TMPDIR set by the fixture for the rest of the test.
    svtest::ScopedEnvironmentVariable tmpdirIsAFile{"TMPDIR", notAFolder.getFullPathName()};

    AnalyseDecodePipeSuite suite;
    const auto outcomes = svtest::runSuiteOnScriptedClock (suite, 100, 200, 2);
    ASSERT_EQ (outcomes.size(), 4u);
    // A refused request never becomes pending, so the step that waits for it runs into its
    // time-out.
    EXPECT_EQ (outcomes[1].reason, "timed out after 5000 ms");
    for (const auto i : {0, 2, 3})
        EXPECT_EQ (outcomes[(size_t) i].status, TestStep::succeeded) << outcomes[(size_t) i].reason;
    EXPECT_EQ (notAFolder.loadFileAsString(), "x");
    EXPECT_EQ (Sv::processInstanceUuid, processUuid);
}
} // namespace
