#pragma once

#include "Network/CurlManager.h"
#include "ServerApi/CoreApi.h"

/** An API client that records its configurations and cancellations and makes no transfer. */
class FakeCoreApi final : public CoreApi
{
public:
    struct Configuration
    {
        juce::String userName, password;
        int serverSelection;
    };

    class RecordingHttpManager final : public CurlManager
    {
    public:
        void cancelConnections (bool block) override { cancellations.add (block); }
        juce::Array<bool> cancellations;
    };

    void configure (const juce::String& userName, const juce::String& password, int serverSelection) override
    {
        configurations.push_back ({userName, password, serverSelection});
    }
    CurlManager& getHttpManager() override { return httpManager; }

    std::vector<Configuration> configurations;
    RecordingHttpManager httpManager;
};
