/*
 * Exercises the application's end of the decode pipe through four steps that share one connection.
 * Set-up gives the process a temporary uuid, then makes the work folder, the logger and the pipe;
 * the steps open the pipe, reopen it under a blocked request, reopen it after a reader quit, and
 * finally close it. Each step builds on the connection state the one before it left, so their
 * order matters. Teardown releases everything in reverse and puts the process's uuid back last,
 * after the paths derived from the suite's uuid have been used.
 */
#include "AnalyseDecodePipeSuite.h"

#include "AnalyseProcess/SvPrivateRuntimeFolder.h"
#include "AnalyseProcess/analysisChild/SvAnalyseCrashRecoveryManager.h"
#include "AnalyseProcess/sampleLoading/SvAnalyseConnectionAppSide.h"
#include "Logging/SvDebugLogger.h"
#include "SelfCheck/WaitStep.h"
#include "SvProcessInstance.h"

namespace
{
const char* const suiteName = "AnalyseDecodePipeSuite";
constexpr juce::uint32 wrongMagic = 0xB3B2BECE;
// Used for two waits in a row, so destroying a stuck request thread can hold the caller for about
// four seconds.
constexpr int threadStopMs = 2000;

class RealPipe : public AnalyseDecodePipeSuite::Pipe
{
public:
    RealPipe (SvLogger& logger, const juce::File& workFolder) : connection (logger, brokerOptionsFor (workFolder)) {}

    bool initConnection() override { return connection.initConnection(); }
    bool reopenForNewChild() override { return connection.reopenForNewChild(); }
    void closeConnection() override { connection.closeConnection(); }
    bool isConnected() const override { return connection.isConnected(); }
    bool hasStoppedReading() const override { return connection.hasStoppedReading(); }
    void requestSample (const juce::File& file) override
    {
        // The outcome is dropped because the suite judges a request by the pending count and by
        // whether its thread is still blocked.
        [[maybe_unused]] const auto outcome = connection.getSampleLoadController().innerCheckAndLoad (file, false);
    }
    int getNumPendingRequests() override { return connection.getSampleLoadController().getNumPendingRequests(); }

private:
    // Static, because it runs in the constructor's initialiser list before the connection exists.
    static MainProcessSampleLoadControllerOptions brokerOptionsFor (const juce::File& workFolder)
    {
        MainProcessSampleLoadControllerOptions options;
        options.blacklistFile = workFolder.getChildFile ("fileBlacklist.txt");
        return options;
    }

    SvAnalyseConnectionAppSide connection;
};

/** Asks once for the request file and ends; the ask blocks while nobody reads the pipe. */
class RequestingThread : public juce::Thread
{
public:
    RequestingThread (AnalyseDecodePipeSuite::Pipe& pipeToUse, juce::File file)
        : juce::Thread ("AnalyseDecodePipeSuite request"), pipe (pipeToUse), requestFile (std::move (file))
    {
    }

    ~RequestingThread() override
    {
        // The blocked write does not look at the thread's exit flag, and a thread killed in
        // it would leave the pipe's lock held: after the wait, closing the pipe wakes it.
        signalThreadShouldExit();
        if (! waitForThreadToExit (threadStopMs))
        {
            pipe.closeConnection();
            stopThread (threadStopMs);
        }
    }

    void run() override { pipe.requestSample (requestFile); }

private:
    // Only a reference: the thread must be gone before the fixture resets the pipe.
    AnalyseDecodePipeSuite::Pipe& pipe;
    const juce::File requestFile;
};

/** Frames its messages with a magic number that is not the pipe's. */
class WrongHeaderClient : public juce::InterprocessConnection
{
public:
    WrongHeaderClient() : juce::InterprocessConnection (false, wrongMagic) {}
    // The framework needs the disconnect in the derived destructor: its callbacks are virtual and
    // must not arrive once this part of the object is gone.
    ~WrongHeaderClient() override { disconnect(); }

    void connectionMade() override {}
    void connectionLost() override {}
    void messageReceived (const juce::MemoryBlock&) override {}
};

/** Created FIFOs of a pipe name; the framework removes them with the pipe, but a run killed
    outright does not get that far, and neither does a pipe whose open failed half-way. */
void removeFifos (const juce::String& pipeName)
{
    const auto path = SvPrivateRuntimeFolder::forCurrentUser().getPipePath (pipeName);
    // A FIFO that is already gone is the normal case, so the result of the delete is ignored.
    for (const auto* suffix : {"_in", "_out"})
        [[maybe_unused]] const auto deleted = juce::File (path + suffix).deleteFile();
}
} // namespace

AnalyseDecodePipeSuite::AnalyseDecodePipeSuite()
    : AnalyseDecodePipeSuite ([] (SvLogger& logger, const juce::File& workFolder)
                              { return std::make_unique<RealPipe> (logger, workFolder); })
{
}

AnalyseDecodePipeSuite::AnalyseDecodePipeSuite (PipeFactory factory) : makePipe (std::move (factory)) {}

AnalyseDecodePipeSuite::~AnalyseDecodePipeSuite()
{
    tearDownFixture();
}

void AnalyseDecodePipeSuite::setUpFixture()
{
    // A second set-up without a teardown must not save the suite's own uuid. With process uuid A,
    // the first call saves A and installs B, a second installs C, and teardown still restores A.
    if (! fixtureSetUp)
        savedProcessUuid = Sv::processInstanceUuid;
    fixtureSetUp = true;
    suiteUuid = juce::Uuid();
    Sv::setProcessInstanceUuid (suiteUuid);

    // A folder of that name may belong to another user's or job's run at this moment: the
    // next free variant is ours, and a leftover is left alone.
    workFolder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (suiteName, "", true);
    [[maybe_unused]] const auto created = workFolder.createDirectory();
    [[maybe_unused]] const auto written = workFolder.getChildFile ("request.wav").replaceWithText ("only has to exist");

    // The old pipe was made with a reference to the old logger, so it goes before the logger is
    // replaced.
    pipe.reset();
    logger = std::make_unique<SvDebugLogger> (suiteName, false);
    pipe = makePipe (*logger, workFolder);
}

void AnalyseDecodePipeSuite::tearDownFixture()
{
    // Makes a repeated call harmless, such as the destructor's after a normal teardown. Going on
    // without a set-up would also overwrite the process's uuid with the null one that
    // savedProcessUuid starts with.
    if (! fixtureSetUp)
        return;
    if (pipe != nullptr)
        pipe->closeConnection();
    // The pipe goes before the logger it was given a reference to.
    pipe.reset();
    logger.reset();
    // Runs after the pipe is destroyed, so only FIFOs the framework left behind are still there.
    // suiteUuid is needed here and for the recovery folder, which is why it is cleared only
    // further down.
    removeFifos (SvAnalyseConnectionBase::pipeNameFor (suiteUuid));
    // The child's crash-recovery folder that the pipe made for the suite's uuid, and only it.
    const auto recoveryFolder = SvAnalyseCrashRecoveryManager::folderFor (suiteUuid);
    if (recoveryFolder.isDirectory())
        recoveryFolder.deleteRecursively();
    if (workFolder.isDirectory())
        workFolder.deleteRecursively();
    workFolder = juce::File();
    Sv::setProcessInstanceUuid (savedProcessUuid);
    suiteUuid = juce::Uuid::null();
    fixtureSetUp = false;
}

// In every step the check returns the empty text while it has to go on waiting, "ok" when its
// expectation held, and otherwise the reason for the failure.
TestSuite::Steps AnalyseDecodePipeSuite::createSteps()
{
    // The steps reach the fixture through the suite, so the list can be made before it.
    Steps steps;

    // Opens the connection that the later steps reuse. The check first makes sure the pipe is
    // connected, because a pipe that never opened would say nothing about whether reading stopped.
    steps.push_back (std::make_unique<WaitStep> (
        "a newly opened pipe has not stopped reading", 1000,
        [this]
        {
            if (pipe != nullptr) [[maybe_unused]]
                const auto created = pipe->initConnection();
        },
        [this] (int) -> juce::String
        {
            if (pipe == nullptr || ! pipe->isConnected())
                return "the pipe did not open";
            if (pipe->hasStoppedReading())
                return "counted as stopped as soon as it opened";
            return "ok";
        }));

    struct Requesting
    {
        std::unique_ptr<RequestingThread> thread;
        bool reopened = false;
    };
    // Shared, because the start, check and clean-up functions each hold a copy of the pointer, and
    // reopened has to survive from one poll to the next.
    auto requesting = std::make_shared<Requesting>();
    steps.push_back (std::make_unique<WaitStep> (
        "a reopen wakes a request blocked on an unread pipe and drops it", 5000,
        [this, requesting]
        {
            // A thread left from an earlier start is ended before a new one takes its place.
            requesting->thread.reset();
            if (pipe == nullptr)
                return;
            requesting->thread = std::make_unique<RequestingThread> (*pipe, workFolder.getChildFile ("request.wav"));
            requesting->thread->startThread();
        },
        [this, requesting] (int elapsedMs) -> juce::String
        {
            if (requesting->thread == nullptr)
                return {};
            // Not null here: the start function creates the thread only when there is a pipe.
            auto* const connection = pipe.get();
            if (! requesting->reopened)
            {
                // The request needs time to be registered and to block in its write. At 250 ms the
                // check goes on waiting whatever the count is; from 300 ms on it needs exactly one
                // pending request.
                if (elapsedMs < 300 || connection->getNumPendingRequests() != 1)
                    return {};
                // A thread that has already ended was never blocked, and the reopen would then
                // have nothing to wake.
                if (! requesting->thread->isThreadRunning())
                    return "the request didn't block on a pipe nobody reads, so this checks nothing";
                if (! connection->reopenForNewChild())
                    return "the pipe did not reopen";
                // Later polls skip the reopen and only wait for the thread; a second reopen could
                // hide that the first one woke nobody.
                requesting->reopened = true;
            }
            // The woken thread may need a few more polls to leave its write, so a running thread
            // is no failure yet.
            if (requesting->thread->isThreadRunning())
                return {};
            // Looked at only after the thread has ended, when its request can no longer change the
            // count.
            if (connection->getNumPendingRequests() != 0)
                return "the request sent to the old pipe is still waiting";
            if (connection->hasStoppedReading())
                return "the reopened pipe counts as stopped";
            return "ok";
        },
        [requesting] { requesting->thread.reset(); }));

    // The outer pointer gives the three functions one common slot, so a client that one of them
    // destroys is gone for the others too.
    auto client = std::make_shared<std::unique_ptr<WrongHeaderClient>>();
    steps.push_back (std::make_unique<WaitStep> (
        "a reader that quits on a wrong header is noticed, and a reopen reads again", 5000,
        [this, client]
        {
            *client = std::make_unique<WrongHeaderClient>();
            // A bare name would be looked for in the shared temporary folder.
            const auto pipeName = SvAnalyseConnectionBase::pipeNameFor (Sv::processInstanceUuid);
            // Without a connection nothing is sent, and the check reports the missing client. The
            // 64 zero bytes are only filler: it is the header in front of them that makes the
            // reader quit.
            if (SvPrivateRuntimeFolder::forCurrentUser().connectToPipe (**client, pipeName, -1).wasOk())
                (*client)->sendMessage (juce::MemoryBlock (64, true));
        },
        [this, client] (int) -> juce::String
        {
            if (*client == nullptr || ! (*client)->isConnected())
                return "the client couldn't connect to the pipe";
            auto* const connection = pipe.get();
            // The reader notices the header on its own time, so this waits until the pipe reports
            // it.
            if (! connection->hasStoppedReading())
                return {};
            // The client leaves before the pipe is reopened. Every path from here gives a final
            // answer, so no later poll meets the emptied slot as a missing client.
            client->reset();
            if (! connection->reopenForNewChild())
                return "the pipe did not reopen";
            if (connection->hasStoppedReading())
                return "still counted as stopped after the reopen";
            return "ok";
        },
        [client] { client->reset(); }));

    // Comes last because it closes the connection the other steps need. An orderly close ends
    // reading too, and the check makes sure it is told apart from a reader that quit.
    steps.push_back (std::make_unique<WaitStep> (
        "after shutdown the pipe doesn't count as stopped", 1000,
        [this]
        {
            if (pipe != nullptr)
                pipe->closeConnection();
        },
        [this] (int) -> juce::String
        { return pipe != nullptr && pipe->hasStoppedReading() ? "counted as stopped after shutdown" : "ok"; }));
    return steps;
}
