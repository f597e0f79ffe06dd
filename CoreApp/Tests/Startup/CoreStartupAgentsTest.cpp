#include "Startup/CoreStartupAgents.h"

#include "3rdPartyApi/LocalApi.h"
#include "Network/RawHttpClient.h"

#include "CloudStorage/CloudStorage.h"
#include "Databases/ArchiveDatabase.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Products/ProductInformationDatabase.h"
#include "Fakes/FakeAccountInfo.h"
#include "Fakes/FakeCoreApi.h"
#include "Files/SvFileLocations.h"
#include "ServerApi/CoreCloudItemDownloader.h"
#include "ImageHandling/ProductImageFileLookup.h"
#include "Settings/SvOptions.h"
#include "Startup/CoreContext.h"
#include "Startup/CoreStartupManager.h"
#include "Support/SharedTestEnvironment.h"
#include "SvOptionKeys.h"
#include "SvTestHelpers.h"
#include "Tags/CommonTag.h"
#include "Tags/TagManager.h"
#include "UserNotifications/CoreUserNotifications.h"
#include "Waveforms/WaveformPreviewCacheController.h"
#include "Waveforms/WaveformPreviewQueue.h"
#include "notification_bus/NotificationBusServer.h"

#include <gtest/gtest.h>

namespace
{
/** The core's ten steps run by the real manager over fake outside services. */
class CoreStartupAgentsTest : public ::testing::Test
{
protected:
    CoreStartupAgentsTest()
    {
        Sv::getAppOptions().setOption (Sv::optionUsername, "alice");
        Sv::getAppOptions().setOption (Sv::optionDebugLogging, true);
        environment.startLogging();
        context.api = &api;
        context.accountInfo = &accountInfo;
        context.busServer = &bus;
        context.userNotifications = &notifications;
        context.originId = juce::Uuid().toDashedString();
        manager.onStateChanged = [this] { states.add (manager.getState()); };
    }

    ~CoreStartupAgentsTest() override { manager.stop(); }

    /** Steps the manager until it settles or the limit is reached; gives the tag manager a tag
        once it exists, as a download would. Returns the number of ticks taken. */
    int runTicks (int limit)
    {
        int ticks = 0;
        while (ticks < limit && ! manager.isSettled())
        {
            manager.step();
            ++ticks;
            if (context.tagManager != nullptr && ! context.tagManager->isReady())
                context.tagManager->updateTag (
                    svsdk::SvTag (juce::Uuid(), CommonTag::rootTagId, "Kick", juce::Colours::red, false));
            if (context.database != nullptr && ! context.database->isReady())
                svtest::pumpMessagesUntil ([this] { return context.database->isReady(); }, 5000);
        }
        return ticks;
    }

    /** The manager's own lines of the debug log, without their source prefix. */
    juce::StringArray managerLines()
    {
        environment.stopLogging();
        juce::StringArray lines, found;
        lines.addLines (Sv::getLogsLocation().getChildFile ("CoreDebug.log").loadFileAsString());
        for (auto& line : lines)
            if (line.contains ("CoreStartupManager: st"))
                found.add (line.fromFirstOccurrenceOf ("CoreStartupManager: ", false, false).trim());
        return found;
    }

    svtest::SharedTestEnvironment environment;
    FakeCoreApi api;
    FakeAccountInfo accountInfo;
    NotificationBusServer bus;
    CoreUserNotifications notifications{bus};
    CoreContext context;
    CoreStartupManager manager{
        context, CoreStartupManager::makeCoreAgents (
                     [] { return std::make_unique<LocalApi> (svtest::findFreePort(), svtest::findFreePort()); })};
    juce::Array<int> states;
};

TEST_F (CoreStartupAgentsTest, anEmptyUsernameStartsNothingWhileTheManagerKeepsTicking)
{
    Sv::getAppOptions().setOption (Sv::optionUsername, "");
    manager.start();
    EXPECT_EQ (runTicks (40), 40);
    EXPECT_EQ (manager.getState(), CoreStartupManager::running);
    EXPECT_EQ (context.database, nullptr);
    EXPECT_EQ (managerLines(), juce::StringArray ({"start"}));
}

TEST_F (CoreStartupAgentsTest, allTenStepsStartInTheirOrderOnePerTickAndStopInReverse)
{
    manager.start();
    const auto ticks = runTicks (200);
    ASSERT_TRUE (manager.isSettled());
    EXPECT_GE (ticks, 11);
    EXPECT_NE (context.tagManager, nullptr);
    EXPECT_NE (context.archive, nullptr);
    EXPECT_TRUE (Sv::getUserFileLocation ("archive.db").existsAsFile());
    EXPECT_EQ (states, juce::Array<int> ({CoreStartupManager::running, CoreStartupManager::settled}));
    EXPECT_TRUE (environment.readCoreLog().joinIntoString ("\n").contains ("CoreStartupManager: all agents ready"));

    manager.stop();
    EXPECT_EQ (context.database, nullptr);
    EXPECT_EQ (context.tagManager, nullptr);
    EXPECT_EQ (context.tagManagerBridge, nullptr);
    EXPECT_EQ (context.archive, nullptr);

    const juce::StringArray names{"database",
                                  "tag manager",
                                  "sync processor",
                                  "user content",
                                  "cloud item downloader",
                                  "preview agent",
                                  "waveform preview cache",
                                  "uc/cs engines",
                                  "pid reader",
                                  "3rd-party LocalAPI"};
    juce::StringArray expected{"start"};
    for (auto& name : names)
        expected.add ("starting " + name);
    expected.add ("stop");
    for (int i = names.size(); --i >= 0;)
        expected.add ("stopping " + names[i]);
    EXPECT_EQ (managerLines(), expected);
}

TEST_F (CoreStartupAgentsTest, thePidReaderOpensTheCatalogueOfTheServerSelectionAndClosesIt)
{
    Sv::getAppOptions().setOption (Sv::optionServerSelection, 3);
    manager.start();
    runTicks (200);
    ASSERT_TRUE (manager.isSettled());
    ASSERT_NE (context.productInfo, nullptr);
    EXPECT_EQ (context.productInfo->getDatabase().getPath(),
               Sv::getSvFilesLocation().getChildFile ("pid_local.db").getFullPathName());
    EXPECT_TRUE (context.productInfo->findAllProducts().empty());
    ASSERT_NE (context.productImages, nullptr);
    EXPECT_EQ (context.productImages->getProductImageFile (1), juce::File());
    EXPECT_TRUE (Sv::getSvFilesLocation().getChildFile ("image_cache").isDirectory());

    manager.stop();
    EXPECT_EQ (context.productImages, nullptr);
    EXPECT_EQ (context.productInfo, nullptr);
    environment.stopLogging();
    const auto debugLog = Sv::getLogsLocation().getChildFile ("CoreDebug.log").loadFileAsString();
    EXPECT_TRUE (debugLog.contains ("CorePidReaderAgent: product information database reader started"));
    EXPECT_TRUE (debugLog.contains ("CorePidReaderAgent: product image lookup started on "));
    EXPECT_TRUE (debugLog.contains ("CorePidReaderAgent: stopped"));
    // The sync processor's product sync, started two steps earlier, made the empty catalogue
    // file, so the reader finds it.
    EXPECT_TRUE (svtest::linesContaining (environment.readCoreLog(), "product info db error").isEmpty());
}

TEST_F (CoreStartupAgentsTest, theWaveformStepServesTheAccountsCacheFileUntilItStops)
{
    manager.start();
    runTicks (200);
    ASSERT_TRUE (manager.isSettled());
    const auto cache = std::atomic_load (&context.waveformCache);
    ASSERT_NE (cache, nullptr);
    EXPECT_EQ (cache->getDatabase().getPath(), Sv::getUserFileLocation ("waveformPreviewCache.db").getFullPathName());
    EXPECT_EQ (cache->getCacheSize(), 0);
    EXPECT_TRUE (cache->getQueue().isThreadRunning());

    manager.stop();
    EXPECT_EQ (context.waveformCache, nullptr);
    EXPECT_TRUE (cache->getQueue().isThreadRunning()) << "a holder keeps the cache alive";
    const auto log = environment.readCoreLog().joinIntoString ("\n");
    EXPECT_TRUE (log.contains ("CoreWaveformPreviewCacheAgent: started"));
    EXPECT_TRUE (log.contains ("CoreWaveformPreviewCacheAgent: stopped"));
}

TEST_F (CoreStartupAgentsTest, theItemDownloaderStepMakesTheDownloaderTheEnginesWaitFor)
{
    manager.start();
    runTicks (200);
    ASSERT_TRUE (manager.isSettled());
    ASSERT_NE (context.cloudItemDownloader, nullptr);

    // Everything else the engines need is there: only the downloader holds them back.
    auto downloader = std::move (context.cloudItemDownloader);
    CoreUserContentEnginesAgent engines;
    EXPECT_FALSE (engines.canStart (context));
    context.cloudItemDownloader = std::move (downloader);
    EXPECT_TRUE (engines.canStart (context));

    manager.stop();
    EXPECT_EQ (context.cloudItemDownloader, nullptr);
    const auto log = environment.readCoreLog().joinIntoString ("\n");
    EXPECT_TRUE (log.contains ("CoreCloudItemDownloaderAgent: started"));
    EXPECT_TRUE (log.contains ("CoreCloudItemDownloaderAgent: stopped"));
}

TEST_F (CoreStartupAgentsTest, thePreviewStepMakesTheLinkCacheThenTheAgentAndStopsThemInReverse)
{
    manager.start();
    runTicks (200);
    ASSERT_TRUE (manager.isSettled());
    ASSERT_NE (context.previewLinkCache, nullptr);
    ASSERT_NE (context.previewAgent, nullptr);
    EXPECT_TRUE (Sv::getSvFilesLocation().getChildFile ("preview_cache").isDirectory());

    manager.stop();
    EXPECT_EQ (context.previewAgent, nullptr);
    EXPECT_EQ (context.previewLinkCache, nullptr);
    environment.stopLogging();
    const auto debugLog = Sv::getLogsLocation().getChildFile ("CoreDebug.log").loadFileAsString();
    EXPECT_TRUE (debugLog.contains ("CorePreviewAgent: started"));
    EXPECT_LT (debugLog.indexOf ("CorePreviewAgent: stopped"), debugLog.indexOf ("CoreDatabaseAgent: database closed"));
    EXPECT_GE (debugLog.indexOf ("CorePreviewAgent: stopped"), 0);
}

TEST_F (CoreStartupAgentsTest, aLibraryThatCannotBeOpenedHoldsEveryLaterStep)
{
    ASSERT_TRUE (Sv::getUserFileLocation ("local.db", {}, true)
                     .replaceWithText (juce::String::repeatedString ("not a database ", 400)));
    manager.start();
    EXPECT_EQ (runTicks (40), 40);
    EXPECT_EQ (manager.getBusyMessage(), "Waiting for database migration...");
    EXPECT_EQ (notifications.snapshot().size(), 1u);
    EXPECT_EQ (managerLines(), juce::StringArray ({"start", "starting database"}));
}
} // namespace

TEST_F (CoreStartupAgentsTest, theEnginesStepPublishesTheCloudStorageEngineUntilItStops)
{
    EXPECT_EQ (std::atomic_load (&context.cloudStorage), nullptr);
    manager.start();
    runTicks (200);
    ASSERT_TRUE (manager.isSettled());
    const auto cloudStorage = std::atomic_load (&context.cloudStorage);
    ASSERT_NE (cloudStorage, nullptr);
    EXPECT_TRUE (cloudStorage->isIdle());

    manager.stop();
    EXPECT_EQ (std::atomic_load (&context.cloudStorage), nullptr);
}
