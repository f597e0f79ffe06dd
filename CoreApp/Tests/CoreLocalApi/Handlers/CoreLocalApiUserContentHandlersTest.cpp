/*
 * Tests the routes that manage the user's own content folders: adding, replacing, removing and
 * rescanning roots, cancelling their indexing, adding items and queueing analysis. Most tests are
 * tables in which a request stands beside the status, the reply and the calls the engine should
 * record. Checks run in a fixed order, first method, then parameters, then whether the engine
 * exists, and only then the content of a JSON body. The engines are not running at first, so a
 * test that needs them calls startEngines itself.
 */
#include "Support/RouteCase.h"
#include "Support/TestLibrary.h"

#include <gtest/gtest.h>

using namespace svtest;

namespace
{
// Sent with status 503 whenever the request itself passes the first checks but the engine, or the
// online cache it needs, does not exist yet.
const juce::String unavailable ("User content engine not yet available in Core");
const juce::String base ("/api/v1/usercontent/");
} // namespace

// Starting the engines is left to each test and not done in a SetUp, because the parameter test
// depends on their absence.
class CoreLocalApiUserContentHandlersTest : public LibraryRoutesTest
{
protected:
    void startEngines()
    {
        // The library is opened before the engines start. With engines but no library,
        // markRootOffline still answers 503, as the end of the parameter test shows.
        api.services.openLibrary (library.database);
        api.services.startUserContentEngines();
    }
};

TEST_F (CoreLocalApiUserContentHandlersTest, parametersAreCheckedBeforeTheEngine)
{
    // With no engine running, the status tells how far a request got: 400 means a parameter check
    // stopped it, 503 that it passed them all. So "addItems" without a body gives 400, but "not
    // json" gives 503, since the text is parsed only once there is an engine. A roots list of
    // ",,," holds nothing but empty entries and counts as absent.
    for (const auto& c : {
             RouteCase{"GET", base + "status", {}, 503, unavailable},
             RouteCase{"POST", base + "status", {}, 405, "Method not allowed"},
             RouteCase{"GET", base + "addRoot?folder=/music", {}, 405, "Method not allowed"},
             RouteCase{"POST", base + "addRoot", {}, 400, "Missing 'folder' param"},
             RouteCase{"POST", base + "addRoot?folder=", {}, 400, "Missing 'folder' param"},
             RouteCase{"POST", base + "addRoot?folder=/music", {}, 503, unavailable},
             RouteCase{"POST", base + "asyncAddRoot", {}, 400, "Missing 'folder' param"},
             RouteCase{"POST", base + "replaceRootsWithParent?roots=" + first, {}, 400, "Missing 'folder' param"},
             RouteCase{
                 "POST", base + "replaceRootsWithParent?folder=/music&roots=,,,", {}, 400, "Missing 'roots' param"},
             RouteCase{"POST", base + "replaceRootsWithParent?folder=/music&roots=" + first, {}, 503, unavailable},
             RouteCase{"POST", base + "removeRoot", {}, 400, "Missing 'uuid' param"},
             RouteCase{"POST", base + "rescanRoot?level=2", {}, 400, "Missing 'uuid' param"},
             RouteCase{"POST", base + "cancelRootIndexing?deleteRoot=true", {}, 400, "Missing 'folder' param"},
             RouteCase{"POST", base + "addItems", {}, 400, "Missing JSON body"},
             RouteCase{"POST", base + "addItems", "not json", 503, unavailable},
             RouteCase{"POST", base + "prioritiseAnalysis", {}, 400, "Missing JSON body"},
             RouteCase{"POST", base + "prioritiseAnalysis", "{}", 503, unavailable},
             RouteCase{"POST", base + "wakeWorker", {}, 503, unavailable},
             RouteCase{"POST", base + "markRootOffline", {}, 400, "Missing 'uuid' param"},
             RouteCase{"POST", base + "markRootOffline?uuid=" + folder, {}, 503, unavailable},
         })
        expectRouteCase (api, c);

    // No library database yet, so no online cache to mark.
    api.services.startUserContentEngines();
    expectRouteCase (api, {"POST", base + "markRootOffline?uuid=" + folder, {}, 503, unavailable});
}

// The table ends with folders that are refused with 400 and no engine call. A relative path is
// turned down, as are the file-system root and anything on a virtual file system. /sys/kernel
// shows that this covers folders below the mount point too, and the cases are spread over addRoot,
// asyncAddRoot and replaceRootsWithParent because all three take a new root. The paths and
// file-system names are those of Linux.
TEST_F (CoreLocalApiUserContentHandlersTest, rootRoutesHandTheEngineWhatTheQuerySays)
{
    startEngines();
    // A fresh random id that belongs to no folder in the library; the engine is still called, but
    // with an invalid folder.
    const juce::String unknown = juce::Uuid().toDashedString();
    // The last field of a case lists the engine calls in their recorded form. Query values arrive
    // decoded, so a%20b becomes "a b", and an addRoot without "replaces" hands over null. The
    // roots list is split at commas and empty entries are dropped: a list with commas at both ends
    // and two in the middle still gives just the two ids, in order.
    for (const auto& c : {
             // Optional values fall back instead of failing. A rescan level that is absent or no
             // number, such as abc, becomes 0. Only the exact text "true" turns deleteRoot on:
             // TRUE in capitals counts as false, so an unclear request does not delete the root.
             RouteCase{"GET", base + "status"},
             RouteCase{"POST",
                       base + "addRoot?folder=/music/new",
                       {},
                       200,
                       okJson,
                       {"addNewUserContentRoot /music/new null"}},
             RouteCase{"POST",
                       base + "addRoot?folder=/music/new&replaces=" + folder,
                       {},
                       200,
                       okJson,
                       {"addNewUserContentRoot /music/new " + folder}},
             RouteCase{"POST",
                       base + "asyncAddRoot?folder=/music/a%20b",
                       {},
                       200,
                       okJson,
                       {"asyncAddNewUserContentRoot /music/a b"}},
             RouteCase{"POST",
                       base + "replaceRootsWithParent?folder=/music&roots=," + first + ",," + second + ",",
                       {},
                       200,
                       okJson,
                       {"replaceRootsWithParent /music " + first + "," + second}},
             RouteCase{"POST",
                       base + "rescanRoot?uuid=" + folder + "&level=2",
                       {},
                       200,
                       okJson,
                       {"rescanExistingFolder " + folder + " 2"}},
             RouteCase{"POST",
                       base + "rescanRoot?uuid=" + folder,
                       {},
                       200,
                       okJson,
                       {"rescanExistingFolder " + folder + " 0"}},
             RouteCase{"POST",
                       base + "rescanRoot?uuid=" + folder + "&level=abc",
                       {},
                       200,
                       okJson,
                       {"rescanExistingFolder " + folder + " 0"}},
             RouteCase{
                 "POST", base + "rescanRoot?uuid=" + unknown, {}, 200, okJson, {"rescanExistingFolder invalid 0"}},
             RouteCase{"POST",
                       base + "cancelRootIndexing?folder=/music&deleteRoot=TRUE",
                       {},
                       200,
                       okJson,
                       {"cancelUserContentRootIndexing /music false"}},
             RouteCase{"POST",
                       base + "cancelRootIndexing?folder=/music&deleteRoot=true",
                       {},
                       200,
                       okJson,
                       {"cancelUserContentRootIndexing /music true"}},
             RouteCase{"POST",
                       base + "cancelRootIndexing?folder=/music",
                       {},
                       200,
                       okJson,
                       {"cancelUserContentRootIndexing /music false"}},
             RouteCase{"POST",
                       base + "markRootOffline?uuid=" + folder,
                       {},
                       200,
                       okJson,
                       {"setOnlineStatus " + folder + " false"}},
             // A relative path would be resolved against the core's own working folder.
             RouteCase{"POST",
                       base + "addRoot?folder=music",
                       {},
                       400,
                       "Invalid 'folder' param: 'music' is not an absolute path"},
             // Folders that hold no user's files are refused before the engine is asked.
             RouteCase{"POST",
                       base + "addRoot?folder=/proc",
                       {},
                       400,
                       "Folder cannot be added as user content: it lies on the virtual file system proc"},
             RouteCase{"POST",
                       base + "asyncAddRoot?folder=/",
                       {},
                       400,
                       "Folder cannot be added as user content: it is the file-system root"},
             RouteCase{"POST",
                       base + "asyncAddRoot?folder=/dev",
                       {},
                       400,
                       "Folder cannot be added as user content: it lies on the virtual file system devtmpfs"},
             RouteCase{"POST",
                       base + "replaceRootsWithParent?folder=/sys/kernel&roots=" + first,
                       {},
                       400,
                       "Folder cannot be added as user content: it lies on the virtual file system sysfs"},
         })
        expectRouteCase (api, c);
}

TEST_F (CoreLocalApiUserContentHandlersTest, bodiesAreReadKeyByKeyAndABadOneQueuesNothing)
{
    // Bodies are parsed only after the engine is found, so without this call the cases would end
    // at 503.
    startEngines();
    // Three items that each leave something out. They are recorded as uuid, file name and folder
    // flag, so the first gives its id with an empty name and 0, the second null with the path and
    // 1, and the empty object null, an empty name and 0.
    const auto items = "{\"target\": \"" + folder + "\", \"items\": [{\"uuid\": \"" + first +
                       "\"}, {\"fileName\": \"/tmp/x y.wav\", \"isFolder\": true}, {}]}";
    // addItems is strict about types: a top-level array, a numeric target, an item that is a
    // string and a folder flag of 1 in place of true are all refused, and so are comments. An
    // "items" value that is an empty object is still accepted and adds nothing. prioritiseAnalysis
    // is looser: when "uuids" is absent or no array, or the body is an array, it answers ok and
    // queues nothing.
    for (const auto& c : {
             // Ids are queued one by one as they are read. In the list with a 5 in the middle, the
             // first id is already in the queue when the 5 fails, and the one after it is not
             // reached, so a 400 from prioritiseAnalysis can follow a partly queued list. Text
             // that does not parse fails before any id is read.
             RouteCase{"POST", base + "addItems", "[]", 400, "Invalid JSON body: ..."},
             RouteCase{"POST", base + "addItems", "{\"target\": 5}", 400, "Invalid JSON body: ..."},
             RouteCase{"POST", base + "addItems", "{\"items\": [\"x\"]}", 400, "Invalid JSON body: ..."},
             RouteCase{"POST", base + "addItems", "{\"items\": [{\"isFolder\": 1}]}", 400, "Invalid JSON body: ..."},
             RouteCase{"POST", base + "addItems", "{/* comment */}", 400, "Invalid JSON body: ..."},
             RouteCase{"POST",
                       base + "addItems",
                       "{\"target\": \"" + folder + "\"}",
                       200,
                       okJson,
                       {"addItemsToUserContent " + folder + " []"}},
             RouteCase{"POST", base + "addItems", "{\"items\": {}}", 200, okJson, {"addItemsToUserContent null []"}},
             RouteCase{"POST",
                       base + "addItems",
                       items,
                       200,
                       okJson,
                       {"addItemsToUserContent " + folder + " [" + first + "||0, null|/tmp/x y.wav|1, null||0]"}},
             RouteCase{"POST",
                       base + "prioritiseAnalysis",
                       "{\"uuids\": [\"" + first + "\", 5, \"" + second + "\"]}",
                       400,
                       "Invalid JSON body: ...",
                       {"addToPriorityQueue " + first}},
             RouteCase{"POST",
                       base + "prioritiseAnalysis",
                       "{\"uuids\": [\"" + second + "\", \"" + first + "\"]}",
                       200,
                       okJson,
                       {"addToPriorityQueue " + second, "addToPriorityQueue " + first}},
             RouteCase{"POST", base + "prioritiseAnalysis", "{\"other\": 1}", 200, okJson},
             RouteCase{"POST", base + "prioritiseAnalysis", "[\"" + first + "\"]", 200, okJson},
             RouteCase{"POST", base + "prioritiseAnalysis", "{\"uuids\": \"" + first + "\"}", 200, okJson},
             RouteCase{"POST", base + "prioritiseAnalysis", "{\"uuids\": [", 400, "Invalid JSON body: ..."},
         })
        expectRouteCase (api, c);

    // The table gives no more than "..." after the prefix, so this request checks how the JSON
    // library's own message goes on. Type error 306 is what nlohmann raises when value() is used
    // on something that is no object, here an array.
    const auto reply = api.send ("POST", base + "addItems", "[]");
    EXPECT_TRUE (reply.body.startsWith ("Invalid JSON body: [json.exception.type_error.306]")) << reply.body;
}

TEST_F (CoreLocalApiUserContentHandlersTest, removeRootAndWakeWorkerArePostedToTheMessageThread)
{
    startEngines();
    EXPECT_EQ (api.send ("POST", base + "removeRoot?uuid=" + folder).body, okJson);
    EXPECT_EQ (api.send ("POST", base + "wakeWorker").body, okJson);
    // The recorder adds the thread to these two entries, so a call made straight from the
    // request's thread would not match. The 200 comes from the handler, as the request carries no
    // number.
    const juce::StringArray expected ("removeUserContentRoot " + folder + " on the message thread",
                                      "startWorkerWakeTimer 200 on the message thread");
    // Waits for the whole list, in the order of the requests, since both replies can be back
    // before either call has run. On a timeout the calls seen so far are printed.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return api.services.calls.getCalls() == expected; }, 5000))
        << api.services.calls.getCalls().joinIntoString ("\n");
}
