#pragma once

#include "FixtureLibrary.h"
#include "PluginApiHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace svtest
{
/** The base of the route tests: the fixture library, then a plug-in API server with the
    route table over a context that holds nothing until a test attaches the library, and a
    session token. The library is declared first, so the server goes before it. */
class PluginRoutesTest : public ::testing::Test
{
protected:
    /** GET of the path with the token added to its query. */
    HttpReply get (const juce::String& path)
    {
        return harness.get (path + (path.containsChar ('?') ? "&auth=" : "?auth=") + token);
    }

    /** The answer's body parsed; a parse failure fails the test and gives null. */
    static nlohmann::json parse (const HttpReply& reply)
    {
        const auto json = nlohmann::json::parse (reply.body.toStdString(), nullptr, false);
        EXPECT_FALSE (json.is_discarded()) << reply.body;
        return json.is_discarded() ? nlohmann::json() : json;
    }

    static std::string dashed (const juce::Uuid& uuid) { return uuid.toDashedString().toStdString(); }

    FixtureLibrary fixture;
    PluginApiHarness harness;
    juce::String token = (harness.addRouteTable(), harness.handshake());
};
} // namespace svtest
