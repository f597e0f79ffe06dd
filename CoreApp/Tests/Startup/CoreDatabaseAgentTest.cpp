/*
 * Runs the start-up step that opens a user's library, and checks what it puts into the shared
 * context, what it reports and in which order it closes. Tests start it through startAgent, pump
 * messages until isReady holds, and then call stop, which takes the database out of the context
 * again. The started flag is kept up to date by the tests, because the fixture's destructor uses
 * it to decide whether a stop is still due.
 */
#include "Startup/CoreStartupAgents.h"

#include "Databases/CloudItemNotifier.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Databases/UserLibrarySearchTagCacheHook.h"
#include "Files/SvFileLocations.h"
#include "ImageHandling/UserContentImageCache.h"
#include "Search/UserLibrarySearchTagCache.h"
#include "Settings/SvOptions.h"
#include "Startup/CoreContext.h"
#include "Support/SharedTestEnvironment.h"
#include "SvOptionKeys.h"
#include "SvTestHelpers.h"
#include "UserNotifications/CoreUserNotifications.h"
#include "notification_bus/NotificationBusServer.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
class CoreDatabaseAgentTest : public ::testing::Test
{
protected:
    CoreDatabaseAgentTest()
    {
        // The user name is part of the library's path and a condition for starting, so it is set
        // before any test body runs.
        Sv::getAppOptions().setOption (Sv::optionUsername, "alice");
        environment.startLogging();
        context.userNotifications = &notifications;
    }

    ~CoreDatabaseAgentTest() override
    {
        if (agent.started)
            agent.stop (context);
    }

    juce::File userFile (const juce::String& name) const { return Sv::getUserFileLocation (name, "alice", true); }

    void startAgent()
    {
        ASSERT_TRUE (agent.canStart (context));
        agent.start (context);
        agent.started = true;
    }

    int countLines (const juce::String& text) const
    {
        int count = 0;
        for (auto& line : environment.readCoreLog())
            count += line.contains (text) ? 1 : 0;
        return count;
    }

    svtest::SharedTestEnvironment environment;
    // The bus is declared before the notifications that are built on it, since members are made in
    // this order and destroyed in reverse.
    NotificationBusServer bus;
    CoreUserNotifications notifications{bus};
    CoreContext context;
    CoreDatabaseAgent agent{100};
};

TEST_F (CoreDatabaseAgentTest, anEmptyUsernameKeepsTheDatabaseFromStarting)
{
    Sv::getAppOptions().setOption (Sv::optionUsername, "");
    EXPECT_FALSE (agent.canStart (context));
}

TEST_F (CoreDatabaseAgentTest, opensTheLibraryAndDeletesTheChildInfoCacheAtEveryStart)
{
    for (int round = 0; round < 2; ++round)
    {
        // Written anew in each round, so the second start must delete a stale cache as well, not
        // just the first.
        ASSERT_TRUE (userFile ("child_info_cache.db").replaceWithText ("stale"));
        startAgent();
        EXPECT_FALSE (userFile ("child_info_cache.db").exists());
        EXPECT_TRUE (userFile ("local.db").existsAsFile());
        // The start returns before the step is ready; the rest needs the message loop to run.
        ASSERT_TRUE (svtest::pumpMessagesUntil ([this] { return agent.isReady (context); }, 5000));
        EXPECT_NE (context.userContentImageCache, nullptr);

        agent.stop (context);
        agent.started = false;
        EXPECT_EQ (context.database, nullptr);
        EXPECT_EQ (context.userContentImageCache, nullptr);
    }
}

TEST_F (CoreDatabaseAgentTest, aLibraryThatCannotBeOpenedIsReportedOnceAndNeverBecomesReady)
{
    // 15 characters repeated 400 times give 6000 bytes without the SQLite file header, so opening
    // the file must fail.
    ASSERT_TRUE (userFile ("local.db").replaceWithText (juce::String::repeatedString ("not a database ", 400)));

    for (int round = 0; round < 2; ++round)
    {
        startAgent();
        EXPECT_EQ (context.database, nullptr);
        EXPECT_FALSE (agent.isReady (context));
        EXPECT_EQ (agent.getBusyMessage (context), "Waiting for database migration...");
        agent.stop (context);
        agent.started = false;
    }

    // The log gets a line for each of the two starts, while the user sees one notification,
    // because both carry the same key.
    EXPECT_EQ (countLines ("local database cannot be opened"), 2);
    const auto posted = notifications.snapshot();
    ASSERT_EQ (posted.size(), 1u);
    EXPECT_EQ (posted[0].dedupKey, "database.open-failed");
    EXPECT_EQ (posted[0].severity, UserNotifications::Severity::error);
    EXPECT_EQ (posted[0].title, "Stemvault can't open its library");
    EXPECT_TRUE (posted[0].body.endsWith (" If this keeps happening, please contact support."));
}

TEST_F (CoreDatabaseAgentTest, theDatabaseClosesOnlyAfterAPoolJobThatOutlivesTheWaitHasEnded)
{
    startAgent();
    ASSERT_TRUE (svtest::pumpMessagesUntil ([this] { return agent.isReady (context); }, 5000));

    // A job that ignores the request to stop and uses the database after the first wait.
    std::atomic<bool> running{false}, sawDatabase{false};
    // The job holds references to this test's locals, so it must end before the test does; the
    // stop below waits for it.
    context.sharedPool->addJob (
        [&]
        {
            running = true;
            juce::Thread::sleep (350);
            // Checks the pointer and then runs a query, so it proves that the database is still
            // usable about 350 ms into the job.
            sawDatabase = context.database != nullptr && context.database->getItemCount() >= 0;
        });
    // The job must be running before the stop, or the pool could drop it unstarted and the wait
    // would not be tested.
    while (! running)
        juce::Thread::yield();

    agent.stop (context);
    agent.started = false;

    EXPECT_TRUE (sawDatabase);
    EXPECT_EQ (context.database, nullptr);
    EXPECT_EQ (countLines ("CoreDatabaseAgent: shared pool jobs still running as the database closes"), 1);
    // How often this line appears depends on timing, so at least one is asked for, against exactly
    // one of the line above.
    EXPECT_GE (countLines ("CoreDatabaseAgent: shared pool jobs still running; the database stays open"), 1);
}
TEST_F (CoreDatabaseAgentTest, theLibraryItOpensFeedsTheSearchTagCacheUntilTheStepStops)
{
    UserLibrarySearchTagCache::deleteInstance();
    // The hook must be in place before the agent opens the library, since that is when the cache
    // is connected to the notifier.
    UserLibrarySearchTagCache::installInDatabaseHook(); // as the core installs it

    startAgent();
    ASSERT_NE (context.database, nullptr);
    ASSERT_TRUE (svtest::pumpMessagesUntil ([this] { return agent.isReady (context); }, 5000));
    auto* cache = UserLibrarySearchTagCache::getInstanceWithoutCreating();
    ASSERT_NE (cache, nullptr);
    EXPECT_TRUE (context.cloudItemNotifier->globalListeners.contains (cache));

    // An item change drops the cached rows, so the next preload reads them again.
    const juce::Uuid tag;
    cache->store (tag, {1, 2}, cache->getGeneration());
    {
        // The braces end the transaction before the wait below, so the insert is finished when the
        // messages are pumped.
        SqlScopedTransaction transaction (context.database->getDatabase());
        context.database->insertItem ("new.wav", 0, LocalSampleDatabase::rootDirUuid, juce::Uuid(), false, 0);
    }
    EXPECT_TRUE (svtest::pumpMessagesUntil ([cache] { return cache->getNumEntries() == 0; }, 5000));

    agent.stop (context);
    agent.started = false;
    // The notifier is still there after the stop, but the cache must no longer listen to it.
    EXPECT_FALSE (context.cloudItemNotifier->globalListeners.contains (cache));

    // The hook goes before the cache it leads to, so a library opened by a later test doesn't
    // reach a deleted cache.
    UserLibrarySearchTagCacheHook::install (nullptr);
    UserLibrarySearchTagCache::deleteInstance();
}
} // namespace
