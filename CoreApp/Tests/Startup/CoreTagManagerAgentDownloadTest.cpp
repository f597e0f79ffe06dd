// The tag-manager step over the real cloud client: it downloads the development cloud's tags,
// and stopping it during a stalled download ends the transfer instead of the process.
#include "Startup/CoreStartupAgents.h"

#include "ServerApi/CloudApiTestFixture.h"
#include "ServerApi/CoreApi.h"
#include "Startup/CoreContext.h"
#include "SvTestHelpers.h"
#include "Tags/TagManager.h"

namespace
{
class CoreTagManagerAgentDownloadTest : public svtest::CloudApiTestFixture
{
protected:
    void SetUp() override
    {
        CloudApiTestFixture::SetUp();
        useFixtureAccount (api);
        ASSERT_EQ (api.authenticate(), CoreOAuthToken::success);
        context.api = &api;
    }

    void TearDown() override
    {
        agent.stop (context);
        CloudApiTestFixture::TearDown();
    }

    juce::StringArray requestLog() const
    {
        return juce::StringArray::fromLines (
            Sv::getLogsLocation().getChildFile ("coreServerApi.log").loadFileAsString());
    }

    CoreApi api;
    CoreContext context;
    CoreTagManagerAgent agent;
};
} // namespace

TEST_F (CoreTagManagerAgentDownloadTest, theTagTreeComesFromTheCloudAndIsCached)
{
    agent.start (context);
    ASSERT_NE (context.tagManager, nullptr);
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return context.tagManager->isReady(); }, 10000));
    EXPECT_FALSE (context.tagManager->getTagIdByName ("My Favourites").isNull());
    ASSERT_TRUE (svtest::pumpMessagesUntil (
        [&] { return Sv::getUserFileLocation ("tags.cache").loadFileAsString().contains ("My Favourites"); }, 5000));
}

TEST_F (CoreTagManagerAgentDownloadTest, stoppingDuringAStalledDownloadEndsTheTransfer)
{
    devcloud::ScriptedAnswer stalled;
    stalled.stallAfterBytes = 0;
    stalled.body = "<tags/>";
    server.setScriptedAnswer (devcloud::Port::api, "/api/tags.xml", stalled);

    agent.start (context);
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return ! requestsTo ("/api/tags.xml").empty(); }, 10000));
    agent.stop (context); // without the cancel this waits 20 s and ends the process
    EXPECT_EQ (context.tagManager, nullptr);
    EXPECT_TRUE (requestLog().joinIntoString ("\n").contains ("/api/tags.xml - 998"))
        << requestLog().joinIntoString ("\n");
    server.releaseStalls();
}
