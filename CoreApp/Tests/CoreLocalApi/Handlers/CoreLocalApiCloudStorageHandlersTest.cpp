/*
 * Sends requests to the routes that queue cloud storage adds and removals, and compares the
 * replies and the calls recorded for the engine. One test leaves the engines unstarted to show
 * which checks come before the engine is needed. The other two open the library and start the
 * engines first, then check how a JSON body turns into an engine call. Each test is a table of
 * route cases passed to one shared check, where the last column, if given, is the expected call.
 */
#include "Support/RouteCase.h"
#include "Support/TestLibrary.h"

#include <gtest/gtest.h>

using namespace svtest;

namespace
{
const juce::String unavailable ("Cloud storage engine not yet available in Core");
const juce::String addPath ("/api/v1/cloudstorage/enqueueAdd");
const juce::String removePath ("/api/v1/cloudstorage/enqueueRemove");
} // namespace

using CoreLocalApiCloudStorageHandlersTest = LibraryRoutesTest;

// No engine is started here, so a request that passes the method and empty-body checks ends with
// 503. Even "[]" gets that far: the content is not looked at until there is an engine.
TEST_F (CoreLocalApiCloudStorageHandlersTest, theBodyIsCheckedBeforeTheEngine)
{
    for (const auto& c : {
             RouteCase{"GET", addPath, "{}", 405, "Method not allowed"},
             RouteCase{"POST", addPath, {}, 400, "Missing JSON body"},
             RouteCase{"POST", addPath, "[]", 503, unavailable},
             RouteCase{"GET", removePath, {}, 405, "Method not allowed"},
             RouteCase{"POST", removePath, {}, 400, "Missing JSON body"},
             RouteCase{"POST", removePath, "{}", 503, unavailable},
         })
        expectRouteCase (api, c);
}

TEST_F (CoreLocalApiCloudStorageHandlersTest, addsAreQueuedWithTheirPolicyAndItems)
{
    // The library is opened and the engines are started before the first request, which would
    // otherwise get the 503 of the test above.
    api.services.openLibrary (library.database);
    api.services.startUserContentEngines();
    // A fragment without braces, so each case can add further fields after it.
    const auto target = "\"target\": \"" + folder + "\"";
    // The number ending each call is the policy: "skip" gives 0 and "replace" 1, while a missing
    // or unrecognised one gives 2. Names are case-sensitive, so "Skip" gives 2 as well. Items are
    // written as uuid, file name and folder flag, with "null" for a missing uuid. An empty object
    // for items counts as no items, but a value of the wrong type, such as 1 for isFolder, refuses
    // the whole request.
    for (const auto& c : {
             RouteCase{"POST", addPath, "{" + target + "}", 200, okJson, {"enqueueStorageAdd " + folder + " [] 2"}},
             RouteCase{"POST",
                       addPath,
                       "{" + target + ", \"policy\": \"skip\"}",
                       200,
                       okJson,
                       {"enqueueStorageAdd " + folder + " [] 0"}},
             RouteCase{"POST",
                       addPath,
                       "{" + target + ", \"policy\": \"replace\"}",
                       200,
                       okJson,
                       {"enqueueStorageAdd " + folder + " [] 1"}},
             RouteCase{"POST",
                       addPath,
                       "{" + target + ", \"policy\": \"Skip\"}",
                       200,
                       okJson,
                       {"enqueueStorageAdd " + folder + " [] 2"}},
             RouteCase{"POST", addPath, "{\"items\": {}}", 200, okJson, {"enqueueStorageAdd invalid [] 2"}},
             RouteCase{"POST",
                       addPath,
                       "{" + target + ", \"items\": [{\"uuid\": \"" + first +
                           "\", \"isFolder\": false}, {\"fileName\": \"/x/Loops\", \"isFolder\": true}]}",
                       200,
                       okJson,
                       {"enqueueStorageAdd " + folder + " [" + first + "||0, null|/x/Loops|1] 2"}},
             RouteCase{"POST", addPath, "[]", 400, "Invalid JSON body: [json.exception.type_error.306]..."},
             RouteCase{"POST", addPath, "{\"items\": [\"a\"]}", 400, "Invalid JSON body: ..."},
             RouteCase{"POST", addPath, "{\"items\": [{\"isFolder\": 1}]}", 400, "Invalid JSON body: ..."},
             RouteCase{"POST", addPath, "{\"items\": [{\"fileName\": 3}]}", 400, "Invalid JSON body: ..."},
             RouteCase{"POST", addPath, "{\"policy\": true}", 400, "Invalid JSON body: ..."},
             RouteCase{"POST", addPath, "{\"target\": ", 400, "Invalid JSON body: [json.exception.parse_error.101]..."},
         })
        expectRouteCase (api, c);
}

// An empty removal is still queued, so a body without usable uuids gets the normal reply and not
// an error.
TEST_F (CoreLocalApiCloudStorageHandlersTest, removalsAreQueuedAsItemHandlesEvenWhenEmpty)
{
    api.services.openLibrary (library.database);
    api.services.startUserContentEngines();
    // A fresh uuid that no item in the library has.
    const auto unknown = juce::Uuid().toDashedString();
    // The unknown uuid keeps its place in the list as "invalid" instead of being dropped. A
    // top-level array gives an empty list here, where the add route answers 400. One entry that is
    // not text refuses the request, the good uuid before it included.
    for (const auto& c : {
             RouteCase{"POST",
                       removePath,
                       "{\"uuids\": [\"" + first + "\", \"" + unknown + "\", \"" + second + "\"]}",
                       200,
                       okJson,
                       {"enqueueStorageRemove [" + first + ", invalid, " + second + "]"}},
             RouteCase{"POST", removePath, "{}", 200, okJson, {"enqueueStorageRemove []"}},
             RouteCase{"POST", removePath, "[\"" + first + "\"]", 200, okJson, {"enqueueStorageRemove []"}},
             RouteCase{"POST", removePath, "{\"uuids\": {}}", 200, okJson, {"enqueueStorageRemove []"}},
             RouteCase{"POST", removePath, "{\"uuids\": [\"" + first + "\", 7]}", 400, "Invalid JSON body: ..."},
             RouteCase{"POST", removePath, "nope", 400, "Invalid JSON body: ..."},
         })
        expectRouteCase (api, c);
}
