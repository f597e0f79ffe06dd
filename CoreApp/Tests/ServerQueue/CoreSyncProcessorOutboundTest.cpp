// The sync thread's outbound queue over real HTTP, against the development cloud.
#include "ServerQueue/CoreSyncProcessor.h"

#include "SyncProcessorTestWorld.h"

#include <gtest/gtest.h>

using namespace svtest;

namespace
{
// Feeds hand-written queue rows to the processor and reads the result from the development cloud's
// account state, its recorded requests and the core log. gtest builds a new fixture per test, so
// the random uuids differ each time.
class CoreSyncProcessorOutboundTest : public SyncProcessorTestWorld
{
protected:
    /** Starts the thread and waits until both levels are empty and it sleeps. */
    void drainOnce()
    {
        // Waits shorter than this run out by themselves, so a back-off does not stop the drain,
        // while the 900000 ms idle wait is held and shows as clock.holding.
        clock.holdWaitsFromMs = 600000;
        processor->start();
        // Empty levels alone would not do, as the thread may still be busy after the last row. The
        // held wait shows that its cycle is over.
        ASSERT_TRUE (eventually ([&] { return rowsAt (2) == 0 && rowsAt (8) == 0 && clock.holding; }));
    }

    std::optional<devcloud::DevCloudAccountState::Tag> tagOnServer (const juce::String& uuid)
    {
        // Both sides are parsed before they are compared, so dashes and letter case in the
        // server's spelling make no difference.
        for (const auto& tag : server.getAccountState().getTags())
            if (juce::Uuid (tag.uuid) == juce::Uuid (uuid))
                return tag;
        return std::nullopt;
    }

    const juce::String tagA = juce::Uuid().toDashedString(), tagB = juce::Uuid().toDashedString();
    const juce::String folderF = juce::Uuid().toDashedString(), folderG = juce::Uuid().toDashedString();
    const juce::String collection = juce::Uuid().toDashedString();
};
} // namespace

// The rows share a few uuids and depend on their order: tag A is created before it is renamed, and
// folder F before it becomes the parent of folder G.
TEST_F (CoreSyncProcessorOutboundTest, everyKnownActionReachesTheServerWithItsConversions)
{
    makeProcessor();
    std::atomic<int> refetches{0};
    processor->setOnTagTreeRefetch ([&] { ++refetches; });
    const auto storage = juce::String (server.getFixture().libraryRootUuid).toLowerCase();

    struct Row
    {
        int type;
        juce::String xml;
    };
    // The colour 33488896 is 0x1FF0000, that is 0xFF0000 with one more bit above the low 24;
    // 16711680 is 0xFF0000 itself.
    const std::vector<Row> rows{
        {2, "<n uuid='" + tagA + "' name='Kick' parentId='' colour='16711680'/>"},
        {3, "<n uuid='" + tagA + "' name='Kicks' parentId='' colour='33488896'/>"},
        {2, "<n uuid='" + tagB + "' name='Gone' colour='255'/>"},
        {4, "<n uuid='" + tagB + "'/>"},
        {6, "<n type='6' directory='1' fileName='F' localFile='' uuid='" + folderF + "' parentUuid='" + storage +
                "' sha256=''><attr><attrib key='pinned' value='1'/></attr><tags/></n>"},
        {6, "<n type='6' directory='1' fileName='G' localFile='' uuid='" + folderG + "' parentUuid='" + folderF +
                "' sha256=''><attr/><tags/></n>"},
        {1, "<n itemUuid='" + folderF + "' tagUuid='" + tagA + "'/>"},
        {5, "<n itemUuid='" + folderF + "' tagUuid='" + tagA + "'/>"},
        {12, "<n tagUuid='" + tagA + "' setTagFlag='true'><i uuid='" + folderF + "'/><i uuid=''/><i uuid='" + folderG +
                 "'/></n>"},
        {8, "<n itemUuid='" + folderF + "' key='pinned' value='0'/>"},
        {7, "<n type='7' fileName='G2' uuid='" + folderG + "' parentUuid='" + storage + "'/>"},
        {14, "<n id='' uuid='" + collection +
                 "' name='Coll' order='2' description='d' shared='5' "
                 "userFavouritesList='1'/>"},
        {15, "<n id='" + collection +
                 "' name='Coll2' versionNumber='1' description='d2' order='0' shared='2' "
                 "deleted='0' tags='a,,b' keywords='' imageFile='/etc/passwd' userImage='0'/>"},
        {17, "<n collectionUuid='" + collection + "' adding='1'><uuids><u uuid='" + folderF + "'/></uuids></n>"},
        {18, "<n uuid='" + collection + "'/>"},
        {19, "<n uuid='" + collection + "'/>"},
        {9, "<n uuid='" + folderG + "'/>"},
        {16, "<n uuid='" + collection + "'/>"},
        {10, "<n/>"},
        {11, "<n/>"},
        {13, "<n/>"},
        {0, "<n/>"},
        {25, "<n/>"},
        {3, "this is not xml"},
    };
    for (const auto& row : rows)
        insertRow (row.type, row.xml, 2);

    drainOnce();

    const auto a = tagOnServer (tagA);
    ASSERT_TRUE (a.has_value());
    EXPECT_EQ (a->name, "Kicks");
    EXPECT_EQ (a->colour, "ff0000") << "only the low 24 bits count";
    EXPECT_FALSE (tagOnServer (tagB).has_value());
    // The last request to this path is the creation of tag B, whose colour 255 goes out as ff,
    // without leading zeros.
    EXPECT_EQ (requestsTo ("/api/tags.xml").back().parameter ("tag[colour]"), "ff");

    devcloud::DevCloudAccountState::Item f, g;
    ASSERT_TRUE (server.getAccountState().findItem (folderF.toStdString(), f));
    EXPECT_EQ (f.attributes["pinned"], "0");
    EXPECT_EQ (f.tagUuids.size(), 1u);
    EXPECT_FALSE (server.getAccountState().findItem (folderG.toStdString(), g)) << "moved, then removed";
    const auto bulk = requestsTo ("/api/tags/" + tagA.toStdString() + "/mass_add.xml");
    ASSERT_EQ (bulk.size(), 1u);
    // In the row the empty uuid stands between two filled ones, so if sent it would be an empty
    // value followed by another parameter, which is the text searched for.
    EXPECT_EQ (bulk[0].query.find ("uuids%5D%5B%5D=&"), std::string::npos) << "the empty uuid is skipped";

    devcloud::DevCloudAccountState::Collection c;
    ASSERT_TRUE (server.getAccountState().findCollection (collection.toStdString(), c));
    EXPECT_EQ (c.name, "Coll2");
    // The row of type 15 carries shared='2', which becomes curated; the creating row's shared='5'
    // went out as private, as checked below.
    EXPECT_EQ (c.acl, "curated");
    // Splitting a,,b keeps the empty middle entry, while an empty keywords attribute gives an
    // empty list and not a list with one empty entry.
    EXPECT_EQ (c.tagUuids, (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE (c.keywords.empty());
    EXPECT_TRUE (c.image.empty()) << "a row never uploads a file that is not a picture";
    EXPECT_EQ (c.itemUuids.size(), 1u);
    EXPECT_NE (c.deletedAt, 0);
    const auto created = requestsTo ("/api/collections");
    ASSERT_EQ (created.size(), 1u);
    EXPECT_EQ (created[0].parameter ("collection[acl]"), "private");
    EXPECT_EQ (created[0].parameter ("collection[uuid]"), collection.toStdString()) << "id falls back to uuid";

    const auto lines = coreLog.takeLines();
    // The skipped, unknown and unreadable rows have left the queue too, since drainOnce waits for
    // an empty level 2: each costs one log line and blocks nothing behind it.
    for (auto type : {10, 11, 13})
        EXPECT_EQ (
            linesContaining (lines, "CoreSyncProcessor: skipping download/claim action type " + juce::String (type))
                .size(),
            1);
    for (auto type : {0, 25})
        EXPECT_EQ (linesContaining (lines, "CoreSyncProcessor: unknown action type " + juce::String (type)).size(), 1);
    EXPECT_EQ (linesContaining (lines, "CoreSyncProcessor: failed to parse XML for action type 3").size(), 1);
    EXPECT_EQ (refetches.load(), 1);
}

TEST_F (CoreSyncProcessorOutboundTest, aServerErrorBacksOffAndOnlyAWakeLetsTheLowerLevelGo)
{
    makeProcessor();
    server.setScriptedAnswer (devcloud::Port::api, "/api/tags.xml", answer (500, "<error/>"));
    insertRow (2, "<n uuid='" + tagA + "' name='Kick' colour='1'/>", 2);
    insertRow (4, "<n uuid='" + tagB + "'/>", 8);

    // Nobody wakes the thread: the back-off runs out and the drain ends before level 8.
    std::atomic<int> level8AtFirstPass{-1};
    std::atomic<int> retryAtFirstPass{-1};
    // The values are taken inside the first library pass because the thread runs on; -1 means not
    // yet taken, so later passes leave them alone.
    passes->onLibraryPass = [&]
    {
        if (level8AtFirstPass < 0)
        {
            level8AtFirstPass = rowsAt (8);
            retryAtFirstPass = processor->getRetryCount();
        }
    };
    // The back-off of about 300000 ms is below this and runs out; the idle wait of 900000 ms is
    // above it and is held.
    clock.holdWaitsFromMs = 600000;
    processor->start();
    ASSERT_TRUE (eventually ([&] { return passes->libraryPasses >= 1; }));
    EXPECT_EQ (level8AtFirstPass.load(), 1);
    EXPECT_EQ (retryAtFirstPass.load(), 1);
    const auto firstWait = clock.getWaits().front();
    EXPECT_GE (firstWait, 295000);
    EXPECT_LE (firstWait, 304500);

    // A queue insert during the back-off ends it: the multiplier grows and level 8 is worked.
    clock.holdWaitsFromMs = 200000;
    // Ends the held idle wait. The row at level 2 then fails again, and with the threshold now at
    // 200000 the new back-off is held.
    processor->triggerSync();
    ASSERT_TRUE (eventually (
        [&]
        {
            // The idle wait is above the threshold too, so holding alone could still mean that
            // one; the length of the last wait tells them apart.
            const auto waits = clock.getWaits();
            return clock.holding && waits.back() >= 295000 && waits.back() <= 304500;
        }));
    coreLog.takeLines();
    insertRow (4, "<n uuid='" + tagB + "'/>", 8);
    processor->wakeUp();
    ASSERT_TRUE (eventually ([&] { return rowsAt (8) == 0; }));
    EXPECT_EQ (logLinesWith ("CoreSyncProcessor: back-off cut short, retry multiplier now 2").size(), 1);
    EXPECT_EQ (rowsAt (2), 1);
}

TEST_F (CoreSyncProcessorOutboundTest, anExpiredSignInOrATimeOutKeepsTheChangeAndAsksForTheAccount)
{
    ASSERT_EQ (api->ensureAuthenticated(), CoreOAuthToken::success);
    devcloud::ScriptedAnswer normal;
    // Hands the request to the development cloud's own handling, which takes a scripted refusal
    // away again.
    normal.passThrough = true;
    for (int status : {401, 408})
    {
        SCOPED_TRACE (status);
        server.setScriptedAnswer (devcloud::Port::api, "/api/tags.xml", answer (status, "<error/>"));
        // For 401 the renewal is refused too.
        server.setScriptedAnswer (devcloud::Port::web, "/oauth/token", status == 401 ? answer (401, "{}") : normal);
        makeProcessor();
        // The counter runs on across both rounds, so only the difference counts.
        const int loadsBefore = accountInfo.loads;
        insertRow (2, "<n uuid='" + tagA + "' name='Kick' colour='1'/>", 2);
        clock.holdWaitsFromMs = 250000;
        processor->start();
        ASSERT_TRUE (eventually ([&] { return clock.holding.load(); }));
        EXPECT_EQ (rowsAt (2), 1) << "the change waits for a later try";
        EXPECT_GE (clock.getWaits().front(), 295000) << "as long as for a busy server";
        EXPECT_EQ (accountInfo.loads - loadsBefore, status == 401 ? 1 : 0);
        writer.reset();
        processor.reset();
        // The kept row would otherwise be counted in the next round, where rowsAt (2) must be 1
        // again.
        QueueFileConnection (queueFile).exec ("DELETE FROM priorityqueue");
        server.setScriptedAnswer (devcloud::Port::web, "/oauth/token", normal);
        // Comes after the token path is restored, as the scripted refusal would fail this sign-in
        // too. The 408 round needs a working token again.
        ASSERT_EQ (api->authenticate(), CoreOAuthToken::success);
    }
}
