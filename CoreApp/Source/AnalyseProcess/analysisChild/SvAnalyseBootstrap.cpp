/*
 * A message-thread timer and a pool of decode threads work side by side here, meeting in the task
 * registry. A request from the pipe becomes a pool job that registers its task, reserves memory,
 * decodes and replies, while the timer looks for tasks that have stopped making progress and
 * answers for them. The registry's failed flag decides which side replies, so the job and the
 * watch do not both answer for one request. Quitting closes the pipe and stops the message loop
 * first; the destructor then drains the pool, because running jobs still use the bootstrap's
 * members.
 */
#include "SvAnalyseBootstrap.h"

#include "SvLargeAllocations.h"
#include "AnalyseProcess/SvPrivateRuntimeFolder.h"
#include "Files/SvFileStatus.h"
#include "Logging/SvDebugLogger.h"
#include "Logging/SvStructuredLogger.h"
#include "SvProcessInstance.h"

#include <cstdlib>

namespace
{
// Gives null when the caller supplies a logger. The constructor's initialisers rely on the member
// order options, ownLogger, logger: the reference is bound last, to whichever of the two exists.
std::unique_ptr<SvDebugLogger> makeOwnLogger (const SvAnalyseBootstrap::Options& options)
{
    return options.logger == nullptr ? std::make_unique<SvDebugLogger> ("AnalysisProcess") : nullptr;
}
} // namespace

//==============================================================================
/** Decodes one "requestFile" message on a pool thread and sends its reply. The task it
    registers lets the watch on the message thread see its progress; the memory it reserves
    for the decode is held until the reply has gone. */
class SvAnalyseBootstrap::FileLoaderPoolJob : public juce::ThreadPoolJob,
                                              private SvAnalyseProcessFileLoader::DecodeListener
{
public:
    /** Raises the JSON library's error when the body is not a request; nothing is registered then. */
    FileLoaderPoolJob (SvAnalyseBootstrap& ownerToUse, const svwp::SvAnalyseConnectionMessage& message)
        : juce::ThreadPoolJob ("FileLoaderPoolJob"), owner (ownerToUse),
          request (SampleLoadRequestVO::fromJson (message.body))
    {
        // Registering here, on the message thread, makes the task known before the pool can run
        // the job. The start time is left alone until runJob(), so time spent in the queue is not
        // decode time.
        SvAnalyseProcessTask task;
        task.addedTime = owner.now();
        task.allowedTime = decodeAllowedMs;
        task.type = message.type;
        task.request = message.body;
        task.description = SvAnalyseProcessTask::describeDecode (request.sampleFile);
        task.file = request.sampleFile;
        task.job = this;
        taskId = owner.taskRegistry.addTask (task);
    }

    // Covers a job that is destroyed with memory still reserved; after a normal run the count is
    // already zero and this does nothing.
    ~FileLoaderPoolJob() override { releaseMemory(); }

    JobStatus runJob() override
    {
        const auto started = owner.now();
        owner.taskRegistry.markTaskStarted (taskId, started);

        // The record is written before the decoder touches the file and cleared once the decode
        // has returned, so it stays behind only if the process ends in between.
        auto* records = owner.crashRecovery.get();
        if (records != nullptr && Sv::FileStatus::of (request.sampleFile).existsAsFile())
            records->recordTaskStart (taskId, request.sampleFile);

        auto reply = performTask();

        // Removal hands back the task with its failed flag, which settles the race with the watch.
        // If the watch marked the task first, the flag is seen here and this reply is dropped; if
        // removal came first, the watch's markTaskFailed() finds no task and it sends nothing.
        SvAnalyseProcessTask removed;
        const bool failed = owner.taskRegistry.removeTask (taskId, removed) && removed.failed;
        if (records != nullptr)
            records->clearTaskComplete (taskId);

        // A decode found hung already has its load-state-6 reply; its own would contradict it.
        // One stopped from outside (the child is ending) failed through no fault of the file:
        // it sends nothing, and the core asks the next child.
        const bool stopped = reply.loadState == SampleLoadState::kFailed && shouldExit();
        // A decode that succeeded before noticing the stop signal is still sent, since stopped
        // also requires kFailed.
        if (! failed && ! stopped)
            owner.connection.sendLoadedSample (std::move (reply));
        releaseMemory();
        return jobHasFinished;
    }

private:
    // Exceptions end here as a kFailed reply, so runJob() still removes the task, clears the crash
    // record and releases the memory.
    SampleLoadedVO performTask()
    {
        auto reply = SampleLoadedVO::fromRequest (request);
        try
        {
            owner.fileLoader.loadSample (request, reply, this);
        }
        catch (const std::exception& e)
        {
            owner.logger.warn ("Exception in FileLoaderPoolJob : " + juce::String (e.what()));
            reply.loadState = SampleLoadState::kFailed;
        }
        catch (...)
        {
            owner.logger.warn ("Unknown exception in job FileLoaderPoolJob");
            reply.loadState = SampleLoadState::kFailed;
        }
        return reply;
    }

    void chunkDecoded() override
    {
        const auto progress = owner.now();
        owner.taskRegistry.markTaskProgress (taskId, progress);
    }

    bool shouldStopDecoding() override { return shouldExit(); }

    // The wait callback sets the start time back to -1, and the task is marked as started again
    // when the wait ends. A decode that started at 1000 ms and waited until 9000 ms counts as
    // started at 9000, so the 8 seconds of waiting do not use up its 2000 ms allowance. The wait
    // also ends when the job or its thread is told to exit.
    bool reserveDecodeMemory (juce::uint64 bytes) override
    {
        bool waited = false;
        const auto reserved = owner.memoryBudget.reserve (
            bytes, [this] { return shouldExit() || juce::Thread::currentThreadShouldExit(); },
            [this, bytes, &waited]
            {
                // Waiting for memory is waiting in the queue: the watch must not take it for a hang.
                waited = true;
                owner.taskRegistry.updateTask (taskId, [] (SvAnalyseProcessTask& task) { task.startedTime = -1; });
                owner.logger.debug ("Waiting for " + juce::String (bytes) +
                                    " bytes of decode memory: " + request.sampleFile.getFullPathName());
            });
        if (waited)
        {
            const auto resumed = owner.now();
            owner.taskRegistry.markTaskStarted (taskId, resumed);
        }
        // Noted only on success, so releaseMemory() never gives back bytes that were not granted.
        if (reserved)
            reservedBytes = bytes;
        return reserved;
    }

    // Zeroing the count makes a second call harmless, as runJob() and the destructor both call
    // this.
    void releaseMemory()
    {
        if (reservedBytes > 0)
            owner.memoryBudget.release (reservedBytes);
        reservedBytes = 0;
    }

    SvAnalyseBootstrap& owner;
    const SampleLoadRequestVO request;
    juce::int64 taskId = -1;
    juce::uint64 reservedBytes = 0; // pool thread only
};

//==============================================================================
SvAnalyseBootstrap::SvAnalyseBootstrap (Options optionsToUse)
    : options (std::move (optionsToUse)), ownLogger (makeOwnLogger (options)),
      logger (options.logger != nullptr ? *options.logger : *ownLogger),
      connection (logger, [this] (std::unique_ptr<svwp::SvAnalyseConnectionMessage> message)
                  { dispatchMessage (std::move (message)); }),
      fileLoader (logger), memoryBudget (options.memoryBudgetBytes)
{
    logger.debug ("Analyse process starting up");
    if (! SvLargeAllocations::returnToTheSystemWhenFreed (SvLargeAllocations::childHeapKeepsBytes))
        logger.debug ("Large blocks stay with the C library's heaps; the decode memory budget is approximate");
    // The process UUID must be set before construction, as the crash records and the pipe name
    // both use it.
    crashRecovery = std::make_unique<SvAnalyseCrashRecoveryManager> (Sv::processInstanceUuid, logger);
    state = kInitialising;
    startTimer (options.quickTickMs);
}

SvAnalyseBootstrap::~SvAnalyseBootstrap()
{
    // Stopping the timer first keeps state handlers from running during the drain. Running decodes
    // are signalled to stop and notice it between chunks.
    stopTimer();
    if (! pool.removeAllJobs (true, options.drainTimeoutMs))
    {
        logger.warn (juce::String (pool.getNumJobs()) + " decode jobs still running after waiting " +
                     juce::String (options.drainTimeoutMs) + " ms - ending the analysis process now");
        if (options.endProcessAfterDrain)
        {
            options.endProcessAfterDrain();
        }
        else
        {
            // _Exit runs no destructors or exit handlers, so queued log entries have to be written
            // out by hand.
            SvStructuredLogger::flushQueuedEntries();
            std::_Exit (1);
        }
    }
}

int SvAnalyseBootstrap::runChildMessageLoop (Options options)
{
    auto bootstrap = std::make_unique<SvAnalyseBootstrap> (std::move (options));
    // Logs the exception while the bootstrap and its logger still exist, then destroys the
    // bootstrap, which drains the pool before the function returns.
    const auto reportAndEnd = [&bootstrap] (const std::exception& exception)
    {
        bootstrap->handleExceptionBeforeExit (exception);
        bootstrap.reset();
        return 1;
    };

    try
    {
        juce::MessageManager::getInstance()->runDispatchLoop();
    }
    catch (const std::exception& e)
    {
        return reportAndEnd (e);
    }
    catch (const char* text)
    {
        return reportAndEnd (std::runtime_error (text));
    }
    catch (const std::string& text)
    {
        return reportAndEnd (std::runtime_error (text));
    }
    catch (const juce::String& text)
    {
        return reportAndEnd (std::runtime_error (text.toStdString()));
    }
    catch (...)
    {
        return reportAndEnd (std::runtime_error ("Unknown exception"));
    }
    bootstrap.reset();
    return 0;
}

void SvAnalyseBootstrap::handleExceptionBeforeExit (const std::exception& exception)
{
    logger.warn ("Exception interrupted execution " + juce::String (exception.what()));
}

juce::int64 SvAnalyseBootstrap::now() const
{
    return options.clock ? options.clock() : juce::Time::currentTimeMillis();
}

void SvAnalyseBootstrap::timerCallback()
{
    // The slow period is set before the handler runs so that the handler can override it. Done
    // afterwards, it would undo a quick tick and restart the timer that quit() has just stopped.
    startTimer (options.tickMs);
    switch (state)
    {
    case kNew:
        logger.warn ("SvAnalyseBootstrap unexpected state: kNew");
        break;
    case kInitialising:
        handleInitialising();
        break;
    case kConnected:
        handleConnected();
        break;
    case kQuit:
        break;
    case kErrorAndRestarting:
        handleErrorAndRestarting();
        break;
    default:
        logger.warn ("SvAnalyseBootstrap unexpected state.");
        break;
    }
}

void SvAnalyseBootstrap::handleInitialising()
{
    const auto& uuid = Sv::processInstanceUuid;
    logger.debug ("attempting to connect to SV via pipe: " + SvAnalyseConnectionBase::pipeNameFor (uuid));

    const auto connected = connection.connectToCore (SvPrivateRuntimeFolder::forCurrentUser(), uuid);
    if (connected.wasOk())
    {
        state = kConnected;
        startTimer (options.quickTickMs);
        logger.debug ("Connected to SV after " + juce::String (connectAttempts) + " attempts.");
        connectAttempts = 0;
        sendCrashVictimReplies();
        return;
    }

    // The counter is compared before it is incremented: 90 failures leave it at 90, and the 91st
    // finds 90 >= 90 and quits, logging 91. At the default ticks that is at least three minutes of
    // trying.
    if (connectAttempts++ >= connectFailuresBeforeQuitting)
    {
        logger.debug ("Last connection failure: " + connected.getErrorMessage());
        logger.error ("Failed to connect to SV after " + juce::String (connectAttempts) + " attempts. Quitting.");
        quit();
    }
}

void SvAnalyseBootstrap::sendCrashVictimReplies()
{
    if (crashRecovery == nullptr)
        return;

    int sent = 0;
    for (const auto& path : crashRecovery->getCrashVictimFiles())
    {
        logger.warn ("Blacklisting crash victim: " + path);
        // No request exists in this process for these files, so the fields are filled by hand
        // instead of through fromRequest().
        SampleLoadedVO reply;
        reply.sampleFile = juce::File (path);
        reply.requestTime = reply.requestCompleteTime = now();
        reply.modifiedDateOfLoadedFile = -1;
        reply.originalSampleFormat = "Unknown";
        reply.loadState = SampleLoadState::kBlacklisted;
        connection.sendLoadedSample (std::move (reply));
        ++sent;
    }
    if (sent > 0)
        logger.warn ("Sent " + juce::String (sent) + " crash victim blacklist messages");
}

void SvAnalyseBootstrap::handleConnected()
{
    if (! connection.isConnected())
    {
        logger.warn ("SvAnalyseBootstrap::handleConnected(): Connection to SV lost. SV Analysis process shutting "
                     "down to avoid orphaned process.");
        quit();
        return;
    }

    updateDecodeBacklog();
    const auto time = now();

    // Tested before single hung tasks: when it applies, the function returns without cancelling or
    // blacklisting them one by one.
    if (const auto hung = taskRegistry.countRunningIfAllHung (time, hungGraceMs + 1); hung > 0)
    {
        logger.warn ("All " + juce::String (hung) + " running decodes are hung. Restarting Analysis Process.");
        state = kErrorAndRestarting;
        startTimer (options.quickTickMs);
        return;
    }

    const auto newlyHung = taskRegistry.getNewlyHungTasks (time, hungGraceMs);
    for (const auto& task : newlyHung)
    {
        if (task.type == svwp::MessageType::kSampleLoadRequest)
        {
            handleStalledSampleLoadRequest (task);
        }
        else
        {
            taskRegistry.markTaskFailed (task.id);
            logger.warn ("Unhandled overdue task type in Analyse Process: " + juce::String ((int) task.type) + " : " +
                         svwp::messageTypeToString (task.type));
        }
    }
    for (const auto& task : newlyHung)
        logger.warn ("Analyse process task overdue: " + task.description + " added " +
                     juce::String (time - task.addedTime) + " ms ago. Started " +
                     juce::String (time - task.startedTime) + " ms ago.");
}

// Marking the task failed comes first, because from then on the job withholds its own reply and
// the blacklist reply cannot be contradicted.
void SvAnalyseBootstrap::handleStalledSampleLoadRequest (const SvAnalyseProcessTask& stalled)
{
    if (! taskRegistry.markTaskFailed (stalled.id))
    {
        logger.warn ("Stalled task was not found in registry (possibly already completed): " + stalled.description +
                     ". Skipping cancellation/blacklist.");
        return;
    }
    auto task = taskRegistry.getTask (stalled.id);
    // An id of -1 means the job removed its task in the meantime; the caller's copy then serves
    // instead.
    if (task.id == -1)
        task = stalled;

    // Jobs are only made on this thread, so the pointer cannot name a newer job here.
    if (task.job != nullptr)
    {
        logger.warn ("Attempting to cancel hung load task: " + task.description);
        // The zero timeout signals the job without blocking the message thread. A running decode
        // sees the signal only at its next check between chunks, so one stuck inside a read keeps
        // its pool thread.
        if (! pool.removeJob (task.job, true, 0))
            logger.debug ("Signalled hung load task to stop: " + task.description);
    }

    if (task.blacklistSent)
        return;
    if (! Sv::FileStatus::of (task.file).existsAsFile() || ! task.request.has_value())
    {
        logger.warn ("Hung load task has no valid file to blacklist: " + task.description);
        return;
    }

    logger.warn ("Blacklisting hung load request: " + task.file.getFullPathName());
    auto reply = SampleLoadedVO::fromRequest (SampleLoadRequestVO::fromJson (*task.request));
    reply.loadState = SampleLoadState::kBlacklisted;
    reply.requestCompleteTime = now();
    connection.sendLoadedSample (std::move (reply));
    taskRegistry.updateTask (task.id, [] (SvAnalyseProcessTask& t) { t.blacklistSent = true; });
}

void SvAnalyseBootstrap::handleErrorAndRestarting()
{
    // The first two ticks find 0 and 1 and wait; the third finds 2 and quits. With default timing
    // they fall at about 100, 2100 and 4100 ms after the hang was found.
    if (restartIterations++ > 1)
    {
        logger.warn ("Issue reading files for analysis has been detected. Process restarted");
        quit();
        return;
    }
    logger.debug ("handleErrorAndRestarting iteration " + juce::String (restartIterations) +
                  " - waiting for messages to send");
}

void SvAnalyseBootstrap::quit()
{
    logger.debug ("Analyse process shutting down");
    stopTimer();
    // Set before disconnecting, so that a message still arriving is ignored by dispatchMessage()
    // and does not start a new job.
    state = kQuit;
    connection.disconnect (-1, juce::InterprocessConnection::Notify::yes);
    juce::Thread::sleep (100);
    if (options.stopMessageLoop)
        options.stopMessageLoop();
    else
        juce::JUCEApplicationBase::quit();
}

// The pool owns each job added here and deletes it when it finishes or is removed.
void SvAnalyseBootstrap::dispatchMessage (std::unique_ptr<svwp::SvAnalyseConnectionMessage> message)
{
    if (state == kQuit)
    {
        logger.warn ("SvAnalyseBootstrap::dispatchMessage() - Received message while shutdown. Ignoring.");
        return;
    }

    if (message->type != svwp::MessageType::kSampleLoadRequest)
    {
        logger.warn ("Unhandled message type in Analyse Process: " + juce::String ((int) message->type) + " : " +
                     svwp::messageTypeToString (message->type));
        return;
    }

    // A body that is not a request raises here; the receive path reports the message.
    pool.addJob (new FileLoaderPoolJob (*this, *message), true);
    updateDecodeBacklog();
}

// A backlog starts above ten jobs but ends only at zero, so a count hovering around ten does not
// log repeatedly. If 25 files arrive before any finishes, it starts at the 11th and peaks at 25;
// falling to 3 changes nothing. A backlogStart of 0 means none is open.
void SvAnalyseBootstrap::updateDecodeBacklog()
{
    const auto jobs = pool.getNumJobs();
    if (jobs > poolThreads)
    {
        if (backlogStart == 0)
        {
            backlogStart = now();
            logger.debug ("Decode backlog started: " + juce::String (jobs) + " files in the pool, " +
                          juce::String (poolThreads) + " threads");
        }
        backlogPeak = juce::jmax (backlogPeak, jobs);
    }
    else if (jobs == 0 && backlogStart != 0)
    {
        logger.debug ("Decode backlog cleared after " + juce::String ((now() - backlogStart) / 1000) + " s, peak " +
                      juce::String (backlogPeak) + " files");
        backlogStart = 0;
        backlogPeak = 0;
    }
}
