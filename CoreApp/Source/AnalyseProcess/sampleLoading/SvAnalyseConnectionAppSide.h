#pragma once

#include "AnalyseProcess/SvAnalyseConnectionBase.h"
#include "AppToProcessCommands.h"
#include "MainProcessSampleLoadController.h"

class SvCrashRecoveryFolderLock;

/** The core's end of the decode pipe: it creates the pipe for the process instance uuid, sends
    the broker's requests and hands the child's replies to the broker. The service container
    makes one at start, reopens it for every new child and closes it at shutdown.

    Pipe states: open (created, and the framework's reading thread runs, whether or not a child
    has attached); stopped reading (created but no longer connected, e.g. after a frame with a
    wrong header: the child launcher then restarts the child); closed (at shutdown).
    The core also holds the lock of its child's crash-recovery folder from every pipe creation
    on, so that no other analysis process deletes the records while the child restarts.
    Message thread, except requestSampleLoad, which runs on the broker's callers' threads. */
class SvAnalyseConnectionAppSide : public SvAnalyseConnectionBase, public AppToProcessCommands
{
public:
    /** Builds the broker, which loads the blacklist. */
    explicit SvAnalyseConnectionAppSide (SvLogger& logger, MainProcessSampleLoadControllerOptions brokerOptions = {});
    ~SvAnalyseConnectionAppSide() override;

    /** Creates the pipe "SvAppToAnalysisProcessPipe" + the process instance uuid, without a
        read time-out. @returns whether it was created. */
    bool initConnection();

    /** For a child about to start: closes the pipe without the lost-connection callback, drops
        the messages of the old child still waiting on the message thread, creates the pipe
        again and drops every pending request and stored reply. @returns initConnection's result. */
    bool reopenForNewChild();

    /** Closes the pipe at shutdown; it no longer counts as created. */
    void closeConnection();

    bool isPipeCreated() const noexcept { return pipeCreated; }

    /** True when the pipe was created and its reading has stopped. */
    bool hasStoppedReading() const { return pipeCreated && ! isConnected(); }

    MainProcessSampleLoadController& getSampleLoadController() noexcept { return controller; }

    void connectionMade() override;
    void connectionLost() override;
    void requestSampleLoad (const SampleLoadRequestVO& request) override;

protected:
    void handleDecodedMessage (std::unique_ptr<svwp::SvAnalyseConnectionMessage> message) override;

private:
    void holdChildCrashRecoveryFolder();

    MainProcessSampleLoadController controller;
    bool pipeCreated = false;
    bool dropStale = false; // message thread only
    std::unique_ptr<SvCrashRecoveryFolderLock> childFolderLock;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SvAnalyseConnectionAppSide)
};
