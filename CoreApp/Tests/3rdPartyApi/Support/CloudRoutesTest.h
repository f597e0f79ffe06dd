#pragma once

#include "ServerApi/CloudApiTestFixture.h"
#include "ServerApi/CoreApi.h"
#include "Support/FixtureLibrary.h"
#include "Support/PluginApiHarness.h"

#include <memory>

namespace svtest
{
/** The base of the route tests that reach the development cloud: a cloud API client
    configured for the fixture account, the fixture library and a plug-in API server over a
    context holding the library. A test adds its services in SetUp before startRoutes(),
    which registers the route table and takes a session token. */
class CloudRoutesTest : public CloudApiTestFixture
{
protected:
    void SetUp() override
    {
        CloudApiTestFixture::SetUp();
        api.configure (userName, password, Sv::local);
        library = std::make_unique<FixtureLibrary>();
        harness = std::make_unique<PluginApiHarness>();
        library->attachTo (harness->context);
    }

    /** Signs the client in as the fixture account and hands it to the routes' context. */
    void signInAndConnectApi()
    {
        signInAsFixtureAccount (api);
        harness->context.api = &api;
    }

    void startRoutes()
    {
        harness->addRouteTable();
        token = harness->handshake();
    }

    void TearDown() override
    {
        harness.reset();
        library.reset();
        CloudApiTestFixture::TearDown();
    }

    /** GET of the path with the token added to its query. */
    HttpReply get (const juce::String& path)
    {
        return harness->get (path + (path.containsChar ('?') ? "&auth=" : "?auth=") + token);
    }

    CoreApi api;
    std::unique_ptr<FixtureLibrary> library;
    std::unique_ptr<PluginApiHarness> harness;
    juce::String token;
};
} // namespace svtest
