/*
 * Turns a user's search query into requirements and checks the text, folders and attribute ranges
 * that are carried over. The requirements start uncompiled: compileSearchString has to succeed
 * before getExpression gives something to match items with. The result also depends on the
 * narrowing option and on whether a product database is passed.
 */
#include "Search/SearchRequirements.h"

#include "Databases/Products/ProductInformationDatabase.h"
#include "Search/SearchQuery.h"
#include "Search/TSearchStringNodes.h"
#include "SearchTestLibrary.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

#include <gtest/gtest.h>

class SearchRequirementsTest : public ::testing::Test
{
protected:
    // Compiles the requirements, then tests every file of the library against the expression. A
    // failed compile returns a marker that equals no expected list, so it cannot pass for a search
    // without matches.
    juce::StringArray matchingFiles (SearchRequirements& requirements)
    {
        juce::StringArray names;
        if (! requirements.compileSearchString (nullptr, world.library.get()))
            return {"<compile failed>"};
        for (const auto& item : world.allFiles())
            if (requirements.getExpression()->matches (item))
                names.add (item.getFileName());
        names.sort (false);
        return names;
    }

    svtest::SearchTestLibrary world;
    // Uses the tags of world and so must be declared after it.
    svsdk::SearchQuery query{world.tags};
};

TEST_F (SearchRequirementsTest, theNarrowingSettingDecidesHowTagsOfOneCategoryCombine)
{
    // Both tags lie under Genres. kick2.wav has House and snare2.wav has Techno, but no file has
    // both: either tag is enough with narrowing off, and nothing matches with it on.
    query.setTag (world.house, TagState::selected, false);
    query.setTag (world.techno, TagState::selected, false);

    for (const auto& [narrow, expected] :
         std::vector<std::pair<bool, juce::StringArray>>{{false, {"kick2.wav", "snare2.wav"}}, {true, {}}})
    {
        Sv::getAppOptions().setOption (Sv::optionNarrowSearch, narrow);
        auto requirements = SearchRequirements::createSearchRequirementsFromQuery (query, world.tags, nullptr);
        EXPECT_EQ (requirements->getQueryText(), query.getTSearchQuery (narrow));
        // Has to come before matchingFiles, which compiles the requirements.
        EXPECT_EQ (requirements->getExpression(), nullptr) << "made uncompiled";
        EXPECT_EQ (matchingFiles (*requirements), expected) << "narrow_search2 " << (narrow ? "on" : "off");
    }
}

TEST_F (SearchRequirementsTest, foldersAndAttributeRangesComeFromTheQuery)
{
    const juce::Uuid a, b;
    const std::vector<std::pair<juce::String, std::vector<juce::Uuid>>> cases{
        {"", {}},
        {a.toDashedString(), {a}},
        {" " + a.toDashedString() + "  " + b.toString() + " ", {a, b}},
    };
    for (const auto& [text, folders] : cases)
    {
        // Ids are read with or without dashes, and extra blanks add no empty entries.
        query.set (svsdk::SearchQuery::Ids::folders, text);
        EXPECT_EQ (SearchRequirements::createSearchRequirementsFromQuery (query, world.tags, nullptr)->folders, folders)
            << "'" << text << "'";
    }

    query.setAudioAttributeFilter (svsdk::AudioAttributeId::fileDuration, 1.0f, 2.0f);
    query.setAudioAttributeFilter (svsdk::AudioAttributeId::numChannels, 1.0f, 1.0f);
    auto requirements = SearchRequirements::createSearchRequirementsFromQuery (query, world.tags, nullptr);
    const auto& expected = query.getAudioAttributeRanges().entries;
    // The loop indexes both lists, so their sizes must agree; the next check keeps it from passing
    // without comparing anything.
    ASSERT_EQ (requirements->audioAttributeEntries.size(), expected.size());
    ASSERT_FALSE (expected.empty());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (requirements->audioAttributeEntries[i].id, expected[i].id);
        EXPECT_EQ (requirements->audioAttributeEntries[i].start, expected[i].start);
        EXPECT_EQ (requirements->audioAttributeEntries[i].end, expected[i].end);
    }
    EXPECT_TRUE (requirements->candidateRowIds.empty());
}

TEST_F (SearchRequirementsTest, theProductDatabaseMakesReleaseARealTerm)
{
    // Declared before the requirements, which are given its address, so it outlives them.
    ProductInformationDatabase products (world.fixture.fileNamed ("pid.db"));
    query.set (svsdk::SearchQuery::Ids::useReleasedDate, true);
    query.set (svsdk::SearchQuery::Ids::minReleasedDate, 0.2);
    query.set (svsdk::SearchQuery::Ids::maxReleasedDate, 0.8);

    auto requirements = SearchRequirements::createSearchRequirementsFromQuery (query, world.tags, &products);
    ASSERT_TRUE (requirements->getQueryText().contains ("release:")) << requirements->getQueryText();
    ASSERT_TRUE (requirements->compileSearchString (nullptr, world.library.get()));
    // The cast gives null for any other kind of node, so the release term must be the top of the
    // expression.
    EXPECT_NE (dynamic_cast<TSearchString::SearchReleaseDate*> (requirements->getExpression()), nullptr)
        << requirements->getQueryText();
}
