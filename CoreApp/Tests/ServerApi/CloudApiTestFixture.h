#pragma once

#include "Helpers/LocalCloudFixture.h"
#include "Network/SvServerEndpoints.h"
#include "SelfCheck/SelfCheckTestSupport.h"
#include "ServerApi/CoreApi.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

namespace svtest
{
/** The development cloud on chosen ports with the local selection pointed at it, and the
    core logger's lines kept. */
class CloudApiTestFixture : public LocalCloudFixture
{
protected:
    static constexpr const char* userName = "dev@stemvault.test";
    static constexpr const char* password = "local-dev-password";

    void SetUp() override
    {
        LocalCloudFixture::SetUp();
        const auto web = juce::String (server.getBaseUrl (devcloud::Port::web));
        Sv::overrideServerEndpointSetForTesting (Sv::local,
                                                 {web + "/oauth/token", server.getBaseUrl (devcloud::Port::api), web});
    }

    void TearDown() override
    {
        Sv::clearServerEndpointOverridesForTesting();
        LocalCloudFixture::TearDown();
    }

    /** Makes the fixture account the settings' user and points the client at the server. */
    static void useFixtureAccount (CoreApi& api)
    {
        Sv::getAppOptions().setOption (Sv::optionUsername, userName);
        api.configure (userName, password, Sv::local);
    }

    /** Signs the client in as the fixture account and forgets the requests so far. */
    void signInAsFixtureAccount (CoreApi& api)
    {
        useFixtureAccount (api);
        ASSERT_EQ (api.authenticate(), CoreOAuthToken::success);
        server.clearRecordedRequests();
    }

    /** A file with that text in the test's temporary folder. */
    juce::File writeFile (const juce::String& name, const juce::String& content) const
    {
        const auto file = environment.getTemporaryFolder().getChildFile (name);
        EXPECT_TRUE (file.replaceWithText (content));
        return file;
    }

    /** The recorded requests to a path. */
    std::vector<devcloud::RecordedRequest> requestsTo (const std::string& path) const
    {
        std::vector<devcloud::RecordedRequest> found;
        for (auto& request : server.getRecordedRequests())
            if (request.path == path)
                found.push_back (request);
        return found;
    }

    static devcloud::ScriptedAnswer answer (int status, const std::string& body)
    {
        devcloud::ScriptedAnswer a;
        a.status = status;
        a.body = body;
        return a;
    }

    static std::string tokenReply (int length)
    {
        return "{\"access_token\":\"" + std::string ((size_t) length, 'a') + "\",\"token_type\":\"bearer\"}";
    }

    RecordingCoreLogger coreLog;
};
} // namespace svtest
