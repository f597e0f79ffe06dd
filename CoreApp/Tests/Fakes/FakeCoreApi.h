/*
 * Stands in for the server client without a network. What a caller configures or cancels is
 * appended to public lists in call order, for a test to read afterwards, while the sync requests
 * answer at once: the time stamp succeeds with a fixed value and the other requests report a
 * connection error.
 */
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
        // Keeps the flag and does not call the base class, so no connection is touched.
        void cancelConnections (bool block) override { cancellations.add (block); }
        juce::Array<bool> cancellations;
    };

    void configure (const juce::String& userName, const juce::String& password, int serverSelection) override
    {
        configurations.push_back ({userName, password, serverSelection});
    }
    CurlManager& getHttpManager() override { return httpManager; }

    // The sync thread's requests: the server is there and has nothing new.
    ServerOutcome requestTimeStamp (juce::int64& serverTime) override
    {
        serverTime = 1700000000;
        return ServerOutcome::completed;
    }
    ServerOutcome getPackFavourites (std::vector<std::pair<int, juce::int64>>*) override
    {
        // The caller's vector is left as it was, so its content means nothing after this outcome.
        return ServerOutcome::connectionError;
    }
    ServerOutcome getProductInformationDatabaseMd5 (juce::String*) override { return ServerOutcome::connectionError; }
    ServerOutcome getProductInformationDatabaseZip (const juce::File&) override
    {
        return ServerOutcome::connectionError;
    }
    ServerOutcome getPagedProductInformation (juce::int64, const PagedElementCallback&) override
    {
        return ServerOutcome::connectionError;
    }

    std::vector<Configuration> configurations;
    RecordingHttpManager httpManager;
};
