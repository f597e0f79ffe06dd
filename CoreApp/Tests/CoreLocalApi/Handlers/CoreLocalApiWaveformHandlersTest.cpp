/*
 * Checks the waveform prefetch and clear routes against a fake cache that writes down its calls,
 * which a RouteCase lists as its last field. The tests start the cache and open the library
 * database themselves, since both routes answer a POST with 503 until the two are there. After
 * that, prefetch validates its parameters and hands them on to the cache, and clear passes on
 * whether the cache succeeded.
 */
#include "Support/RouteCase.h"
#include "Support/TestLibrary.h"

#include <gtest/gtest.h>

using namespace svtest;

namespace
{
const juce::String unavailable ("Waveform cache or database not started yet");
const juce::String prefetch ("/api/v1/waveform/prefetch");
const juce::String clear ("/api/v1/waveform/clear");
const juce::String queued ("{\n\"status\": \"queued\"\n}");
} // namespace

class CoreLocalApiWaveformHandlersTest : public LibraryRoutesTest
{
protected:
    // 31 * 2 + 2 = 64 hex digits, or 32 bytes; the letters in it make the upper-case row of the
    // prefetch test differ.
    const juce::String sha = juce::String::repeatedString ("0a", 31) + "ff";
};

TEST_F (CoreLocalApiWaveformHandlersTest, bothServicesAreNeededBeforeAnyParameterIsRead)
{
    // One prefetch row lacks its parameters and the next is complete, yet both give 503: the
    // services are checked before the parameters, and the method before the services.
    const RouteCase cases[] = {
        {"GET", prefetch, {}, 405, "Method not allowed"},
        {"GET", clear, {}, 405, "Method not allowed"},
        {"POST", prefetch, {}, 503, unavailable},
        {"POST", prefetch + "?uuid=" + first + "&sha=" + sha, {}, 503, unavailable},
        {"POST", clear, {}, 503, unavailable},
    };
    for (const auto& c : cases)
        expectRouteCase (api, c);

    api.services.startWaveformCache();
    for (const auto& c : cases)
        expectRouteCase (api, c); // the library database is not open yet

    api.services.openLibrary (library.database);
    expectRouteCase (api, {"POST", prefetch, {}, 400, "Missing 'uuid' or 'sha' param"});
}

TEST_F (CoreLocalApiWaveformHandlersTest, prefetchChecksTheUuidAndTheHashLength)
{
    api.services.openLibrary (library.database);
    api.services.startWaveformCache();
    const auto path = prefetch + "?uuid=" + first + "&sha=";
    // The bad hashes have 62 and 66 digits, or 64 characters that are not hex. An upper-case hash
    // reaches the cache in lower case. A random uuid is still queued, and the fake's call text
    // then says invalid.
    for (const auto& c : {
             RouteCase{"POST", prefetch + "?uuid=" + first, {}, 400, "Missing 'uuid' or 'sha' param"},
             RouteCase{"POST", prefetch + "?sha=" + sha, {}, 400, "Missing 'uuid' or 'sha' param"},
             RouteCase{
                 "POST", prefetch + "?uuid=00000000-0000-0000-0000-000000000000&sha=" + sha, {}, 400, "Invalid uuid"},
             RouteCase{"POST", prefetch + "?uuid=xyz&sha=" + sha, {}, 400, "Invalid uuid"},
             RouteCase{"POST", path + sha.dropLastCharacters (2), {}, 400, "Invalid sha"},
             RouteCase{"POST", path + sha + "ab", {}, 400, "Invalid sha"},
             RouteCase{"POST", path + juce::String::repeatedString ("zz", 32), {}, 400, "Invalid sha"},
             RouteCase{"POST", path + sha, {}, 200, queued, {"loadAndAddToCache " + first + " " + sha}},
             RouteCase{"POST", path + sha.toUpperCase(), {}, 200, queued, {"loadAndAddToCache " + first + " " + sha}},
             RouteCase{"POST",
                       prefetch + "?uuid=" + juce::Uuid().toDashedString() + "&sha=" + sha,
                       {},
                       200,
                       queued,
                       {"loadAndAddToCache invalid " + sha}},
         })
        expectRouteCase (api, c);
}

TEST_F (CoreLocalApiWaveformHandlersTest, clearReportsAFailureAs500)
{
    api.services.openLibrary (library.database);
    const auto cache = api.services.startWaveformCache();
    expectRouteCase (api, {"POST", clear, {}, 200, okJson, {"clearCache"}});
    cache->clearSucceeds = false;
    // clearCache is expected here too: the 500 comes from the cache's own result, not from a check
    // before the call.
    expectRouteCase (api, {"POST", clear, {}, 500, "Cache clear failed", {"clearCache"}});
}
