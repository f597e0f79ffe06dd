#pragma once

#include "SampleLoadedVO.h"
#include "SvAnalyseConnectionBase.h"

#include <functional>

class SvPrivateRuntimeFolder;

/** The analysis child's end of the decode pipe. Every decoded message goes to the handler
    (the child's dispatcher) on the message thread; replies are sent from the decode threads. */
class SvAnalyseConnectionProcessSide : public SvAnalyseConnectionBase
{
public:
    using Handler = std::function<void (std::unique_ptr<svwp::SvAnalyseConnectionMessage>)>;

    SvAnalyseConnectionProcessSide (SvLogger& logger, Handler handler);
    ~SvAnalyseConnectionProcessSide() override;

    /** Connects to the pipe the core made for this process uuid, without a read time-out. */
    [[nodiscard]] juce::Result connectToCore (const SvPrivateRuntimeFolder& folder, const juce::Uuid& processUuid);

    /** Sends a "sampleLoaded" reply with its audio as the binary block; any thread. */
    void sendLoadedSample (SampleLoadedVO&& reply);

    void connectionMade() override;
    void connectionLost() override;

protected:
    void handleDecodedMessage (std::unique_ptr<svwp::SvAnalyseConnectionMessage> message) override;

private:
    Handler handler;
};
