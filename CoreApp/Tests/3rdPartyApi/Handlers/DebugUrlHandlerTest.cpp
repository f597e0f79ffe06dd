// The test page of --apitest.
#include "3rdPartyApi/Handlers/DebugUrlHandler.h"

#include "3rdPartyApi/LocalApi.h"
#include "Support/PluginApiHarness.h"

#include <gtest/gtest.h>

using namespace svtest;

namespace
{
// Runs the harness in its test mode. The page is judged by searching its HTML text, so changes to
// the wording or the links have to be carried over here.
class DebugUrlHandlerTest : public ::testing::Test
{
protected:
    // The handshake uses "svTest", a client that is accepted only in test mode.
    DebugUrlHandlerTest() : harness (findFreePort(), findFreePort(), testMode())
    {
        token = harness.handshake ("svTest");
    }

    // Static, because the constructor calls it to build the harness, before any member exists. The
    // browser function is replaced so that starting the test mode opens no window.
    static PluginApiHarness::Setup testMode()
    {
        PluginApiHarness::Setup setup;
        setup.options.apiTest = true;
        setup.options.openBrowser = [] (const juce::String&) { return juce::Result::ok(); };
        return setup;
    }

    HttpReply page (const juce::String& query) { return harness.get ("/test?" + query); }

    PluginApiHarness harness;
    juce::String token;
};
} // namespace

TEST_F (DebugUrlHandlerTest, needsATokenLikeEveryRoute)
{
    EXPECT_EQ (page ("").status, 401);
    EXPECT_EQ (page ("auth=wrong").status, 401);
}

TEST_F (DebugUrlHandlerTest, describesTheParametersItSaw)
{
    const auto onlyAuth = page ("auth=" + token);
    EXPECT_EQ (onlyAuth.status, 200);
    EXPECT_EQ (onlyAuth.header ("Content-Type"), "text/html");
    EXPECT_TRUE (
        onlyAuth.body.startsWith ("<html><body><h1>DEBUG MENU!</h1><br> I, the Stemvault Local API, see you "
                                  "are talking to me using: GET<br/>via: /test<br/>With just the auth param<br/>"));
    EXPECT_TRUE (onlyAuth.body.contains ("auth=<strong>" + token + "</strong>"));

    const auto more = page ("auth=" + token + "&kick=snare");
    // "kick" follows directly after "with params:" and the closing text directly after "snare", so
    // the auth parameter is not listed among the others.
    EXPECT_TRUE (more.body.contains ("with params: <br/>kick = snare<br/><br/>Your")) << more.body;
}

TEST_F (DebugUrlHandlerTest, everyLinkCarriesTheCallersToken)
{
    const auto body = page ("auth=" + token).body;
    int links = 0;
    // Cuts the text behind one link opening per round, so the rest shrinks until no link is left.
    // The href runs to the next single quote.
    for (auto rest = body; rest.contains ("<a href= '");)
    {
        rest = rest.fromFirstOccurrenceOf ("<a href= '", false, false);
        const auto href = rest.upToFirstOccurrenceOf ("'", false, false);
        EXPECT_TRUE (href.startsWith ("/api/v1/")) << href;
        EXPECT_TRUE (href.contains ("auth=" + token)) << href;
        ++links;
    }
    // An exact count, so that the loop cannot pass by finding nothing. Adding or removing a link
    // on the page means changing this number.
    EXPECT_EQ (links, 55);
    EXPECT_TRUE (
        body.contains ("/api/v1/tagsuggest?query=drum%20bass&auth=" + token + "'> Find tags that match 'drum bass'"));
    EXPECT_TRUE (body.contains ("/api/v1/ui/show?auth=" + token + "&uuid="));
    // The bulk prefetch entry is plain text and not a link, so it is not among the 55.
    EXPECT_TRUE (body.endsWith ("Bulk prefetch /api/v1/bulk/prefetch?auth=" + token + "</body></html>\r\n"));
}

TEST_F (DebugUrlHandlerTest, reflectedTextIsEscaped)
{
    // Both the name and the value of a parameter are reflected, and the server decodes them first:
    // "%3Cscript%3E" arrives as a real tag and has to leave as "&lt;script&gt;". The quotes matter
    // because the page's attributes are single-quoted.
    const auto body = page ("auth=" + token + "&%3Cscript%3E=%3Cscript%3Ealert(1)%3C/script%3E&x='%22").body;
    EXPECT_FALSE (body.contains ("<script>"));
    EXPECT_TRUE (body.contains ("&lt;script&gt; = &lt;script&gt;alert(1)&lt;/script&gt;<br/>"));
    EXPECT_TRUE (body.contains ("x = &#39;&quot;<br/>"));

    // A second auth value goes past the list of other parameters but must not appear raw either.
    // The page marks its own token with "strong", which this search does not match.
    const auto onlyOne = page ("auth=" + token + "&auth=%3Cb%3E").body;
    EXPECT_FALSE (onlyOne.contains ("<b>"));
}
