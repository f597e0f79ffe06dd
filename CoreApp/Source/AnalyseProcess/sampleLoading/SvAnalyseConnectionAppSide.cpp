#include "SvAnalyseConnectionAppSide.h"

#include "AnalyseProcess/SvPrivateRuntimeFolder.h"
#include "AnalyseProcess/analysisChild/SvAnalyseCrashRecoveryManager.h"
#include "Files/SvPrivateFile.h"
#include "Logging/SvLogger.h"
#include "SvProcessInstance.h"

SvAnalyseConnectionAppSide::SvAnalyseConnectionAppSide (SvLogger& loggerToUse,
                                                        MainProcessSampleLoadControllerOptions brokerOptions)
    : SvAnalyseConnectionBase (loggerToUse), controller (*this, std::move (brokerOptions))
{
    logger.debug ("SvAnalyseConnectionAppSide::SvAnalyseConnectionAppSide");
}

SvAnalyseConnectionAppSide::~SvAnalyseConnectionAppSide()
{
    if (isConnected())
        disconnect (-1, Notify::yes);
    logger.debug ("SvAnalyseConnectionAppSide::~SvAnalyseConnectionAppSide");
    masterReference.clear();
}

bool SvAnalyseConnectionAppSide::initConnection()
{
    const auto name = pipeNameFor (Sv::processInstanceUuid);
    logger.debug ("SvAnalyseConnectionAppSide::initConnection creating pipe: " + name);
    holdChildCrashRecoveryFolder();

    const auto created = SvPrivateRuntimeFolder::forCurrentUser().createPipe (*this, name, -1);
    if (created.failed())
        logger.warn ("SvAnalyseConnectionAppSide::initConnection failed: " + created.getErrorMessage());
    pipeCreated = created.wasOk();
    return pipeCreated;
}

void SvAnalyseConnectionAppSide::holdChildCrashRecoveryFolder()
{
    // Taken afresh for every child: a child that quit cleanly deleted the folder and its lock file.
    childFolderLock.reset();
    if (Sv::processInstanceUuid.isNull())
        return;
    const auto folder = SvAnalyseCrashRecoveryManager::folderFor (Sv::processInstanceUuid);
    // Owner-only like the child's own making of it: whichever of the two comes first makes it.
    if (Sv::createPrivateFolder (folder).failed())
        return; // the child reports this when it cannot make the folder either
    childFolderLock = std::make_unique<SvCrashRecoveryFolderLock> (folder);
    if (const auto locked = childFolderLock->tryToAcquire(); locked.failed())
        logger.debug ("SvAnalyseConnectionAppSide: crash recovery folder lock: " + locked.getErrorMessage());
}

bool SvAnalyseConnectionAppSide::reopenForNewChild()
{
    logger.debug ("SvAnalyseConnectionAppSide::reopenForNewChild");
    disconnect (-1, Notify::no);

    // Replies of the old child may already wait on the message thread, and the framework will
    // deliver them to the new pipe. The call that ends the dropping queues behind them.
    dropStale = true;
    juce::MessageManager::callAsync (
        [weakThis = juce::WeakReference<SvAnalyseConnectionAppSide> (this)]
        {
            if (auto* self = weakThis.get())
                self->dropStale = false;
        });
    const auto created = initConnection();
    controller.connectionLost();
    return created;
}

void SvAnalyseConnectionAppSide::closeConnection()
{
    disconnect (-1, Notify::no);
    pipeCreated = false;
    childFolderLock.reset();
}

void SvAnalyseConnectionAppSide::connectionMade()
{
    logger.debug ("SvAnalyseConnectionAppSide::connectionMade");
}

void SvAnalyseConnectionAppSide::connectionLost()
{
    // Posted by the old pipe's reading thread as the reopen closed it; the requests it would
    // drop are already the new child's.
    if (dropStale)
    {
        logger.debug ("SvAnalyseConnectionAppSide: ignoring the lost connection of the pipe before the reopen");
        return;
    }
    logger.debug ("SvAnalyseConnectionAppSide::connectionLost");
    controller.connectionLost();
}

void SvAnalyseConnectionAppSide::handleDecodedMessage (std::unique_ptr<svwp::SvAnalyseConnectionMessage> message)
{
    if (dropStale)
    {
        logger.debug ("SvAnalyseConnectionAppSide: dropping a message from before the pipe was reopened");
        return;
    }
    if (message->type != svwp::MessageType::kSampleLoaded)
        return;

    auto reply = SampleLoadedVO::fromJson (message->body, std::move (message->binary));
    logger.debug ("SvAnalyseConnectionAppSide::responseReceived: " + reply.sampleFile.getFullPathName());
    controller.handleSampleLoaded (std::move (reply));
}

void SvAnalyseConnectionAppSide::requestSampleLoad (const SampleLoadRequestVO& request)
{
    logger.debug ("SvAnalyseConnectionAppSide::requestSampleLoad: " + request.sampleFile.getFullPathName());
    if (! sendMessage (svwp::MessageType::kSampleLoadRequest, request.toJson()))
        logger.warn ("SvAnalyseConnectionAppSide: could not send the request for " +
                     request.sampleFile.getFullPathName());
}
