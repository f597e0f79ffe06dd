/*
 * Runs the child's end of the pipe: it connects by a name derived from the process uuid, passes
 * decoded messages to the handler and sends finished samples back. Framing, locking and error
 * reports come from the base class.
 */
#include "SvAnalyseConnectionProcessSide.h"

#include "Logging/SvLogger.h"
#include "SvPrivateRuntimeFolder.h"

SvAnalyseConnectionProcessSide::SvAnalyseConnectionProcessSide (SvLogger& loggerToUse, Handler handlerToUse)
    : SvAnalyseConnectionBase (loggerToUse), handler (std::move (handlerToUse))
{
    logger.debug ("SvAnalyseConnectionProcessSide::SvAnalyseConnectionProcessSide");
}

SvAnalyseConnectionProcessSide::~SvAnalyseConnectionProcessSide()
{
    // Disconnects while the handler and this class's overrides still exist, waiting up to five
    // seconds for the reading thread; the base destructor would be too late for that.
    disconnect (5000);
    logger.debug ("SvAnalyseConnectionProcessSide::~SvAnalyseConnectionProcessSide");
    handler = nullptr;
}

juce::Result SvAnalyseConnectionProcessSide::connectToCore (const SvPrivateRuntimeFolder& folder,
                                                            const juce::Uuid& processUuid)
{
    return folder.connectToPipe (*this, pipeNameFor (processUuid), -1);
}

void SvAnalyseConnectionProcessSide::connectionMade()
{
    logger.debug ("SvAnalyseConnectionProcessSide::connectionMade");
}

void SvAnalyseConnectionProcessSide::connectionLost()
{
    logger.warn ("SvAnalyseConnectionProcessSide::connectionLost (callback) - Connection to main SV app was lost. ");
}

void SvAnalyseConnectionProcessSide::handleDecodedMessage (std::unique_ptr<svwp::SvAnalyseConnectionMessage> message)
{
    if (handler)
        handler (std::move (message));
}

void SvAnalyseConnectionProcessSide::sendLoadedSample (SampleLoadedVO&& reply)
{
    logger.debug ("SvAnalyseConnectionProcessSide::sendLoadedSample " + reply.sampleFile.getFullPathName());
    // The move only passes a reference, and toJson does not touch the audio, so the order in which
    // the arguments are evaluated does not matter.
    sendMessageWithBinary (svwp::MessageType::kSampleLoaded, reply.toJson(), std::move (reply.audio));
}
