// The plug-in API's account, library-state, product and purchase routes of the real core
// started by scripts/run-core, against the development cloud beside it: a plug-in reads the
// account and the store, buys a product with points and opens the web shop.
#include "3rdPartyApi/PluginClientTable.h"

#include "Settings/SvOptions.h"
#include "SharedTestEnvironment.h"
#include "SvOptionKeys.h"
#include "SvTestHelpers.h"
#include "Support/RunCorePluginClient.h"
#include "Support/RunCoreScript.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace svtest;

namespace
{
std::vector<int> productIdsOf (const nlohmann::json& list)
{
    std::vector<int> ids;
    // An answer that is not an array gives an empty list, and an entry without a productId counts
    // as -1, so it shows up in a comparison instead of vanishing.
    if (list.is_array())
        for (const auto& product : list)
            ids.push_back (product.value ("productId", -1));
    std::sort (ids.begin(), ids.end());
    return ids;
}

/** The names of the library's items, read from the core's database file as another reader. */
std::set<std::string> libraryNames (const juce::File& database)
{
    std::set<std::string> names;
    sqlite3* connection = nullptr;
    if (sqlite3_open_v2 (database.getFullPathName().toRawUTF8(), &connection, SQLITE_OPEN_READONLY, nullptr)
        == SQLITE_OK)
    {
        // The running core may hold a lock on the same file; this retries for up to 5 s before a
        // query gives up as busy.
        sqlite3_busy_timeout (connection, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2 (connection, "select name from clouditems", -1, &statement, nullptr) == SQLITE_OK)
            while (sqlite3_step (statement) == SQLITE_ROW)
                names.insert (reinterpret_cast<const char*> (sqlite3_column_text (statement, 0)));
        // Finalized before the close, because sqlite3_close refuses a connection that still has a
        // statement. After a failed prepare the pointer is null, which finalize accepts.
        sqlite3_finalize (statement);
    }
    // Outside the success branch because a failed open can still hand back a connection that must
    // be released.
    sqlite3_close (connection);
    return names;
}

/** Every log file the run wrote, joined. */
juce::String allLogs (const juce::File& folder)
{
    juce::String text;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*.log"))
        text << file.loadFileAsString();
    return text;
}
} // namespace

TEST (PluginStoreRoutesRunCoreTest, aPluginReadsTheAccountAndTheStoreAndBuysAProductWithPoints)
{
    SharedTestEnvironment environment;
    PluginApiHarness::writeSecretFile (PluginClientTable::getDefaultFile(), PluginApiHarness::testSecretTable());
    // Debug logging, so that the plug-in API's log holds the purchase's line.
    Sv::getAppOptions().setOption (Sv::optionDebugLogging, true);
    Sv::shutdownAppOptions();

    // A recording browser launcher first on PATH.
    const auto bin = environment.getTemporaryFolder().getChildFile ("bin");
    const auto calls = environment.getTemporaryFolder().getChildFile ("xdg-open.calls");
    ASSERT_TRUE (bin.createDirectory());
    ASSERT_TRUE (bin.getChildFile ("xdg-open")
                     .replaceWithText ("#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + calls.getFullPathName()
                                           + "'\n",
                                       false, false, "\n"));
    ASSERT_TRUE (bin.getChildFile ("xdg-open").setExecutePermission (true));
    // The rest of PATH stays behind the new folder, so the script still finds its other tools.
    const auto path = "PATH=" + bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", {});

    ChildProcessRunner script (runCoreCommand (environment, {path}));
    ASSERT_TRUE (script.isStarted());
    const auto endpoints = waitForEndpoints (environment, 60000);
    ASSERT_TRUE (endpoints.valid) << script.getLines().joinIntoString ("\n");
    // Covers the early returns of the ASSERT lines below, which would otherwise skip the stop at
    // the end of the test.
    RunCoreStopper stopper{script, endpoints.processId};
    const auto logs = environment.getFilesFolder().getChildFile ("logs");
    const auto coreLogs = logs.getChildFile ("core");
    const auto apiErrors = [&] { return coreLogs.getChildFile ("LocalApiError.log").loadFileAsString(); };

    RunCorePluginClient plugin;
    ASSERT_TRUE (waitUntil ([&] { return plugin.handshake(); }, 60000)) << script.getLines().joinIntoString ("\n");
    // A handshake alone does not prove that this core answered, as another process could be
    // listening on the port; the bind error in the log tells them apart.
    ASSERT_FALSE (apiErrors().contains ("cannot bind to 127.0.0.1:45757")) << "another process holds the port\n"
                                                                           << apiErrors();

    // The account as the cloud tells it, once fetched.
    const nlohmann::json account{{"pointsLeft", 1200}, {"userEmail", "dev@stemvault.test"}};
    // Compares the whole object, so an extra or missing field fails too. The 1200 points are the
    // starting balance for the check after the purchase.
    ASSERT_TRUE (waitUntil ([&] { return plugin.json ("/api/v1/userinfo") == account; }, 30000))
        << plugin.route ("/api/v1/userinfo").body;

    // Once the first sync has run, the library and the store's catalogue are there.
    const auto synced = [&] { return plugin.json ("/api/v1/dbinfo").value ("completedFirstSync", false); };
    ASSERT_TRUE (waitUntil (synced, 90000)) << plugin.route ("/api/v1/dbinfo").body;
    ASSERT_TRUE (waitUntil ([&] { return plugin.json ("/api/v1/products").size() >= 5; }, 30000))
        << plugin.route ("/api/v1/products").body;
    const auto dbInfo = plugin.json ("/api/v1/dbinfo");
    EXPECT_GT (dbInfo["dbVersion"].get<juce::int64>(), 0) << dbInfo.dump();
    EXPECT_GT (dbInfo["latestInboundSyncTimestamp"].get<juce::int64>(), 0) << dbInfo.dump();

    auto info = plugin.json ("/api/v1/product/104/info");
    EXPECT_EQ (info["productName"], "Dev Synth Loops") << info.dump();
    EXPECT_EQ (info["demoSongUrl"], "/cloud/demos/104.mp3");
    // A JSON string here, not a boolean as in the two flags below; the types must match for the
    // comparison to hold.
    EXPECT_EQ (info["free"], "false");
    EXPECT_EQ (info["priceNowForUser"], 800);
    EXPECT_EQ (info["recommendPointPurchase"], true);
    EXPECT_EQ (info["isPurchasedAlready"], false);
    EXPECT_EQ (plugin.json ("/api/v1/product/101/info")["free"], "true");
    EXPECT_EQ (productIdsOf (plugin.json ("/api/v1/products?contentType=One%20Shots")), std::vector<int>{104});
    const auto ownedBefore = productIdsOf (plugin.json ("/api/v1/products/owned"));
    for (const int held : {101, 102})
        EXPECT_EQ (std::count (ownedBefore.begin(), ownedBefore.end(), held), 1) << held;
    // Without this, finding 104 among the owned products later would not show that the purchase
    // put it there.
    EXPECT_EQ (std::count (ownedBefore.begin(), ownedBefore.end(), 104), 0);

    // The purchase: the order's items are in the library when the answer comes.
    const auto bought = plugin.route ("/api/v1/product/104/purchase");
    EXPECT_EQ (bought.status, 200);
    EXPECT_EQ (bought.body, "Purchase completed\r\n");
    for (const char* uuid : {"0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8f41", "0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8f42"})
        EXPECT_EQ (plugin.route (juce::String ("/api/v1/item/") + uuid + "/info").status, 200) << uuid;
    const auto databases = environment.getFilesFolder().findChildFiles (juce::File::findFiles, true, "local.db");
    // With a second local.db, the first one found might not be the account's library.
    ASSERT_EQ (databases.size(), 1);
    const auto names = libraryNames (databases[0]);
    // A set counts each name as 0 or 1, so a sum of 2 means both are present.
    EXPECT_EQ (names.count ("Synth Loop A 120.wav") + names.count ("Synth Stab B.wav"), 2u);
    const auto ownedAfter = productIdsOf (plugin.json ("/api/v1/products/owned"));
    EXPECT_EQ (std::count (ownedAfter.begin(), ownedAfter.end(), 104), 1);
    // 1200 points less the price of 800 leaves 400. Polled because the new balance may arrive
    // after the purchase's answer.
    EXPECT_TRUE (waitUntil ([&] { return plugin.json ("/api/v1/userinfo")["pointsLeft"] == 400; }, 30000))
        << plugin.route ("/api/v1/userinfo").body;
    EXPECT_EQ (plugin.json ("/api/v1/product/104/info")["isPurchasedAlready"], true);
    // The line of the order's download; the library sync may have brought the items first.
    const auto apiLog = [&] { return coreLogs.getChildFile ("LocalAPI.log").loadFileAsString(); };
    EXPECT_TRUE (waitUntil (
        [&]
        {
            // Cuts the log to the rest of the line after the marker, so an order id on a later
            // line cannot match. Until the marker is written the text is empty and the wait goes
            // on.
            const auto line = apiLog().fromFirstOccurrenceOf ("Total Changes from Sv::downloadPagesAndInsertIntoDatabase: ",
                                                              false, false);
            return line.upToFirstOccurrenceOf ("\n", false, false).contains (" for orderId: 1000");
        },
        5000))
        << apiLog().getLastCharacters (2000);

    // Buying with money opens the web shop's page in the browser, signed for the account.
    const auto opened = plugin.route ("/api/v1/product/104/purchaseWithCash");
    EXPECT_EQ (opened.status, 200);
    EXPECT_EQ (opened.body, "Purchase URL opened\r\n");
    // The launcher's line ends in a newline, so waiting for it avoids reading a missing or
    // half-written call.
    ASSERT_TRUE (waitUntil ([&] { return calls.loadFileAsString().endsWith ("\n"); }, 5000));
    const auto call = calls.loadFileAsString().trim();
    EXPECT_TRUE (call.startsWith ("1|http://127.0.0.1:")) << call;
    EXPECT_TRUE (call.contains ("/cloud/shop/product/104?") && call.contains ("username=")) << call;
    const auto token = call.fromFirstOccurrenceOf ("token=", false, false).upToFirstOccurrenceOf ("&", false, false);
    // An empty token would be found in any text and make the log check at the end meaningless.
    ASSERT_TRUE (token.isNotEmpty()) << call;

    // Cleared first, because the test now stops the core itself and the id may be reused once the
    // process has gone.
    stopper.processId = 0;
    ASSERT_EQ (::kill (endpoints.processId, SIGTERM), 0);
    // Waiting for the exit also lets the shutdown's own log lines be written before the search
    // below.
    EXPECT_EQ (script.waitForExit (20000), 0) << script.getLines().joinIntoString ("\n");
    EXPECT_FALSE (allLogs (logs).contains (token)) << "the shop address carries the access token";
}
