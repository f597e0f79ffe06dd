// Decoding the server's collection XML into rows, and where a private picture's address is
// fetched from with and without the account token.
#include "ServerApi/CoreApi.h"

#include "CloudApiTestFixture.h"
#include "Databases/Collections/SvCollectionRow.h"

namespace
{
class CoreApiCollectionXmlTest : public svtest::CloudApiTestFixture
{
protected:
    void SetUp() override
    {
        // The base set-up must come first, since it points the local selection at the test server
        // that the sign-in then talks to. Signing in here gives the client a token, without which
        // the picture test could not tell whether one is withheld.
        CloudApiTestFixture::SetUp();
        api.configure (userName, password, Sv::local);
        ASSERT_EQ (api.authenticate(), CoreOAuthToken::success);
    }

    // Runs one collection element through the client. The refresh flag starts as true so that a
    // test can see the decoder clear it, and XML that does not parse fails the expectation and
    // gives back the undecoded row instead of dereferencing null.
    SvCollectionRow decode (const juce::String& children)
    {
        const auto element = juce::parseXML ("<collection>" + children + "</collection>");
        EXPECT_NE (element, nullptr) << children;
        SvCollectionRow row;
        row.forceRefresh = true;
        if (element != nullptr)
            api.decodeCollectionXml (*element, row);
        return row;
    }

    CoreApi api;
};
} // namespace

TEST_F (CoreApiCollectionXmlTest, elementsMapToRowFieldsWithTheirDefaults)
{
    const auto empty = decode ({});
    EXPECT_TRUE (empty.id.isNull());
    EXPECT_EQ (empty.versionNumber, -1);
    EXPECT_FALSE (empty.deleted);
    EXPECT_EQ (empty.position, 1000);
    EXPECT_EQ (empty.shared, 0);
    EXPECT_FALSE (empty.userImage || empty.owned || empty.favourited || empty.userFavouritesList);
    EXPECT_FALSE (empty.forceRefresh);
    EXPECT_EQ (empty.imageUrl, "");

    const auto full = decode (
        "<uuid>7d1e0b22-3a4c-4d5e-8f60-718293a4b501</uuid><version>9000000000</version><deleted_at>5</deleted_at>"
        "<name>Low &amp; Slow</name><description>d</description><author>Dev</author>"
        "<author_image_url>  http://a/b.png \n</author_image_url><updated_at>1700000000</updated_at>"
        "<tags><tag><uuid>6b1f3a64-1c52-4a4e-9d43-2f0e8a1b7c02</uuid></tag><tag><name>no uuid</name></tag></tags>"
        "<keywords><k>dark</k><k>slow</k></keywords><user_image>TRUE</user_image><owned>true</owned>"
        "<favourited>yes</favourited><user_favourites>True</user_favourites><position>1</position>"
        "<acl>Public</acl><public_image_url>http://p/c.jpg</public_image_url>");
    EXPECT_EQ (full.id, juce::Uuid ("7d1e0b22-3a4c-4d5e-8f60-718293a4b501"));
    // The version needs 64 bits, as 9000000000 is beyond the range of a 32-bit integer.
    EXPECT_EQ (full.versionNumber, 9000000000LL);
    EXPECT_TRUE (full.deleted);
    EXPECT_EQ (full.name, "Low & Slow");
    EXPECT_EQ (full.author, "Dev");
    EXPECT_EQ (full.authorImageUrl, "http://a/b.png");
    EXPECT_EQ (full.updatedAt, 1700000000);
    // Of the two tags sent, the one without a uuid is dropped.
    EXPECT_EQ (full.tags, std::vector<juce::Uuid>{juce::Uuid ("6b1f3a64-1c52-4a4e-9d43-2f0e8a1b7c02")});
    EXPECT_EQ (full.keywords, juce::StringArray ({"dark", "slow"}));
    EXPECT_TRUE (full.userImage);
    EXPECT_TRUE (full.owned);
    EXPECT_FALSE (full.favourited) << "only true, in any case";
    EXPECT_TRUE (full.userFavouritesList);
    // Positions arrive counted from 1 and are stored from 0, so 1 becomes 0 and 12 below becomes
    // 11; an empty or absent element gives 1000, with nothing subtracted.
    EXPECT_EQ (full.position, 0);
    EXPECT_EQ (full.shared, 1);
    EXPECT_EQ (full.imageUrl, "http://p/c.jpg");

    struct Case
    {
        juce::String children;
        int position, shared;
        bool deleted;
    };
    // Public above gives 1, curated gives 2, and both friends and PRIVATE give 0. Only a deletion
    // time above 0 marks a row as deleted: 5 does, 0 and -4 do not.
    for (const auto& c :
         std::vector<Case>{{"<position></position><acl>curated</acl><deleted_at>0</deleted_at>", 1000, 2, false},
                           {"<position>12</position><acl>friends</acl>", 11, 0, false},
                           {"<acl>PRIVATE</acl><deleted_at>-4</deleted_at>", 1000, 0, false}})
    {
        const auto row = decode (c.children);
        EXPECT_EQ (row.position, c.position) << c.children;
        EXPECT_EQ (row.shared, c.shared) << c.children;
        EXPECT_EQ (row.deleted, c.deleted) << c.children;
    }
}

TEST_F (CoreApiCollectionXmlTest, thePrivatePictureAddressCarriesTheTokenOnlyToOurOwnServers)
{
    // A second loopback server stands for any other host a document could name.
    devcloud::DevCloudServer other;
    ASSERT_EQ (other.start (devcloud::DevCloudServer::Options::onFreePorts (SV_DEVCLOUD_FIXTURE)), "");
    devcloud::ScriptedAnswer picture;
    // The reply's body is itself an address, and that text, not the address asked, ends up in
    // imageUrl.
    picture.body = "http://cdn.example/pic.jpg";
    other.setScriptedAnswer (devcloud::Port::web, "/picture", picture);
    server.setScriptedAnswer (devcloud::Port::api, "/picture", picture);

    const auto foreignUrl = juce::String (other.getBaseUrl (devcloud::Port::web)) + "/picture";
    const auto foreign = decode ("<uuid>7d1e0b22-3a4c-4d5e-8f60-718293a4b5aa</uuid><private_image_url>" + foreignUrl +
                                 "</private_image_url><public_image_url>http://p/x.jpg</public_image_url>");
    // The private picture wins over the public one when both are given.
    EXPECT_EQ (foreign.imageUrl, "http://cdn.example/pic.jpg");
    ASSERT_EQ (other.getRecordedRequests().size(), 1u);
    EXPECT_EQ (other.getRecordedRequests()[0].header ("Authorization"), "");

    // User information in front of our own host name is another host.
    const auto disguised = juce::String (other.getBaseUrl (devcloud::Port::web))
                               .replace ("http://", "http://127.0.0.1:" + juce::String (server.getApiPort()) + "@");
    // The address now has our API host and port before the @ and the other server after it. A
    // comparison of how the text begins would match our server, while the request goes to the
    // other one.
    decode ("<private_image_url>" + disguised + "/picture</private_image_url>");
    ASSERT_EQ (other.getRecordedRequests().size(), 2u);
    // Only the token scheme is ruled out here, whereas the plain foreign address must send an
    // empty header.
    EXPECT_FALSE (juce::String (other.getRecordedRequests()[1].header ("Authorization")).contains ("Token"));

    const auto own = decode ("<private_image_url>" + juce::String (server.getBaseUrl (devcloud::Port::api)) +
                             "/picture</private_image_url>");
    EXPECT_EQ (own.imageUrl, "http://cdn.example/pic.jpg");
    const auto ownRequests = requestsTo ("/picture");
    // Looks only at our own server's records, so the two requests to the other server do not
    // count.
    ASSERT_EQ (ownRequests.size(), 1u);
    EXPECT_EQ (ownRequests[0].header ("Authorization"), "Token " + server.getIssuedTokens().back());
}

TEST_F (CoreApiCollectionXmlTest, aPictureThatCannotBeFetchedIsReportedOncePerCollection)
{
    environment.startLogging();
    server.setScriptedAnswer (devcloud::Port::api, "/gone", answer (404, "no"));
    const auto element = "<uuid>7d1e0b22-3a4c-4d5e-8f60-718293a4b5bb</uuid><private_image_url>" +
                         juce::String (server.getBaseUrl (devcloud::Port::api)) + "/gone</private_image_url>";
    for (int i = 0; i < 3; ++i)
    {
        // All three rounds carry the same uuid, which is what the single report depends on; with
        // no public address given, the failed fetch leaves imageUrl empty.
        auto row = decode (element);
        EXPECT_EQ (row.imageUrl, "");
        EXPECT_EQ (row.name, "") << "the row itself is still returned";
    }
    const auto lines = environment.readCoreLog();
    int reports = 0;
    for (const auto& line : lines)
        if (line.contains ("problem downloading collection image"))
        {
            ++reports;
            EXPECT_TRUE (line.contains ("404")) << line;
        }
    EXPECT_EQ (reports, 1) << lines.joinIntoString ("\n");
    // Only the report is limited: each decode still asks the server for the picture.
    EXPECT_EQ (requestsTo ("/gone").size(), 3u);
}
