/*
 * Exercises the API client's downloads against the development cloud: waveforms, item pages,
 * collections, products, previews, files and the catalogue. A test sets scripted answers for a
 * path, or lets the server answer from its catalogue, calls the client, and then checks the
 * outcome, the output arguments, the recorded requests or the log. Output arguments are often
 * filled beforehand, which shows whether a call appends, replaces or leaves them alone. Scripts
 * must be in place before the call they shape, and requests recorded for a path add up within a
 * test until they are cleared.
 */
#include "ServerApi/CoreApi.h"

#include "CloudApiTestFixture.h"
#include "Databases/Collections/SvCollectionRow.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/ServerUpdates/PagedItemDownload.h"
#include "Items/Item.h"
#include "Network/PagedDownloadKinds.h"
#include "SvTestHelpers.h"

#include <map>

namespace
{
using devcloud::Port;
using devcloud::ScriptedAnswer;

class CoreApiDownloadsTest : public svtest::CloudApiTestFixture
{
protected:
    void SetUp() override
    {
        CloudApiTestFixture::SetUp();
        // Sets the account without signing in; a test that needs a token beforehand calls
        // authenticate itself.
        api.configure (userName, password, Sv::local);
    }

    const devcloud::DevCloudCatalogue& catalogue() { return server.getCatalogueRoutes().getCatalogue(); }

    // Takes the first fingerprints in catalogue order. A catalogue with fewer items gives a
    // shorter list, so a test that relies on the number checks it.
    juce::StringArray fingerprints (int count)
    {
        juce::StringArray found;
        for (const auto& item : catalogue().items)
            if (found.size() < count)
                found.add (item.fingerprint);
        return found;
    }

    /** The values of a parameter of each recorded request to the path. */
    std::vector<std::vector<std::string>> parameterValues (const std::string& path, const std::string& name)
    {
        // Keeps one inner list per request, empty where the parameter is missing, so the outer
        // index is the request number. Array parameters repeat their name, and all their values
        // are kept in order. Only the query is read; form fields of a POST are not seen here.
        std::vector<std::vector<std::string>> all;
        for (const auto& request : requestsTo (path))
        {
            std::vector<std::string> values;
            for (const auto& [key, value] : request.queryParameters)
                if (key == name)
                    values.push_back (value);
            all.push_back (values);
        }
        return all;
    }

    // Hands the request on to the server's own handler, either as one step of a sequence or to end
    // an earlier script.
    static ScriptedAnswer passThrough()
    {
        ScriptedAnswer a;
        a.passThrough = true;
        return a;
    }

    void scriptApi (const std::string& path, int status, const std::string& body)
    {
        server.setScriptedAnswer (Port::api, path, answer (status, body));
    }

    bool logHas (const juce::String& line)
    {
        const auto lines = coreLog.takeLines();
        return lines.contains (line);
    }

    bool logHasLineWith (const juce::String& text)
    {
        for (const auto& line : coreLog.takeLines())
            if (line.contains (text))
                return true;
        return false;
    }

    CoreApi api;
};
} // namespace

//==============================================================================
TEST_F (CoreApiDownloadsTest, waveformsAreAskedInBatchesOf45AndAppended)
{
    // The entry already in the list shows that results are appended. 100 fingerprints make batches
    // of 45, 45 and 10, and the last result lands at index 100 because of that first entry.
    std::vector<WaveformResults> results{{"kept", "kept"}};
    const auto shas = fingerprints (100);
    ASSERT_EQ (shas.size(), 100);

    EXPECT_EQ (api.getCloudItemWaveformBulk (shas, results), ServerOutcome::completed);

    const auto batches = parameterValues ("/api/cloud_data/waveform.xml", "cloud_data[sha][]");
    ASSERT_EQ (batches.size(), 3u);
    EXPECT_EQ (batches[0].size(), 45u);
    EXPECT_EQ (batches[1].size(), 45u);
    EXPECT_EQ (batches[2].size(), 10u);
    EXPECT_EQ (batches[1][0], shas[45].toStdString()) << "fingerprints keep their order";

    ASSERT_EQ (results.size(), 101u);
    EXPECT_EQ (results[0].fingerprint, "kept");
    EXPECT_EQ (results[100].fingerprint, shas[99]);
    juce::MemoryOutputStream record;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (record, results[100].waveform));
    ASSERT_EQ (record.getDataSize(), 401u);
    EXPECT_EQ (static_cast<const juce::uint8*> (record.getData())[0], 0x01);
}

TEST_F (CoreApiDownloadsTest, aWaveform404PostponesAndKeepsTheEarlierBatches)
{
    // The first batch is answered for real and the second fails, so 45 results stay and the
    // remaining 10 fingerprints are never asked for. A 404 means postponed here, whereas a 404 for
    // an item page means rejected.
    server.setScriptedSequence (Port::api, "/api/cloud_data/waveform.xml",
                                {passThrough(), answer (404, "<error><message>gone</message></error>")});
    std::vector<WaveformResults> results;
    EXPECT_EQ (api.getCloudItemWaveformBulk (fingerprints (100), results), ServerOutcome::postponed);
    EXPECT_EQ (results.size(), 45u);
    EXPECT_EQ (requestsTo ("/api/cloud_data/waveform.xml").size(), 2u);
}

TEST_F (CoreApiDownloadsTest, waveformAnswersWithoutXmlEndWithTheirStatus)
{
    std::vector<WaveformResults> results;
    EXPECT_EQ (api.getCloudItemWaveformBulk ({}, results), ServerOutcome::connectionError);
    EXPECT_TRUE (requestsTo ("/api/cloud_data/waveform.xml").empty()) << "an empty list asks nothing";

    // A 200 whose body is not XML still counts as completed here and adds no result, so the
    // outcome alone does not tell a caller that waveforms arrived.
    const std::map<int, ServerOutcome> cases{
        {200, ServerOutcome::completed}, {500, ServerOutcome::postponed}, {403, ServerOutcome::rejected}};
    for (const auto& [status, outcome] : cases)
    {
        server.setScriptedAnswer (Port::api, "/api/cloud_data/waveform.xml", answer (status, "not xml"));
        // 50 fingerprints would need two batches, so one request per status shows that the second
        // is not sent.
        EXPECT_EQ (api.getCloudItemWaveformBulk (fingerprints (50), results), outcome) << status;
    }
    EXPECT_TRUE (results.empty());
    EXPECT_EQ (requestsTo ("/api/cloud_data/waveform.xml").size(), 3u) << "each stops after its first batch";
}

//==============================================================================
namespace
{
// A type the client has no request for. It reaches the fallback paths: an empty address, and a
// rejected page request.
struct UnknownSpecification : DownloadSpecification
{
    int getType() const override { return 105; }
    juce::String getDownloadingMessage() const override { return {}; }
    int getDownloadPageSize() const override { return 1; }
    bool usePostRequest() const override { return false; }
};

// Sets the reference hash for every mode, including 0, so that the mode alone decides whether the
// client sends it. The extra parameter lets tests check where the client places such parameters.
SearchSpecification searchFor (const juce::String& query, int mode = 0, int version = 0)
{
    SearchSpecification search (query, "", {{"match[extra]", "x"}});
    search.referenceMode = mode;
    search.matchVersion = version;
    search.referenceContentHash = "abc123";
    return search;
}
} // namespace

TEST_F (CoreApiDownloadsTest, eachSpecificationKindHasItsRequest)
{
    const auto collectionUuid = juce::Uuid ("7d1e0b22-3a4c-4d5e-8f60-718293a4b501");
    // This value does not fit in 32 bits, so a narrowed type on the way to the since parameter
    // would show.
    UserLocalSampleDatabaseSpecification library (1234567890123);
    ProductSpecification product (101);
    OrderSpecification order (5001);
    SvCollectionLocalSampleDatabaseSpecification collection (collectionUuid, 77);
    auto search = searchFor ("kick snare");
    search.seed = "9";
    search.preprocess = true;
    // An exact phrase is sent as its opposite, fuzzy=0.
    search.exactPhrase = true;
    UnknownSpecification unknown;

    const auto base = api.getApiBase().toString (false);
    const std::vector<std::pair<const DownloadSpecification*, juce::String>> cases{
        {&library, base + "/api/cloud_items.xml?since=1234567890123&vectors=1"},
        {&product, base + "/api/products/101.xml"},
        {&search, base + "/api/cloud_items/search.xml?q=kick%20snare&seed=9&match%5bextra%5d=x&preprocess=1&fuzzy=0"},
        {&order, base + "/api/shop/order.xml?order_id=5001"},
        {&collection, base + "/api/collections/7d1e0b22-3a4c-4d5e-8f60-718293a4b501/items.xml?since=77"},
        {&unknown, ""},
        {nullptr, ""}};
    // Percent escapes may use upper or lower case hex digits, so both sides are lowered before
    // they are compared.
    for (const auto& [specification, expected] : cases)
        EXPECT_EQ (api.getUrlForSpecification (specification).toString (true).toLowerCase(), expected.toLowerCase());

    EXPECT_EQ (library.getDownloadingMessage(), "Updating your library");
    EXPECT_EQ (search.getDownloadPageSize(), 50);
    // The search address shows its parameters in the query, yet they travel as form fields because
    // this specification asks for a POST.
    EXPECT_TRUE (search.usePostRequest());
    EXPECT_EQ (product.getDownloadPageSize(), 1500);
}

TEST_F (CoreApiDownloadsTest, aSimilarSoundSearchSendsFeatureAndVersion)
{
    struct Case
    {
        int mode, version;
        juce::var setting;
        juce::String feature, sentVersion;
    };
    // Columns are mode, search version, version setting, and the feature and version expected.
    // Mode 2 gives rhythm, 1 and 7 give harmony, and 0 sends no match. A search version other than
    // 0 wins, as 3 does over a setting of 1. With 0 the setting decides: 1 stays 1, while 3 and an
    // unset option both become 2.
    const std::vector<Case> cases{{2, 0, 1, "rhythm", "1"},  {2, 0, 3, "rhythm", "2"},  {2, 0, {}, "rhythm", "2"},
                                  {1, 0, 1, "harmony", "1"}, {7, 3, 1, "harmony", "3"}, {0, 0, 1, "", ""}};
    for (const auto& c : cases)
    {
        Sv::getAppOptions().setOption (Sv::optionIntelligentMatchVersion, c.setting);
        const auto search = searchFor ("q", c.mode, c.version);
        const auto url = api.getUrlForSpecification (&search);
        const auto& names = url.getParameterNames();
        const auto& values = url.getParameterValues();
        // A missing parameter reads as empty text, which is what the row with mode 0 expects for
        // feature, version and hash.
        const auto valueOf = [&] (const char* name)
        { return names.contains (name) ? values[names.indexOf (name)] : juce::String(); };
        EXPECT_EQ (valueOf ("match[feature]"), c.feature) << c.mode;
        EXPECT_EQ (valueOf ("match[version]"), c.sentVersion) << c.mode << " " << c.version;
        EXPECT_EQ (valueOf ("match[sha]"), c.mode == 0 ? "" : "abc123");
        // With mode 0 there is no hash parameter and indexOf would give -1, so 99 serves as a
        // bound that the index stays below.
        EXPECT_LT (names.indexOf ("match[extra]"), c.mode == 0 ? 99 : names.indexOf ("match[sha]"))
            << "extra parameters come first";
    }
}

TEST_F (CoreApiDownloadsTest, aSearchPageFillsCountsTagsAndRelatedInReplyOrder)
{
    scriptApi (
        "/api/cloud_items/search.xml", 200,
        "<cloud_items><paging_meta><pages_count>-1</pages_count><total_count>12</total_count>"
        "<tags><tag><uuid>6b1f3a64-1c52-4a4e-9d43-2f0e8a1b7c02</uuid></tag><tag><name>no uuid</name></tag></tags>"
        "<related><collection id=\"7d1e0b22-3a4c-4d5e-8f60-718293a4b501\"/><product id=\"102\"/></related>"
        "</paging_meta><total_items_on_page>1</total_items_on_page>"
        "<cloud_item><uuid>0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e01</uuid><name>Kick</name></cloud_item>"
        "</cloud_items>");
    auto search = searchFor ("kick");
    // This entry must be gone afterwards: the reply's related entries replace the list, giving two
    // and not three.
    search.associatedProducts.push_back ({});
    int pages = 7, total = 0;
    std::vector<svsdk::Item> items;
    std::set<juce::Uuid> tags;
    EXPECT_EQ (api.requestDatabaseCopyXml (3, pages, total, items, search, &tags), ServerOutcome::completed);

    EXPECT_EQ (pages, 7) << "a negative pages count leaves the output";
    EXPECT_EQ (total, 12);
    ASSERT_EQ (items.size(), 1u);
    EXPECT_EQ (items[0].name, "Kick");
    EXPECT_EQ (tags, (std::set<juce::Uuid>{juce::Uuid ("6b1f3a64-1c52-4a4e-9d43-2f0e8a1b7c02")}));
    ASSERT_EQ (search.associatedProducts.size(), 2u);
    EXPECT_EQ (search.associatedProducts[0].collectionUuid, juce::Uuid ("7d1e0b22-3a4c-4d5e-8f60-718293a4b501"));
    // Each related entry fills one of two identifiers: a collection leaves the product id at -1,
    // and a product leaves the collection uuid null.
    EXPECT_EQ (search.associatedProducts[0].productId, -1);
    EXPECT_EQ (search.associatedProducts[1].collectionUuid, juce::Uuid::null());
    EXPECT_EQ (search.associatedProducts[1].productId, 102);
    EXPECT_EQ (search.lastStatus, 200);

    const auto requests = requestsTo ("/api/cloud_items/search.xml");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "POST");
    EXPECT_EQ (devcloud::valueOf (requests[0].formParameters, "page"), "3");
    EXPECT_EQ (devcloud::valueOf (requests[0].formParameters, "per_page"), "50");
    EXPECT_EQ (devcloud::valueOf (requests[0].formParameters, "q"), "kick");
}

TEST_F (CoreApiDownloadsTest, anItemCountThatDiffersIsWarnedAboutForTheWholeList)
{
    scriptApi ("/api/products/101.xml", 200,
               "<cloud_items><total_items_on_page>2</total_items_on_page><cloud_item><name>a</name></cloud_item>"
               "<cloud_item><name>b</name></cloud_item></cloud_items>");
    ProductSpecification product (101);
    int pages = 0, total = 0;
    // The list starts with one item and the page holds two, as it claims. The warning compares the
    // claim of 2 with the whole list of 3, and the call still completes.
    std::vector<svsdk::Item> items (1);
    EXPECT_EQ (api.requestDatabaseCopyXml (1, pages, total, items, product, nullptr), ServerOutcome::completed);
    EXPECT_EQ (items.size(), 3u);
    EXPECT_TRUE (logHas ("WARN CoreApi: invalid number of items, expected 2 got 3"));
}

TEST_F (CoreApiDownloadsTest, pagesWithoutXmlGiveTheStatusMappingAndNoItems)
{
    // With a 200 the unreadable body decides and the page is rejected; with an error status the
    // status decides, so 500 becomes postponed and 404 rejected. The counts 4 and 5 must come back
    // unchanged in each case.
    const std::vector<std::pair<ScriptedAnswer, ServerOutcome>> cases{
        {answer (200, "<cloud_items><unclosed>"), ServerOutcome::rejected},
        {answer (500, "<error/>"), ServerOutcome::postponed},
        {answer (404, "<error/>"), ServerOutcome::rejected}};
    for (const auto& [reply, outcome] : cases)
    {
        server.setScriptedAnswer (Port::api, "/api/products/101.xml", reply);
        ProductSpecification product (101);
        int pages = 4, total = 5;
        std::vector<svsdk::Item> items;
        EXPECT_EQ (api.requestDatabaseCopyXml (1, pages, total, items, product, nullptr), outcome) << reply.status;
        EXPECT_TRUE (items.empty());
        EXPECT_EQ (pages, 4);
        EXPECT_EQ (total, 5);
    }
    UnknownSpecification unknown;
    int pages = 0, total = 0;
    std::vector<svsdk::Item> items;
    EXPECT_EQ (api.requestDatabaseCopyXml (1, pages, total, items, unknown, nullptr), ServerOutcome::rejected);
}

// A success whose page cannot be used is no page: rejected with one warning that names the
// page and the reason, and nothing of it reaches the caller.
TEST_F (CoreApiDownloadsTest, anUnusablePageIsRejectedWithAWarningNamingPageAndReason)
{
    const std::string item = "<cloud_item><name>a</name></cloud_item>";
    struct Case
    {
        std::string body;
        const char* reason;
    };
    // The reasons are matched as the beginning of the logged text, so the first two rows leave the
    // parser's own wording open. The third nests 301 elements, above the limit of 256. The two
    // rows with an item count differ only in whether the count stands before or after the items,
    // because both orders must be caught. The last row claims more pages than it has items in
    // total.
    const Case cases[] = {
        {std::string ("\x01\xff\xfe<<\x80 random"), "is unusable: "},
        {std::string (100000, '<') , "is unusable: XML "},
        {"<a>" + juce::String::repeatedString ("<a>", 300).toStdString(), "is unusable: XML nested deeper than 256 levels"},
        {"<cloud_items><total_items_on_page>1</total_items_on_page>" + item + item + "</cloud_items>",
         "is unusable: more items than its count of 1"},
        {"<cloud_items>" + item + item + "<total_items_on_page>1</total_items_on_page></cloud_items>",
         "is unusable: more items than its count of 1"},
        {"<cloud_items><paging_meta><pages_count>1000000</pages_count><total_count>3</total_count></paging_meta>" +
             item + "</cloud_items>",
         "is unusable: its page count 1000000 exceeds its total count 3"},
    };
    for (const auto& c : cases)
    {
        scriptApi ("/api/products/101.xml", 200, c.body);
        ProductSpecification product (101);
        int pages = 0, total = 0;
        // One item is there beforehand, so a size of 1 afterwards means that not even the items
        // read before the fault were handed over.
        std::vector<svsdk::Item> items (1);
        // Drops the lines logged for the previous case, so that the warning found below comes from
        // this one.
        coreLog.takeLines();
        EXPECT_EQ (api.requestDatabaseCopyXml (2, pages, total, items, product, nullptr), ServerOutcome::rejected)
            << c.reason;
        EXPECT_EQ (items.size(), 1u) << c.reason;
        const auto warnings = coreLog.takeLines().joinIntoString ("\n");
        EXPECT_TRUE (warnings.contains ("WARN CoreApi: page 2 of " + juce::String (server.getBaseUrl (Port::api)) + "/api/products/101.xml " + c.reason))
            << warnings;
    }

    // The collections index pages the same way.
    scriptApi ("/api/collections.xml", 200,
               "<collections><paging_meta><pages_count>1000000</pages_count><total_count>2</total_count>"
               "</paging_meta></collections>");
    std::vector<SvCollectionRow> rows;
    EXPECT_EQ (api.getCollectionsIndex (rows, 0), ServerOutcome::rejected);
    // One request is enough to refuse the claim of a million pages; the next pages are not asked
    // for.
    EXPECT_EQ (requestsTo ("/api/collections.xml").size(), 1u);
}

// A page before the last that holds fewer items than it claims ends the paging; the last page
// may fall short of its count (the count's warning stays). "Before the last" is judged by the
// reply's page count, or by the count the caller knows from earlier pages.
TEST_F (CoreApiDownloadsTest, aPageHoldingFewerItemsThanItClaimsIsRejectedUnlessItIsTheLast)
{
    const std::string item = "<cloud_item><name>a</name></cloud_item>";
    // Builds a page that holds one item whatever it claims, so a claim of 10 falls short by 9.
    const auto pageOf = [&item] (const std::string& paging, int claimed)
    {
        return "<cloud_items>" + paging + "<total_items_on_page>" + std::to_string (claimed) +
               "</total_items_on_page>" + item + "</cloud_items>";
    };
    // Both counts are equal, so the check that refuses more pages than items does not fire first.
    const std::string million = "<paging_meta><pages_count>1000000</pages_count><total_count>1000000</total_count>"
                                "</paging_meta>";
    struct Case
    {
        const char* name;
        std::string body;
        int page, knownPages;
        ServerOutcome outcome;
        const char* warning;
    };
    // The rows give the page asked and the page count the caller already has. Page 2 of 1000000
    // and page 3 of 5 are not the last, so they are refused. Page 5 of 5 may fall short, and page
    // 1 with a count of -1 is accepted because no later page is known.
    const Case cases[] = {
        {"a million pages claimed, one item of a million", pageOf (million, 1000000), 2, 0, ServerOutcome::rejected,
         "is unusable: fewer items than its count of 1000000 on page 2 of 1000000"},
        {"no paging data, the caller knows of 5 pages", pageOf ("", 10), 3, 5, ServerOutcome::rejected,
         "is unusable: fewer items than its count of 10 on page 3 of 5"},
        {"the last page", pageOf ("<paging_meta><pages_count>5</pages_count></paging_meta>", 10), 5, 0,
         ServerOutcome::completed, "WARN CoreApi: invalid number of items, expected 10 got 1"},
        {"a single page", pageOf ("", 10), 1, -1, ServerOutcome::completed,
         "WARN CoreApi: invalid number of items, expected 10 got 1"},
    };
    for (const auto& c : cases)
    {
        scriptApi ("/api/products/101.xml", 200, c.body);
        ProductSpecification product (101);
        // The page count is input as well as output: when the reply has no paging data, the value
        // passed in tells whether this page is the last.
        int pages = c.knownPages, total = 0;
        std::vector<svsdk::Item> items;
        coreLog.takeLines();
        EXPECT_EQ (api.requestDatabaseCopyXml (c.page, pages, total, items, product, nullptr), c.outcome) << c.name;
        EXPECT_EQ (items.size(), c.outcome == ServerOutcome::completed ? 1u : 0u) << c.name;
        EXPECT_TRUE (coreLog.takeLines().joinIntoString ("\n").contains (c.warning)) << c.name;
    }

    // Such a library page ends the pass at its first request, whatever it claims to follow.
    scriptApi ("/api/cloud_items.xml", 200, pageOf (million, 1000000));
    std::unique_ptr<LocalSampleDatabase> library;
    ASSERT_TRUE (LocalSampleDatabase::create (library, juce::File(), false).wasOk());
    int updated = -1, failedAttempts = 0;
    EXPECT_EQ (Sv::downloadPagesAndInsertIntoDatabase (
                   updated, UserLocalSampleDatabaseSpecification (0), [] { return false; },
                   [&failedAttempts] { ++failedAttempts; }, api, *library),
               (int) ServerOutcome::rejected);
    // The first page claims a million items and holds one, with further pages to come, so the pass
    // stops there, reports one failed attempt and counts no update.
    EXPECT_EQ (requestsTo ("/api/cloud_items.xml").size(), 1u);
    EXPECT_EQ (failedAttempts, 1);
    EXPECT_EQ (updated, 0);
}

// A body past the bound is refused as it arrives: no answer, and the body is not kept.
TEST_F (CoreApiDownloadsTest, aReplyBodyPastTheBoundIsRefused)
{
    ScriptedAnswer huge;
    // Takes the limit from the client, so the test follows a change of it. The two sizes show that
    // the limit itself is still allowed: one byte more gives no answer at all, while the exact
    // size is read and then fails as XML.
    huge.generatedBytes = CoreApi::maxReplyBodyBytes + 1;
    server.setScriptedAnswer (Port::api, "/api/products/101.xml", huge);
    ProductSpecification product (101);
    int pages = 0, total = 0;
    std::vector<svsdk::Item> items;
    EXPECT_EQ (api.requestDatabaseCopyXml (1, pages, total, items, product, nullptr), ServerOutcome::connectionError);
    EXPECT_TRUE (logHasLineWith ("bytes, refused"));

    // Exactly at the bound is still a body (here: not XML, so an unusable page).
    huge.generatedBytes = CoreApi::maxReplyBodyBytes;
    server.setScriptedAnswer (Port::api, "/api/products/101.xml", huge);
    EXPECT_EQ (api.requestDatabaseCopyXml (1, pages, total, items, product, nullptr), ServerOutcome::rejected);
}

TEST_F (CoreApiDownloadsTest, theSyntheticSeriesPagesToTheLastPageWithEveryItemReadOnce)
{
    UserLocalSampleDatabaseSpecification library (0);
    // A negative page count stands for not known yet, which lets the loop make its first request;
    // the reply then sets the real count. Items and tags gather over all pages.
    int pages = -1, total = -1;
    std::vector<svsdk::Item> items;
    std::set<juce::Uuid> tags;
    for (int page = 1; pages < 0 || page <= pages; ++page)
    {
        ASSERT_EQ (api.requestDatabaseCopyXml (page, pages, total, items, library, &tags), ServerOutcome::completed);
        ASSERT_LT (page, 100);
    }

    // The account's items and folders (its cloud storage folder) but the library root.
    std::set<juce::Uuid> expected, seen;
    for (const auto& item : server.getAccountState().getItems())
        if (juce::Uuid (item.uuid) != juce::Uuid (server.getAccountState().getLibraryRootUuid()))
            expected.insert (juce::Uuid (item.uuid));
    for (const auto& item : catalogue().items)
        if (item.productId == catalogue().seriesProductId)
            expected.insert (juce::Uuid (item.uuid));
    // A failed insert means that a uuid was already seen, so an item sent on two pages is caught
    // here rather than hidden by the set.
    for (const auto& item : items)
        EXPECT_TRUE (seen.insert (item.uuid).second) << item.name;
    EXPECT_EQ (seen, expected);
    EXPECT_EQ (total, (int) expected.size());
    // Rounds up to whole pages of 200: 400 items give 2 pages, and 401 give 3.
    EXPECT_EQ (pages, ((int) expected.size() + 199) / 200);
    EXPECT_EQ (tags.size(), 5u) << "the tags of the account's fixture items: WAV, One-shot and three instruments";
    EXPECT_EQ (items.back().getAttribute ("fingerprint", {}).toString().length(), 64);

    const auto perPage = parameterValues ("/api/cloud_items.xml", "per_page");
    EXPECT_EQ (perPage.front(), std::vector<std::string>{"200"});
}

TEST_F (CoreApiDownloadsTest, productCollectionAndOrderPagesHoldTheirItems)
{
    int orderId = -1;
    ASSERT_EQ (api.buyOrCompletePack (102, &orderId).outcome, ServerOutcome::completed);
    ProductSpecification product (101);
    SvCollectionLocalSampleDatabaseSpecification collection (juce::Uuid ("7d1e0b22-3a4c-4d5e-8f60-718293a4b502"));
    OrderSpecification order (orderId);
    const std::vector<std::pair<const DownloadSpecification*, std::vector<juce::String>>> cases{
        {&product, {"Kick 01.wav", "Snare 01.wav"}}, {&collection, {"Bass C2.wav"}}, {&order, {"Bass C2.wav"}}};
    for (const auto& [specification, names] : cases)
    {
        int pages = 0, total = 0;
        std::vector<svsdk::Item> items;
        EXPECT_EQ (api.requestDatabaseCopyXml (1, pages, total, items, *specification, nullptr),
                   ServerOutcome::completed);
        std::vector<juce::String> got;
        for (const auto& item : items)
            got.push_back (item.name);
        EXPECT_EQ (got, names) << specification->getType();
        EXPECT_EQ (pages, 1);
    }

    // An order number the account does not have is rejected rather than answered with an empty
    // page.
    OrderSpecification unknownOrder (1);
    int pages = 0, total = 0;
    std::vector<svsdk::Item> items;
    EXPECT_EQ (api.requestDatabaseCopyXml (1, pages, total, items, unknownOrder, nullptr), ServerOutcome::rejected);
}

TEST_F (CoreApiDownloadsTest, theStoreSearchMatchesWordsTagsAndPreferredProducts)
{
    const auto namesFor = [this] (const juce::String& query, const juce::String& seed = {})
    {
        auto search = searchFor (query);
        search.seed = seed;
        int pages = 0, total = 0;
        std::vector<svsdk::Item> items;
        EXPECT_EQ (api.requestDatabaseCopyXml (1, pages, total, items, search, nullptr), ServerOutcome::completed);
        juce::StringArray names;
        for (const auto& item : items)
            names.add (item.name);
        return names;
    };

    EXPECT_EQ (namesFor ("KICK"), juce::StringArray ("Kick 01.wav"));
    EXPECT_EQ (namesFor ("tag:a8d79b7a-364f-5df6-9f9a-fcc5fd594d3e bpm:120"),
               juce::StringArray ("Bass C2.wav", "Strings Swell C.wav"));
    EXPECT_EQ (namesFor (".wav preferred_products:102").getReference (0), "Bass C2.wav");
    EXPECT_EQ (namesFor ("series loop 7", "42"), namesFor ("series loop 7", "42")) << "a seed gives a stable order";
    // Comparing whole lists makes the same names in another order count as different.
    EXPECT_NE (namesFor ("series loop", "42"), namesFor ("series loop", "")) << "a seed shuffles";
}

TEST_F (CoreApiDownloadsTest, theServerTimeIsReadOrPostponed)
{
    juce::int64 time = 0;
    EXPECT_EQ (api.requestTimeStamp (time), ServerOutcome::completed);
    // The server counts seconds and JUCE milliseconds, hence the division; a minute of tolerance
    // allows for slow runs.
    EXPECT_NEAR ((double) time, (double) juce::Time::currentTimeMillis() / 1000.0, 60.0);

    // An unreadable reply with a good status is postponed here, while an item page in that state
    // is rejected. The value 42 shows that the caller's time is kept in both cases.
    for (const auto& reply : {answer (200, "no xml"), answer (503, "busy")})
    {
        server.setScriptedAnswer (Port::api, "/api/timestamp.xml", reply);
        time = 42;
        EXPECT_EQ (api.requestTimeStamp (time), ServerOutcome::postponed) << reply.status;
        EXPECT_EQ (time, 42);
    }
}

//==============================================================================
namespace
{
// Writes the promise of more pages in capitals, so the client has to recognise that spelling. Zero
// elements with more set gives a page that is empty but promises another.
std::string productsPage (int elements, bool more)
{
    std::string xml =
        "<products><paging><more_pages>" + std::string (more ? "TRUE" : "false") + "</more_pages></paging>";
    for (int i = 0; i < elements; ++i)
        xml += "<product><id>" + std::to_string (i) + "</id></product>";
    return xml + "</products>";
}
} // namespace

TEST_F (CoreApiDownloadsTest, pagedProductInformationStartsAtPageZeroWithoutAPageSize)
{
    std::vector<juce::String> ids;
    // The argument 5 becomes the since parameter. An element without an id still reaches the
    // callback, where it reads as empty text, and is counted among the 9.
    EXPECT_EQ (api.getPagedProductInformation (5,
                                               [&] (const juce::XmlElement& product)
                                               {
                                                   ids.push_back (product.getChildElementAllSubText ("id", {}));
                                                   return true;
                                               }),
               ServerOutcome::completed);
    // The fixture's products, then the catalogue file's own entries (one without an id).
    EXPECT_EQ (ids, (std::vector<juce::String>{"101", "102", "103", "104", "900", "201", "202", "", "203"}));
    const auto requests = requestsTo ("/api/cloud/products");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].query, "since=5&page=0");
    EXPECT_TRUE (logHas ("INFO CoreApi::applyNewPaging: processed 9 items over 1 pages"));
}

TEST_F (CoreApiDownloadsTest, aCallbackThatSaysNoCancelsThePaging)
{
    server.setScriptedSequence (Port::web, "/pages",
                                {answer (200, productsPage (2, true)), answer (200, productsPage (3, false))});
    int calls = 0;
    const auto base = SvURL (url ("/pages"));
    // The third call returns false on the first element of page 1. That page counts but the
    // refused element does not, hence 2 items over 2 pages, and the last two elements are not
    // visited.
    EXPECT_EQ (api.applyNewPaging (
                   base, [&] (const juce::XmlElement&) { return ++calls < 3; }, 25),
               ServerOutcome::cancelled);
    EXPECT_EQ (calls, 3);
    EXPECT_TRUE (logHas ("INFO CoreApi::applyNewPaging: processed 2 items over 2 pages"));
    const auto pages = parameterValues ("/pages", "page");
    EXPECT_EQ (pages, (std::vector<std::vector<std::string>>{{"0"}, {"1"}}));
    EXPECT_EQ (parameterValues ("/pages", "per_page").front(), std::vector<std::string>{"25"});
}

TEST_F (CoreApiDownloadsTest, anUnreadableLaterPageIsAskedAgainABoundedNumberOfTimes)
{
    const auto count = [] (const juce::XmlElement&) { return true; };
    const auto base = SvURL (url ("/pages"));

    // Page 1 is cut off once and then read well. The repeat uses the same page number and does not
    // count as another page, so the log says 3 items (2 and 1) over 2 pages.
    server.setScriptedSequence (
        Port::web, "/pages",
        {answer (200, productsPage (2, true)), answer (200, "cut"), answer (200, productsPage (1, false))});
    EXPECT_EQ (api.applyNewPaging (base, count, 0), ServerOutcome::completed);
    EXPECT_EQ (parameterValues ("/pages", "page"), (std::vector<std::vector<std::string>>{{"0"}, {"1"}, {"1"}}));
    EXPECT_TRUE (logHas ("INFO CoreApi::applyNewPaging: processed 3 items over 2 pages"));

    // A page that never parses fails the paging, as does an empty page that promises more.
    server.clearRecordedRequests();
    server.setScriptedSequence (Port::web, "/pages", {answer (200, productsPage (2, true)), answer (200, "never xml")});
    EXPECT_EQ (api.applyNewPaging (base, count, 0), ServerOutcome::rejected);
    // Page 0, the first try of page 1 and then the allowed repeats. The script has two entries, so
    // its last one answers every further request.
    EXPECT_EQ (requestsTo ("/pages").size(), 2u + CoreApi::maxUnreadablePageRepeats);
    EXPECT_TRUE (logHas ("INFO CoreApi::applyNewPaging: processed 2 items over 1 pages"));

    server.clearRecordedRequests();
    server.setScriptedSequence (Port::web, "/pages", {answer (200, "not xml")});
    EXPECT_EQ (api.applyNewPaging (base, count, 0), ServerOutcome::rejected);
    EXPECT_EQ (requestsTo ("/pages").size(), 1u) << "an unreadable first page ends at once";
    EXPECT_TRUE (logHasLineWith ("WARN CoreApi: page 0 of " + url ("/pages") + " is unusable: "));

    server.clearRecordedRequests();
    // An empty page that promises more could keep the paging going for ever, so it is refused at
    // its first request although it parses.
    server.setScriptedSequence (Port::web, "/pages", {answer (200, productsPage (0, true))});
    EXPECT_EQ (api.applyNewPaging (base, count, 0), ServerOutcome::rejected);
    EXPECT_EQ (requestsTo ("/pages").size(), 1u);
    EXPECT_TRUE (logHasLineWith ("is unusable: it is empty but promises more"));

    // A bad status on a later page ends the paging with that status's outcome, 502 giving
    // postponed, and the warning gives the address with the page that failed.
    server.setScriptedSequence (Port::web, "/pages", {answer (200, productsPage (1, true)), answer (502, "")});
    EXPECT_EQ (api.applyNewPaging (base, count, 0), ServerOutcome::postponed);
    const auto lines = coreLog.takeLines();
    EXPECT_TRUE (lines.joinIntoString ("\n").contains ("WARN CoreApi::applyNewPaging: status=502 for " +
                                                       base.toString (false) + "?page=1"));
}

//==============================================================================
TEST_F (CoreApiDownloadsTest, previewLinksAreOggForOwnedItemsAndNoisedForOthers)
{
    const auto web = juce::String (server.getBaseUrl (Port::web));
    SvURL link;
    // Starts as true so that the false checked below must come from the call. The two uuids differ
    // in one character near the end: the one with 8e01 is owned, the one with 8f01 is not.
    bool noised = true;
    EXPECT_EQ (api.requestPreviewLink ("0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e01", &link, &noised),
               ServerOutcome::completed);
    EXPECT_EQ (link.toString (true), web + "/cloud/previews/0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e01.ogg");
    EXPECT_FALSE (noised);
    EXPECT_EQ (api.requestPreviewLink ("0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8f01", &link, &noised),
               ServerOutcome::completed);
    EXPECT_TRUE (noised);
    EXPECT_TRUE (link.toString (true).endsWith ("_noised.ogg"));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (link.readEntireBinaryStream (bytes));
    EXPECT_TRUE (bytes.toString().startsWith ("OggS"));

    // Three entries beforehand and two afterwards show that the list is replaced, not extended.
    // The replies keep the order asked, with the item not owned first, and both uuids go out in
    // one request.
    std::vector<PreviewApiInterface::PreviewLinkResponse> responses (3);
    EXPECT_EQ (api.requestPreviewLinks (
                   {"0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8f01", "0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e01"}, responses),
               ServerOutcome::completed);
    ASSERT_EQ (responses.size(), 2u);
    EXPECT_EQ (responses[0].uuid, "0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8f01");
    EXPECT_TRUE (responses[0].isNoised);
    EXPECT_FALSE (responses[1].isNoised);
    EXPECT_EQ (parameterValues ("/api/cloud_items/bulk_preview.xml", "cloud_item[uuid][]").front().size(), 2u);
}

TEST_F (CoreApiDownloadsTest, bulkPreviewLinksAreKeptByteForByte)
{
    // The XML escape of & is undone, and nothing else may change: decoding or encoding the address
    // again could alter the %2F, the space or the plus sign.
    const std::string odd = "https://cdn.test/p/a%2Fb c.ogg?sig=x+y&amp;e=1";
    scriptApi ("/api/cloud_items/bulk_preview.xml", 200,
               "<items><item><uuid>u1</uuid><cloud_data><ogg>" + odd +
                   "</ogg></cloud_data></item><item><uuid>u2</uuid></item></items>");
    std::vector<PreviewApiInterface::PreviewLinkResponse> responses;
    EXPECT_EQ (api.requestPreviewLinks ({"u1", "u2"}, responses), ServerOutcome::completed);
    // The item without cloud_data is left out with a warning, and the call still completes, so the
    // list can be shorter than the request and a caller must match by uuid.
    ASSERT_EQ (responses.size(), 1u);
    EXPECT_EQ (responses[0].link.toString (true), "https://cdn.test/p/a%2Fb c.ogg?sig=x+y&e=1");
    EXPECT_TRUE (logHas ("WARN CoreApi::requestPreviewLinks: unexpected XML - no cloud_data"));
}

TEST_F (CoreApiDownloadsTest, a401AfterAFailedRenewalIsAConnectionErrorOnlyForBulkLinks)
{
    // The order matters: the client first gets a token, the server then forgets it, and only after
    // that does the token address start to fail. The next call thus meets a 401 it cannot cure by
    // signing in again.
    ASSERT_EQ (api.authenticate(), CoreOAuthToken::success);
    server.revokeAllTokens();
    server.setScriptedAnswer (Port::web, "/oauth/token", answer (500, "down"));

    std::vector<PreviewApiInterface::PreviewLinkResponse> responses;
    EXPECT_EQ (api.requestPreviewLinks ({"0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e01"}, responses),
               ServerOutcome::connectionError);
    SvURL link;
    bool noised = false;
    EXPECT_EQ (api.requestPreviewLink ("0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e01", &link, &noised),
               ServerOutcome::rejected);
    EXPECT_TRUE (link.isEmpty());
}

//==============================================================================
TEST_F (CoreApiDownloadsTest, anItemDownloadsIntoAFolderItCreates)
{
    juce::String link = "untouched";
    EXPECT_EQ (api.getCloudItemDownloadLink ("0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8f01", link), ServerOutcome::rejected)
        << "not owned";
    EXPECT_EQ (link, "untouched");
    ASSERT_EQ (api.getCloudItemDownloadLink ("0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e01", link), ServerOutcome::completed);

    const svtest::TemporaryFolder downloads;
    const auto target = downloads.getChildFile ("new folder/Kick 01.wav");
    EXPECT_EQ (api.downloadFileFromUrl (link, target), ServerOutcome::completed);
    const auto* item = catalogue().findItem ("0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e01");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (target.loadFileAsData (bytes));
    EXPECT_EQ (std::string ((const char*) bytes.getData(), bytes.getSize()),
               devcloud::DevCloudCatalogue::itemAudio (*item));
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*"), 1)
        << "no temporary file is left";
}

TEST_F (CoreApiDownloadsTest, aFailedOrCutOffDownloadLeavesTheTargetUntouched)
{
    // A short body is cut before the stream is handed over, a long one while it is read.
    ScriptedAnswer cutEarly = answer (200, std::string (100000, 'n'));
    cutEarly.cutAfterBytes = 60000;
    // 8 << 20 is 8388608 bytes and the cut comes at 6291456. Both cut replies have status 200, so
    // the client must notice the missing bytes itself; the status does not show it.
    ScriptedAnswer cutLate = answer (200, std::string (8 << 20, 'n'));
    cutLate.cutAfterBytes = 6 << 20;
    const std::vector<std::pair<ScriptedAnswer, ServerOutcome>> cases{{answer (404, "gone"), ServerOutcome::rejected},
                                                                      {cutEarly, ServerOutcome::connectionError},
                                                                      {cutLate, ServerOutcome::connectionError}};
    const svtest::TemporaryFolder temporary;
    const auto folder = temporary.getChildFile ("dl");
    const auto target = folder.getChildFile ("sample.wav");
    for (const auto& [reply, outcome] : cases)
    {
        ASSERT_TRUE (folder.createDirectory());
        // Written anew for each case, so every round starts from a good file that a failed
        // download must not replace.
        ASSERT_TRUE (target.replaceWithText ("good sample"));
        const auto link = script ("/file.wav", reply);
        EXPECT_EQ (api.downloadFileFromUrl (link, target), outcome) << reply.status;
        EXPECT_EQ (target.loadFileAsString(), "good sample");
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 1);
        // For the cut bodies the line says status=200, the status received before the break.
        EXPECT_TRUE (
            logHas ("WARN CoreApi::downloadFileFromUrl: status=" + juce::String (reply.status) + " for " + link));
    }
    folder.deleteRecursively();
}

//==============================================================================
TEST_F (CoreApiDownloadsTest, theCatalogueChecksumIsStoredWhateverTheStatus)
{
    juce::String checksum;
    EXPECT_EQ (api.getProductInformationDatabaseMd5 (nullptr), ServerOutcome::connectionError);
    EXPECT_EQ (api.getProductInformationDatabaseMd5 (&checksum), ServerOutcome::completed);
    EXPECT_EQ (checksum, juce::String (catalogue().productsXmlGzMd5));
    EXPECT_EQ (checksum.length(), 32);

    server.setScriptedAnswer (Port::web, "/cloud/products.xml.gz.md5", answer (503, "maintenance"));
    EXPECT_EQ (api.getProductInformationDatabaseMd5 (&checksum), ServerOutcome::postponed);
    // The error text replaces the good checksum, so a caller must look at the outcome before using
    // the value.
    EXPECT_EQ (checksum, "maintenance");
}

TEST_F (CoreApiDownloadsTest, theCatalogueFileIsWrittenFreshAndWhole)
{
    const svtest::TemporaryFolder temporary;
    const auto folder = temporary.getFolder();
    const auto target = folder.getChildFile ("products.xml.gz");
    ASSERT_TRUE (target.replaceWithText ("an older download"));

    EXPECT_EQ (api.getProductInformationDatabaseZip (target), ServerOutcome::completed);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (target.loadFileAsData (bytes));
    EXPECT_EQ (std::string ((const char*) bytes.getData(), bytes.getSize()), catalogue().productsXmlGz);
    // The stream reads the bytes without copying and the decompressor does not own the stream, so
    // both must stay alive until the text is read.
    juce::MemoryInputStream compressed (bytes, false);
    juce::GZIPDecompressorInputStream products (&compressed, false, juce::GZIPDecompressorInputStream::gzipFormat);
    EXPECT_TRUE (products.readEntireStreamAsString().contains ("<title>Dev Series Pack</title>"));

    server.setScriptedAnswer (Port::web, "/cloud/products.xml.gz", answer (404, "none"));
    EXPECT_EQ (api.getProductInformationDatabaseZip (folder.getChildFile ("other.gz")), ServerOutcome::rejected);
    EXPECT_TRUE (logHas ("WARN CoreApi: cannot download PID zip, status=404"));

    ScriptedAnswer cut = answer (200, catalogue().productsXmlGz);
    cut.cutAfterBytes = 100;
    server.setScriptedAnswer (Port::web, "/cloud/products.xml.gz", cut);
    EXPECT_EQ (api.getProductInformationDatabaseZip (folder.getChildFile ("cut.gz")), ServerOutcome::connectionError);
    // The one file is products.xml.gz, so the 404 above left nothing either.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 1) << "no file is left of a cut body";
}

//==============================================================================
TEST_F (CoreApiDownloadsTest, theCollectionsIndexRequestsEveryPageTheServerCounts)
{
    // The number becomes the last digit of the uuid, so it must be a single digit for the uuid to
    // stay well formed.
    const auto page = [] (int number)
    {
        return answer (200, "<collections><paging_meta><pages_count>3</pages_count></paging_meta><collection><uuid>"
                            "7d1e0b22-3a4c-4d5e-8f60-718293a4b50" +
                                std::to_string (number) + "</uuid><name>c" + std::to_string (number) +
                                "</name></collection></collections>");
    };
    server.setScriptedSequence (Port::api, "/api/collections.xml", {page (1), page (2), page (3)});
    std::vector<SvCollectionRow> rows;
    EXPECT_EQ (api.getCollectionsIndex (rows, 99), ServerOutcome::completed);

    ASSERT_EQ (rows.size(), 3u);
    EXPECT_EQ (rows[2].name, "c3");
    const auto requests = requestsTo ("/api/collections.xml");
    ASSERT_EQ (requests.size(), 3u);
    // Collections are paged from 1, unlike the product pages that start at 0, hence i + 1.
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ (requests[i].query, "page=" + std::to_string (i + 1) + "&per_page=50&since=99");

    // Three rows are already in the list and the first reply adds one before the 503, which makes
    // 4.
    server.setScriptedSequence (Port::api, "/api/collections.xml", {page (4), answer (503, "busy")});
    EXPECT_EQ (api.getCollectionsIndex (rows, 0), ServerOutcome::postponed);
    EXPECT_EQ (rows.size(), 4u) << "rows of earlier pages stay";

    // Lets the server list its own collections again; the rows are cleared because the call
    // appends.
    server.setScriptedAnswer (Port::api, "/api/collections.xml", passThrough());
    rows.clear();
    EXPECT_EQ (api.getCollectionsIndex (rows, 0), ServerOutcome::completed);
    EXPECT_EQ (rows.size(), server.getAccountState().getCollections().size());
    ASSERT_FALSE (rows.empty());
    EXPECT_EQ (rows[0].name, "Dev Favourites");
}
