// The real core, started as scripts/run-core starts it, against the development cloud in its
// hostile mode: each test makes one kind of reply broken or hostile and checks that the core
// stays up, loses nothing and stops in time.
#include "SharedTestEnvironment.h"
#include "Processes/ChildProcessRunner.h"
#include "Support/RunCoreScript.h"
#include "Network/RawHttpClient.h"
#include "ServerQueue/ServerQueueTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

using namespace svtest;

namespace
{
constexpr int startTimeoutMs = 40000;

class HostileCloudEndToEndTest : public ::testing::Test
{
protected:
    /** Starts the script with the hostile rules (SV_DEVCLOUD_HOSTILE) and waits for the core. */
    void startCore (const juce::String& hostileRules)
    {
        script = std::make_unique<ChildProcessRunner> (
            runCoreCommand (environment, {"SV_DEVCLOUD_HOSTILE=" + hostileRules}));
        ASSERT_TRUE (script->isStarted());
        endpoints = waitForEndpoints (environment, startTimeoutMs);
        ASSERT_TRUE (endpoints.valid) << script->getLines().joinIntoString ("\n");
    }

    juce::File logs() const { return environment.getFilesFolder().getChildFile ("logs/core"); }

    juce::String coreLog() const
    {
        return logs().getChildFile ("core.log").loadFileAsString() +
               logs().getChildFile ("core_working.log").loadFileAsString();
    }

    /** The request lines (">> GET ...") of the cloud API log that contain the text. */
    juce::StringArray requests (const juce::String& text) const
    {
        juce::StringArray found;
        for (const auto& line : juce::StringArray::fromLines (logs().getChildFile ("coreServerApi.log").loadFileAsString()))
            if (line.contains (">> ") && line.contains (text))
                found.add (line);
        return found;
    }

    bool answersHealth() const { return sendHttp (endpoints.apiPort, "GET", "/api/v1/health").status == 200; }

    int post (const juce::String& path) const
    {
        return sendHttp (endpoints.apiPort, "POST", path, {bearer (endpoints.apiToken)}).status;
    }

    juce::String status() const
    {
        return sendHttp (endpoints.apiPort, "GET", "/api/v1/core/status", {bearer (endpoints.apiToken)}).body;
    }

    int libraryRows() const
    {
        const auto file = environment.getFilesFolder().getChildFile ("devstemvault.test/local/local.db");
        if (! file.existsAsFile())
            return 0;
        QueueFileConnection library (file);
        const auto rows = library.rows ("select count(*) from CLOUDITEMS");
        return rows.empty() ? 0 : std::stoi (rows[0]);
    }

    /** A value of the core's /proc status ("VmHWM"), in kB. */
    juce::int64 procStatusKb (const char* field) const
    {
        const auto text = juce::File ("/proc/" + juce::String (endpoints.processId) + "/status").loadFileAsString();
        for (const auto& line : juce::StringArray::fromLines (text))
            if (line.startsWith (juce::String (field) + ":"))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        return -1;
    }

    /** SIGTERM ends the core, and with it the script, within the stop wait. */
    void expectStopsWithinTheStopWait()
    {
        ASSERT_TRUE (answersHealth()) << "the core is still up";
        ASSERT_EQ (::kill (endpoints.processId, SIGTERM), 0);
        const auto started = juce::Time::getMillisecondCounter();
        EXPECT_EQ (script->waitForExit (15000), 0) << script->getLines().joinIntoString ("\n");
        EXPECT_LT (juce::Time::getMillisecondCounter() - started, 15000u);
    }

    SharedTestEnvironment environment;
    std::unique_ptr<ChildProcessRunner> script;
    CoreEndpoints endpoints;
};
} // namespace

// Documents nested far deeper than any stack: refused as unparsable, no crash.
TEST_F (HostileCloudEndToEndTest, DeeplyNestedRepliesAreRefusedAndTheCoreStaysUp)
{
    struct Case
    {
        const char* rule;
        const char* requested;
    };
    for (const auto& c : {Case{"api:/api/tags.xml=deep-xml", "/api/tags.xml"},
                          Case{"web:/oauth/token=deep-json", "OAuth: unusable reply for "}})
    {
        SCOPED_TRACE (c.rule);
        environment.getFilesFolder().deleteRecursively();
        startCore (c.rule);
        EXPECT_TRUE (waitUntil ([&] { return requests (c.requested).size() >= 1 || coreLog().contains (c.requested); },
                                60000))
            << coreLog();
        juce::Thread::sleep (3000);
        expectStopsWithinTheStopWait();
        script.reset();
    }
}

// A library page that is no XML, or that ends half-way, fails the pass: the next pass asks
// for the same changes again and the library ends up complete.
TEST_F (HostileCloudEndToEndTest, AnUnusableLibraryPageIsAskedForAgainWithTheSameSince)
{
    for (const auto* kind : {"random", "cut"})
    {
        SCOPED_TRACE (kind);
        environment.getFilesFolder().deleteRecursively();
        startCore (juce::String ("api:/api/cloud_items.xml=") + kind + "*1");

        ASSERT_TRUE (waitUntil ([&] { return coreLog().contains ("/api/cloud_items.xml is unusable: "); }, 60000))
            << coreLog();
        EXPECT_FALSE (coreLog().contains ("CoreSyncProcessor: first sync completed")) << coreLog();

        EXPECT_EQ (post ("/api/v1/sync/trigger"), 200);
        ASSERT_TRUE (waitUntil ([&] { return coreLog().contains ("CoreSyncProcessor: first sync completed"); }, 60000))
            << coreLog();

        const auto pageOnes = [&]
        {
            juce::StringArray since;
            for (const auto& line : requests ("/api/cloud_items.xml?"))
                if (line.contains ("page=1&") || line.endsWith ("page=1"))
                    since.add (line.fromFirstOccurrenceOf ("since=", false, false).upToFirstOccurrenceOf ("&", false, false));
            return since;
        }();
        ASSERT_GE (pageOnes.size(), 2) << pageOnes.joinIntoString ("\n");
        EXPECT_EQ (pageOnes[0], pageOnes[1]) << "the failed pass's since is asked for again";
        EXPECT_GT (libraryRows(), 10);
        expectStopsWithinTheStopWait();
        script.reset();
    }
}

// A 200 MB page is refused while it arrives; the core's peak memory stays low.
TEST_F (HostileCloudEndToEndTest, AnOversizedPageIsRefusedWithoutHoldingIt)
{
    startCore ("api:/api/cloud_items.xml=oversized");
    ASSERT_TRUE (waitUntil ([&] { return coreLog().contains ("bytes, refused"); }, 90000)) << coreLog();
    const auto peakKb = procStatusKb ("VmHWM");
    std::cout << "peak resident memory of the core: " << peakKb << " kB" << std::endl;
    EXPECT_GT (peakKb, 0);
    EXPECT_LT (peakKb, 512 * 1024) << "peak resident memory in kB";
    EXPECT_EQ (libraryRows() > 1000, false) << "nothing of the page was written";
    expectStopsWithinTheStopWait();
}

// A page that claims a million pages ends the pass instead of paging on.
TEST_F (HostileCloudEndToEndTest, AMillionPagesClaimEndsThePassWithoutARequestStorm)
{
    startCore ("api:/api/cloud_items.xml=million-pages");
    ASSERT_TRUE (waitUntil ([&] { return coreLog().contains ("exceeds its total count"); }, 60000)) << coreLog();
    post ("/api/v1/sync/trigger");
    juce::Thread::sleep (20000);
    const auto pages = requests ("/api/cloud_items.xml?").size();
    std::cout << "library page requests in about 20 s: " << pages << std::endl;
    EXPECT_GE (pages, 1);
    EXPECT_LE (pages, 36) << "page requests in about 20 s";
    EXPECT_FALSE (coreLog().contains ("CoreSyncProcessor: first sync completed"));
    expectStopsWithinTheStopWait();
}

// Pages that each hold far fewer items than they claim, a million pages of a million items:
// the first such page ends the pass, and the next pass asks for it again, one request each.
TEST_F (HostileCloudEndToEndTest, PagesHoldingFewerItemsThanTheyClaimEndThePassWithoutARequestStorm)
{
    startCore ("api:/api/cloud_items.xml=short-pages");
    const auto rejections = [this]
    {
        int count = 0;
        for (const auto& line : juce::StringArray::fromLines (coreLog()))
            count += line.contains ("fewer items than its count of 1000000") ? 1 : 0;
        return count;
    };
    ASSERT_TRUE (waitUntil ([&] { return rejections() >= 1; }, 60000)) << coreLog();
    post ("/api/v1/sync/trigger");
    ASSERT_TRUE (waitUntil ([&] { return rejections() >= 2; }, 60000)) << coreLog();
    const auto pages = requests ("/api/cloud_items.xml?").size();
    std::cout << "library page requests over two passes: " << pages << std::endl;
    EXPECT_GE (pages, 2);
    EXPECT_LE (pages, 6) << "library page requests over about two passes";
    EXPECT_FALSE (coreLog().contains ("CoreSyncProcessor: first sync completed"));
    expectStopsWithinTheStopWait();
}

// 429 with Retry-After on the token endpoint: the sign-in waits and tries again.
TEST_F (HostileCloudEndToEndTest, RetryAfterOnTheTokenEndpointIsWaitedOutAndTheSignInTriedAgain)
{
    startCore ("web:/oauth/token=retry-after*1");
    EXPECT_TRUE (waitUntil ([&] { return status().contains ("authState=\"1\""); }, 30000)) << status();
    EXPECT_TRUE (coreLog().contains ("OAuth: the server answered 429; signing in again in 1 s")) << coreLog();
    expectStopsWithinTheStopWait();
}
