// The tag routes: parents, all tags, used tags and suggestions.
#include "Support/PluginRoutesTest.h"

using namespace svtest;

namespace
{
// Keeps the order of the answer, which the parents test relies on. Each tag must have a name, as
// reading a key that a const JSON object lacks is not allowed.
std::vector<std::string> namesOf (const nlohmann::json& tags)
{
    std::vector<std::string> names;
    for (const auto& tag : tags)
        names.push_back (tag["name"]);
    return names;
}
} // namespace

// Sends requests to the tag routes through the get() and parse() it inherits, against the tag tree
// and library of the shared fixture. Tests that count uses first swap in an empty library, then
// add their own tags to the tag manager and set them on files.
class CoreTagHandlersTest : public PluginRoutesTest
{
protected:
    void SetUp() override { fixture.attachTo (harness.context); }

    nlohmann::json tags (const juce::String& path)
    {
        const auto reply = get (path);
        // The status is checked here, so a test that expects an error has to call get() directly.
        EXPECT_EQ (reply.status, 200) << path << ": " << reply.body;
        return parse (reply);
    }

    /** A fresh library without tags in place of the fixture's. */
    std::shared_ptr<LocalSampleDatabase> useEmptyLibrary()
    {
        std::shared_ptr<LocalSampleDatabase> library = fixture.search.fixture.makeDatabase ("library");
        // The context and the caller share ownership. The tag manager stays the fixture's, so its
        // tags are still known although the new library uses none of them.
        harness.context.database = library;
        return library;
    }

    /** Tags a file of the library; a new tag id needs a transaction. */
    static void tagFile (LocalSampleDatabase& library, const juce::Uuid& file, const juce::Uuid& tag)
    {
        SqlScopedTransaction transaction (library.getDatabase());
        CloudItem (&library, file).setTag (tag);
    }

    juce::Uuid addTag (const juce::String& name, const juce::Uuid& parent)
    {
        // A default-constructed juce::Uuid is a new random one, so tags added this way do not
        // clash with the fixture's.
        const juce::Uuid id;
        harness.context.tagManager->addTagToMemoryCache ({id, parent, name, juce::Colours::orange, true}, false);
        return id;
    }
};

TEST_F (CoreTagHandlersTest, eachRouteAnswers503UntilItsServicesStart)
{
    // Moving the tag manager out leaves the context without one, which every route here must
    // report.
    auto tagManager = std::move (harness.context.tagManager);
    const struct
    {
        juce::String path;
        juce::String body;
    } cases[] = {
        {"/api/v1/tag/" + fixture.search.kick.toDashedString() + "/parents", "Tag manager not started yet\r\n"},
        {"/api/v1/tags", "Tag manager not started yet\r\n"},
        {"/api/v1/tags/used", "Tag manager or database not started yet\r\n"},
        {"/api/v1/tagsuggest?query=kick", "Tag manager not started yet\r\n"},
    };
    for (const auto& c : cases)
    {
        const auto reply = get (c.path);
        EXPECT_EQ (reply.status, 503) << c.path;
        EXPECT_EQ (reply.body, c.body) << c.path;
    }
    harness.context.tagManager = std::move (tagManager);
    // Now the tag manager is back and the library is missing. Only the route for used tags needs
    // both, so it still refuses while the list of all tags works.
    harness.context.database.reset();
    EXPECT_EQ (get (cases[2].path).body, cases[2].body);
    EXPECT_EQ (get (cases[1].path).status, 200);
}

TEST_F (CoreTagHandlersTest, parentsRunFromTheTagUpToBelowTheRoot)
{
    const auto& search = fixture.search;
    const auto top = tags ("/api/v1/tag/" + search.system.toDashedString() + "/parents");
    EXPECT_EQ (namesOf (top), (std::vector<std::string>{"System"}));

    // The uuid is sent without dashes here and with dashes above; the route takes both forms.
    const auto deep = tags ("/api/v1/tag/" + search.drums.toString() + "/parents");
    // The order is part of the contract: the tag itself comes first, then each parent upwards, and
    // the root is left out.
    EXPECT_EQ (namesOf (deep), (std::vector<std::string>{"Drums", "Instruments", "System"}));
    // The colour is written as alpha, red, green and blue in hex, so opaque orange is FFFFA500.
    EXPECT_EQ (deep[0], (nlohmann::json{{"isReadOnly", true},
                                        {"name", "Drums"},
                                        {"parentUuid", dashed (search.instruments)},
                                        {"svUiColour", "FFFFA500"},
                                        {"uuid", dashed (search.drums)}}));

    // The parents of this tag lead back to itself, so the walk up never meets the root.
    const auto looping = tags ("/api/v1/tag/" + fixture.loopA.toDashedString() + "/parents");
    EXPECT_GE (looping.size(), 2u);
    EXPECT_LE (looping.size(), 255u) << "the cap ends a chain that loops";

    // An id that cannot be used and a well-formed one that no tag has give different messages,
    // both with status 400. The last case makes a new random uuid, which no tag can have yet.
    const struct
    {
        juce::String uuid;
        juce::String body;
    } errors[] = {
        {"00000000-0000-0000-0000-000000000000", "Could not identify Tag uuid from request URL\r\n"},
        {"zzzz", "Could not identify Tag uuid from request URL\r\n"},
        {juce::Uuid().toDashedString(), "Tag uuid did not identify a known tag\r\n"},
    };
    for (const auto& c : errors)
    {
        const auto reply = get ("/api/v1/tag/" + c.uuid + "/parents");
        EXPECT_EQ (reply.status, 400) << c.uuid;
        EXPECT_EQ (reply.body, c.body) << c.uuid;
    }
}

TEST_F (CoreTagHandlersTest, allTagsListsEveryTagWithItsColour)
{
    const auto all = tags ("/api/v1/tags");
    EXPECT_EQ (all.size(), fixture.tags().getAllTags().size());
    std::map<std::string, nlohmann::json> byName;
    for (const auto& tag : all)
        byName[tag["name"]] = tag;
    EXPECT_EQ (byName["Red"]["svUiColour"], "FFFF0000");
    EXPECT_EQ (byName["Red"]["parentUuid"], dashed (fixture.search.genres));
    EXPECT_EQ (byName["Kicks"]["uuid"], dashed (fixture.kicksTag));
}

TEST_F (CoreTagHandlersTest, usedTagsOfAnEmptyLibraryAndOfOneLeafWithItsTree)
{
    const auto library = useEmptyLibrary();
    // The raw body is compared, so an empty result has to be an empty array and not null.
    EXPECT_EQ (get ("/api/v1/tags/used").body, "[]");
    EXPECT_EQ (get ("/api/v1/tags/used?populateTree=true").body, "[]");

    const auto branch = addTag ("Branch", CommonTag::rootTagId);
    const auto leaf = addTag ("Leaf", branch);
    // Only the leaf is set on a file. Its parent can therefore appear in an answer only through
    // populateTree.
    tagFile (*library, fixture.search.fixture.kickFiles[0], leaf);

    const auto used = tags ("/api/v1/tags/used");
    ASSERT_EQ (used.size(), 1u);
    EXPECT_EQ (used[0]["name"], "Leaf");
    EXPECT_EQ (used[0]["uses"], 1);

    // The letter case of the value is ignored. The last one is decoded twice, from "%2574rue" to
    // "%74rue" to "true".
    for (const auto* value : {"true", "TRUE", "True", "%2574rue"})
    {
        const auto tree = tags (juce::String ("/api/v1/tags/used?populateTree=") + value);
        std::map<std::string, int> uses;
        for (const auto& tag : tree)
            uses[tag["name"]] = tag["uses"];
        // The branch is added to complete the tree and shows 0 uses, as uses of a child are not
        // counted for its parent.
        EXPECT_EQ (uses, (std::map<std::string, int>{{"Branch", 0}, {"Leaf", 1}})) << value;
        // Both ids are random, so over many runs an order by name or by depth would not pass for
        // uuid order.
        EXPECT_LT (juce::Uuid (juce::String (tree[0]["uuid"].get<std::string>())),
                   juce::Uuid (juce::String (tree[1]["uuid"].get<std::string>())))
            << "in uuid order";
    }
    // Any other value counts as false, which leaves the leaf alone.
    EXPECT_EQ (tags ("/api/v1/tags/used?populateTree=yes").size(), 1u);
}

TEST_F (CoreTagHandlersTest, usedTagsTreeEndsForATagWhoseParentsLoop)
{
    const auto library = useEmptyLibrary();
    tagFile (*library, fixture.search.fixture.kickFiles[0], fixture.loopA);
    std::map<std::string, int> uses;
    for (const auto& tag : tags ("/api/v1/tags/used?populateTree=true"))
        uses[tag["name"]] = tag["uses"];
    // Each tag of the loop is listed once: the one in use with its count, its parent with 0.
    EXPECT_EQ (uses, (std::map<std::string, int>{{"Loop A", 1}, {"Loop B", 0}}));
}

TEST_F (CoreTagHandlersTest, suggestionsByPrefixAndByWholeWord)
{
    // Sorting leaves the order of the suggestions open; only which tags are found is checked.
    const auto sorted = [] (std::vector<std::string> names) {
        std::sort (names.begin(), names.end());
        return names;
    };
    EXPECT_EQ (sorted (namesOf (tags ("/api/v1/tagsuggest?query=kick"))), (std::vector<std::string>{"Kick", "Kicks"}));
    EXPECT_EQ (sorted (namesOf (tags ("/api/v1/tagsuggest?query=KICK"))), (std::vector<std::string>{"Kick", "Kicks"}));
    // No tag has to start with the whole text: one complete word of the query, "house", is enough
    // to find the tag.
    EXPECT_EQ (namesOf (tags ("/api/v1/tagsuggest?query=deep%20house")), (std::vector<std::string>{"House"}));
    // The server's first decoding turns %2520 into %20 and the second turns that into a space.
    EXPECT_EQ (namesOf (tags ("/api/v1/tagsuggest?query=deep%2520house")), (std::vector<std::string>{"House"}))
        << "decoded once more";
    EXPECT_EQ (get ("/api/v1/tagsuggest?query=zzz").body, "[]");

    // A missing query and an empty one are treated alike, as bad requests, unlike a query that
    // merely finds nothing.
    for (const auto* path : {"/api/v1/tagsuggest", "/api/v1/tagsuggest?query="})
    {
        const auto reply = get (path);
        EXPECT_EQ (reply.status, 400) << path;
        EXPECT_EQ (reply.body, "No query string detected.\r\n") << path;
    }
}
