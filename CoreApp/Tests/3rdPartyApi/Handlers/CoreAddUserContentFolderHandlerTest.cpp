// The plug-in route that adds a sample folder as a user-content root, on a real library and
// the real user-content engine, whose queue shows every hand-over.
#include "3rdPartyApi/Handlers/CoreAddUserContentFolderHandler.h"

#include "Databases/ArchiveDatabase.h"
#include "Support/PluginApiHarness.h"
#include "Tags/OfflineTagManagerApi.h"
#include "Tags/TagManager.h"
#include "UserContent/UserContent.h"
#include "UserContent/UserContentWorld.h"
#include "UserNotifications/CoreUserNotifications.h"
#include "notification_bus/NotificationBusServer.h"

#include <gtest/gtest.h>

using namespace svtest;

namespace
{
struct SilentUiEvents final : public UserContentUiEvents
{
    void publishMissingUserContentWarning (const juce::String&, const juce::String&) override {}
    void onStorageOverQuota (const juce::String&) override {}
    void onScannerStatusChanged (user_content::Status, const user_content::UiStats&, const juce::File&) override {}
    void onAnalysisStalled (const juce::String&, const juce::String&) override {}
};

class CoreAddUserContentFolderHandlerTest : public ::testing::Test
{
protected:
    CoreAddUserContentFolderHandlerTest()
    {
        world.settings().setOption (Sv::optionEnableScanOnStartup, false);
        harness.addRouteTable();
        token = harness.handshake();
        useServices (true);
    }

    ~CoreAddUserContentFolderHandlerTest() override
    {
        useServices (false);
        harness.destroyServer();
        engine.reset();
    }

    void useServices (bool on)
    {
        std::atomic_store (&harness.context.userContentEngine, on ? engine : nullptr);
        std::atomic_store (&harness.context.database, on ? library : nullptr);
        harness.context.userNotifications = on ? &notifications : nullptr;
    }

    HttpReply add (const juce::String& path, const juce::String& extra = {})
    {
        return harness.get ("/api/v1/places/addusercontent?path=" + juce::URL::addEscapeChars (path, true) + extra +
                            "&auth=" + token);
    }

    /** The folders handed to the engine's queue since the last call. */
    std::vector<juce::File> takeHandOvers()
    {
        std::vector<juce::File> folders;
        while (auto instruction = engine->getQueue().getNextIndexInstruction())
            folders.push_back (instruction->folder);
        return folders;
    }

    void expectAnswer (const juce::String& path, int status, const juce::String& message, const juce::String& extra = {})
    {
        const auto reply = add (path, extra);
        EXPECT_EQ (reply.status, status) << path;
        EXPECT_EQ (reply.body, message + "\r\n") << path;
    }

    UserContentWorld world;
    ArchiveDatabase archive{world.temp.getChildFile ("archive.db")};
    SilentUiEvents events;
    std::shared_ptr<UserContent> engine =
        std::make_shared<UserContent> (*world.database, archive, world.settings(), events, nullptr);
    std::shared_ptr<LocalSampleDatabase> library{world.database.get(), [] (LocalSampleDatabase*) {}};
    NotificationBusServer bus;
    CoreUserNotifications notifications{bus};
    PluginApiHarness harness;
    juce::String token;
};

TEST_F (CoreAddUserContentFolderHandlerTest, theLibraryFolderItsInsideAndItsParentsAreRefusedHoweverNamed)
{
    const auto libraryFolder = world.temp.getChildFile ("Library");
    libraryFolder.getChildFile ("Packs/Kit").createDirectory();
    world.tree.folder ("Mine");
    const auto link = world.temp.getChildFile ("LinkToPacks");
    ASSERT_TRUE (libraryFolder.getChildFile ("Packs").createSymbolicLink (link, true));

    const juce::String refused[] = {
        libraryFolder.getFullPathName(),
        libraryFolder.getFullPathName() + "/Packs/Kit",
        world.temp.getFolder().getFullPathName(),
        world.tree["Mine"].getFullPathName() + "/../../Library/Packs",
        libraryFolder.getFullPathName() + "/./Packs/../Packs",
        link.getFullPathName(),
        link.getFullPathName() + "/Kit",
    };
    for (const auto& path : refused)
        expectAnswer (path, 400, "Cannot add the Stemvault sample folder as user content");
    EXPECT_TRUE (takeHandOvers().empty());
    EXPECT_TRUE (notifications.snapshot().empty());

    // Without a library folder only the roots count.
    world.settings().setOption (Sv::optionLibraryFolderLocation, juce::String());
    expectAnswer (libraryFolder.getFullPathName() + "/Packs/Kit", 202, "Folder being added as user content.");
    EXPECT_EQ (takeHandOvers(), std::vector<juce::File>{libraryFolder.getChildFile ("Packs/Kit")});
}

TEST_F (CoreAddUserContentFolderHandlerTest, foldersOverlappingARootGetTheirAnswers)
{
    world.tree.audio ("Root/Drums/kick.wav");
    world.tree.folder ("Outer");
    const auto root = world.tree["Root"];
    ASSERT_FALSE (world.scanNewRoot (root).isNull());
    const auto outer = world.temp.getChildFile ("Samples");
    const auto link = world.temp.getChildFile ("RootLink");
    ASSERT_TRUE (root.createSymbolicLink (link, true));

    expectAnswer (root.getFullPathName(), 200, "Folder already added");
    expectAnswer (link.getFullPathName(), 200, "Folder already added");
    expectAnswer (root.getFullPathName() + "/Drums", 200, "Folder already added as a subfolder of another root");
    expectAnswer (link.getFullPathName() + "/Drums/..", 200, "Folder already added");
    expectAnswer (outer.getFullPathName(), 409, "Folder is a parent of another user root");
    expectAnswer (root.getFullPathName() + "/Drums/../..", 409, "Folder is a parent of another user root");

    // A root whose folder is gone (an unplugged drive) still counts, as the library stores it.
    world.tree.audio ("Unplugged/Pack/hat.wav");
    ASSERT_FALSE (world.scanNewRoot (world.tree["Unplugged/Pack"]).isNull());
    ASSERT_TRUE (world.tree["Unplugged/Pack"].deleteRecursively());
    expectAnswer (world.tree["Unplugged"].getFullPathName(), 409, "Folder is a parent of another user root");
    EXPECT_TRUE (takeHandOvers().empty());
    EXPECT_TRUE (notifications.snapshot().empty());
}

TEST_F (CoreAddUserContentFolderHandlerTest, rescanningAnExistingRootPostsOneFullScan)
{
    world.tree.audio ("Root/kick.wav");
    const auto root = world.tree["Root"];
    ASSERT_FALSE (world.scanNewRoot (root).isNull());
    OfflineTagManagerApi api;
    svsdk::TagManager tags{api, juce::File(), nullptr};
    engine->startup (tags);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return engine->isStartupComplete(); }, 10000));
    takeHandOvers();

    for (const auto* rescan : {"&rescan=false", "&rescan=yes"})
        expectAnswer (root.getFullPathName(), 200, "Folder already added", rescan);
    expectAnswer (root.getFullPathName(), 200, "Folder already added, rescanning", "&rescan=TrUe");

    std::vector<user_content::IndexInstruction> scans;
    pumpMessagesUntil (
        [&]
        {
            while (auto instruction = engine->getQueue().getNextIndexInstruction())
                scans.push_back (*instruction);
            return ! scans.empty();
        },
        5000);
    ASSERT_EQ (scans.size(), 1u);
    EXPECT_EQ (scans[0].folder, root);
    EXPECT_EQ (scans[0].optimisation, user_content::forceScan);
}

TEST_F (CoreAddUserContentFolderHandlerTest, badPathsGetTheirAnswersAndNothingIsHandedOver)
{
    const auto file = world.tree.audio ("kick.wav");
    const auto loop = world.temp.getChildFile ("loop");
    ASSERT_TRUE (loop.createSymbolicLink (loop, true));
    const char invalidUtf8[] = {'/', 't', 'm', 'p', '/', '\xff', '\xfe', 0};

    const struct
    {
        juce::String path;
        int status;
        juce::String message;
    } cases[] = {
        {"", 400, "Path is not a valid absolute path"},
        {"Samples/kick", 400, "Path is not a valid absolute path"},
        {"~/Samples", 400, "Path does not exist"},
        {world.temp.getChildFile ("missing").getFullPathName(), 400, "Path does not exist"},
        {loop.getFullPathName(), 400, "Path does not exist"},
        {loop.getFullPathName() + "/inside", 400, "Path does not exist"},
        {juce::String::fromUTF8 (invalidUtf8), 400, "Path does not exist"},
        {file.getFullPathName(), 400, "Path is not a directory"},
        {juce::String::repeatedString ("/a", 2500), 400, "Path does not exist"},
    };
    for (const auto& c : cases)
        expectAnswer (c.path, c.status, c.message);

    // A folder the engine could never watch is refused before anything is handed over.
    world.settings().setOption (Sv::optionLibraryFolderLocation, juce::String());
    for (const auto* path : {"/", "//", "/proc", "/proc/self/..", "/sys/kernel"})
        expectAnswer (path, 400, "Folder cannot be added as user content");
    EXPECT_TRUE (takeHandOvers().empty());
    EXPECT_TRUE (notifications.snapshot().empty());
}

TEST_F (CoreAddUserContentFolderHandlerTest, aNewRootIsHandedOverWithANotificationNamingThePlugIn)
{
    world.tree.audio ("New Kit/kick.wav");
    const auto folder = world.tree["New Kit"];
    for (int i = 0; i < 2; ++i)
        expectAnswer (folder.getFullPathName(), 202, "Folder being added as user content.");
    EXPECT_EQ (takeHandOvers(), std::vector<juce::File>{folder}) << "the queue drops a folder already pending";

    const auto entries = notifications.snapshot();
    ASSERT_EQ (entries.size(), 2u) << "every addition has its own entry";
    for (const auto& entry : entries)
    {
        EXPECT_EQ (entry.title, "Adding Stemvault Kitbox Content");
        EXPECT_EQ (entry.body, "Stemvault Kitbox has added a folder to your user content.");
        EXPECT_EQ (entry.source, "LocalAPI:addusercontent");
        EXPECT_EQ (entry.dedupKey, "");
        EXPECT_EQ (entry.type, UserNotifications::Type::simpleMessage);
        EXPECT_EQ (entry.severity, UserNotifications::Severity::info);
    }

    // Any method: the route reads only its parameters.
    const auto post = sendRawHttp (harness.port(), "POST /api/v1/places/addusercontent?path=" +
                                                       juce::URL::addEscapeChars (folder.getFullPathName(), true) +
                                                       "&auth=" + token + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ (post.status, 202) << post.raw;
}

TEST_F (CoreAddUserContentFolderHandlerTest, withoutAnyOfItsServicesTheRouteAnswers503)
{
    const auto folder = world.tree.folder ("Kit");
    for (int missing = 0; missing < 3; ++missing)
    {
        useServices (true);
        if (missing == 0)
            std::atomic_store (&harness.context.userContentEngine, std::shared_ptr<UserContent>());
        if (missing == 1)
            std::atomic_store (&harness.context.database, std::shared_ptr<LocalSampleDatabase>());
        if (missing == 2)
            harness.context.userNotifications = nullptr;
        expectAnswer (folder.getFullPathName(), 503, "UserContent engine, database or notifications not started yet");
    }
    EXPECT_TRUE (takeHandOvers().empty());
}
} // namespace
