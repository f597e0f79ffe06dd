/*
 * Pins down how a selection number or a server name leads to a set of three base addresses, and
 * how SvURL takes such addresses apart. The first two tests fetch sets by number and check their
 * members and their form; the third goes from command text to the number. The last covers the
 * domain and sub path splitting that the form checks rely on. The tests share no state and can run
 * in any order.
 */
#include "Network/SvServerEndpoints.h"

#include <gtest/gtest.h>

TEST (SvServerEndpointsTest, selectionChoosesItsSetAndAnythingElseIsLive)
{
    struct Case
    {
        int selection;
        const juce::String* auth;
        const juce::String* api;
        const juce::String* web;
    };
    // Pointers compare against the named constants themselves, so a changed address needs no edit
    // here. 7 and -1 stand for numbers outside 0 to 3, which must fall back to the live set
    // instead of failing.
    const Case cases[] = {
        { 0, &Sv::liveAuthUrl, &Sv::liveApiUrl, &Sv::liveHarrowlightUrl },
        { 7, &Sv::liveAuthUrl, &Sv::liveApiUrl, &Sv::liveHarrowlightUrl },
        { -1, &Sv::liveAuthUrl, &Sv::liveApiUrl, &Sv::liveHarrowlightUrl },
        { 1, &Sv::stagingAuthUrl, &Sv::stagingApiUrl, &Sv::stagingHarrowlightUrl },
        { 2, &Sv::devAuthUrl, &Sv::devApiUrl, &Sv::devHarrowlightUrl },
        { 3, &Sv::localAuthUrl, &Sv::localApiUrl, &Sv::localHarrowlightUrl },
    };
    for (const auto& c : cases)
    {
        const auto& set = Sv::getServerEndpointSet (c.selection);
        EXPECT_EQ (set.authUrl, *c.auth) << c.selection;
        EXPECT_EQ (set.apiUrl, *c.api) << c.selection;
        EXPECT_EQ (set.websiteUrl, *c.web) << c.selection;
    }
}

TEST (SvServerEndpointsTest, basesFollowTheirRules)
{
    for (int selection = 0; selection < 4; ++selection)
    {
        const auto& set = Sv::getServerEndpointSet (selection);
        for (const auto* base : { &set.authUrl, &set.apiUrl, &set.websiteUrl })
        {
            EXPECT_FALSE (base->endsWithChar ('/')) << *base;
            // Selection 3 is let off both checks because the local set uses plain http on
            // 127.0.0.1.
            EXPECT_TRUE (selection == 3 || base->startsWith ("https://")) << *base;
            EXPECT_TRUE (selection == 3 || SvURL (*base).getDomain().endsWith (".example")) << *base;
        }
        // getSubPath leaves out the leading slash, so the expected text has none.
        EXPECT_EQ (SvURL (set.authUrl).getSubPath(), "oauth/token");
        EXPECT_EQ (SvURL (set.apiUrl).getSubPath(), "");
        // The live set is left out because its token address is not its website plus
        // "/oauth/token", which the last line of this test confirms.
        if (selection != 0)
        {
            EXPECT_EQ (set.authUrl, set.websiteUrl + "/oauth/token");
        }
    }

    const auto& local = Sv::getServerEndpointSet (3);
    EXPECT_TRUE (local.authUrl.startsWith ("http://127.0.0.1:3000/"));
    EXPECT_TRUE (local.websiteUrl.startsWith ("http://127.0.0.1:3000"));
    EXPECT_TRUE (local.apiUrl.startsWith ("http://127.0.0.1:3001"));
    EXPECT_NE (Sv::liveAuthUrl, Sv::liveHarrowlightUrl + "/oauth/token");
}

TEST (SvServerEndpointsTest, serverArgumentValues)
{
    // Short and long forms share a number, and "STAGE" shows that case is ignored. Unknown or
    // empty text gives no value instead of falling back to live, unlike an unknown number above.
    const std::pair<const char*, int> cases[] = { { "live", 0 }, { "staging", 1 }, { "stage", 1 }, { "STAGE", 1 },
                                                  { "development", 2 }, { "dev", 2 }, { "local", 3 } };
    for (const auto& [text, selection] : cases)
    {
        const auto parsed = Sv::parseServerSelection (text);
        ASSERT_TRUE (parsed.has_value()) << text;
        EXPECT_EQ ((int) *parsed, selection) << text;
    }
    EXPECT_FALSE (Sv::parseServerSelection ("bogus").has_value());
    EXPECT_FALSE (Sv::parseServerSelection ("").has_value());
}

TEST (SvServerEndpointsTest, urlDomainAndSubPath)
{
    struct Case
    {
        const char* url;
        const char* domain;
        const char* subPath;
    };
    // The port belongs to neither part, a lone trailing slash gives an empty sub path, and an
    // address without a scheme still splits at its first slash.
    const Case cases[] = {
        { "https://logs.harrowlight.example/public/crashreport_v2.php", "logs.harrowlight.example", "public/crashreport_v2.php" },
        { "http://127.0.0.1:3000/oauth/token", "127.0.0.1", "oauth/token" },
        { "https://api.stemvault.example", "api.stemvault.example", "" },
        { "http://productinfo.harrowlight.example/", "productinfo.harrowlight.example", "" },
        { "www.example.com/a/b", "www.example.com", "a/b" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (SvURL (c.url).getDomain(), juce::String (c.domain)) << c.url;
        EXPECT_EQ (SvURL (c.url).getSubPath(), juce::String (c.subPath)) << c.url;
    }
    EXPECT_EQ (Sv::crashReportUrl.getSubPath(), "public/crashreport_v2.php");
}
