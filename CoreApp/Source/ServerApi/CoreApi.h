#pragma once

#include <juce_core/juce_core.h>

#include <memory>

class CurlManager;

/** The cloud API client as the service container uses it: configured from the stored
    credentials and server selection, and its transfers cancelled at shutdown. The service
    container owns it; message thread. @see createCoreApi */
class CoreApi
{
public:
    virtual ~CoreApi() = default;

    /** Points the client at the selection's servers (1 staging, 2 development, 3 local,
        any other value live) and hands it the credentials. */
    virtual void configure (const juce::String& userName, const juce::String& password, int serverSelection) = 0;

    /** The HTTP manager that carries every transfer of the client. */
    virtual CurlManager& getHttpManager() = 0;
};

/** The product's cloud API client. */
std::unique_ptr<CoreApi> createCoreApi();
