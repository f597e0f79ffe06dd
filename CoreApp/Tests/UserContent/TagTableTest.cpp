/*
 * Compares the tag table with what depends on it: the fixed ids in the code, the rule files in the
 * source tree and the development cloud's tag document. Rows are found by id or by name, and a row
 * names its parent by name rather than by id. The table is read once and shared by the tests, none
 * of which changes it.
 */
#include "Analysis/TaggerTestSupport.h"

#include "Key/KeyInfo.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
const std::vector<svtest::TagRow>& table()
{
    // Read on the first call and kept until the program ends, so the row pointers returned by the
    // two lookups below stay valid.
    static const auto rows = svtest::readTagTable();
    return rows;
}

const svtest::TagRow* rowWithId (const juce::Uuid& id)
{
    for (const auto& row : table())
        if (row.id == id)
            return &row;
    return nullptr;
}

// Returns the first row with the name, or null. Uniqueness is tested for ids but not for names.
const svtest::TagRow* rowNamed (const juce::String& name)
{
    for (const auto& row : table())
        if (row.name == name)
            return &row;
    return nullptr;
}
} // namespace

TEST (TagTableTest, theTaggersFindTheirTagsUnderTheFixedIds)
{
    // An empty table would let the loops over its rows pass without checking anything.
    ASSERT_FALSE (table().empty());
    const std::pair<juce::Uuid, const char*> fixed[] = {
        {CommonTag::keyTagId, "Key"},       {CommonTag::instrumentsTag, "Instrument"}, {CommonTag::loopTag, "Loop"},
        {CommonTag::oneShotTag, "One-shot"}, {CommonTag::majorTag, "Major"},          {CommonTag::minorTag, "Minor"},
    };
    for (const auto& [id, name] : fixed)
    {
        const auto* row = rowWithId (id);
        ASSERT_NE (row, nullptr) << name;
        EXPECT_EQ (row->name, name);
    }

    juce::StringArray keyChildren;
    for (const auto& row : table())
        if (row.parent == "Key")
            keyChildren.add (row.name);
    // Order matters in this comparison: the children of Key must stand in the table as the note
    // names in their own order, followed by Major and Minor.
    auto expected = SvAnalysis::KeyInfo::noteNames;
    expected.addArray (juce::StringArray{"Major", "Minor"});
    EXPECT_EQ (keyChildren, expected);

    for (const char* name : {"WAV", "APPLE LOOPS", "REX2", "MIDI", "Stemvault Verse", "Stemvault Kitbox"})
        EXPECT_NE (rowNamed (name), nullptr) << name;
    for (const char* id : {"9e786b7d-9c28-4b70-a798-fcdf09381432", "3f46a776-e04c-43e7-b57e-f06dba028f39",
                           "de08e5a8-d1cd-4034-b03c-089e949a85fe"})
        EXPECT_NE (rowWithId (juce::Uuid (id)), nullptr) << id;

    std::set<juce::Uuid> ids;
    // insert() reports false in second when the id is already present, so a repeated id fails with
    // the name of the later row.
    for (const auto& row : table())
        EXPECT_TRUE (ids.insert (row.id).second) << row.name;
}

TEST (TagTableTest, everyRuleNamesTableTagsAndEveryKeyRuleANote)
{
    const auto rulesFolder = svtest::sourceTree().getChildFile ("CoreApp/Resources/TaggingRules");
    int keyRules = 0;
    for (const auto& file : rulesFolder.findChildFiles (juce::File::findFiles, true, "*.txt"))
        for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
        {
            if (line.startsWith ("//") || line.trim().isEmpty())
                continue;
            // Commas inside double quotes do not split. A line "kick,dry",<id>,bpm:120 gives three
            // fields: the first is skipped as the text to match, the second is looked up and the
            // third is passed over.
            const auto fields = juce::StringArray::fromTokens (line, ",", "\"");
            bool namesNote = false;
            for (int f = 1; f < fields.size(); ++f)
            {
                if (fields[f].startsWith ("bpm:"))
                    continue;
                const auto* row = rowWithId (juce::Uuid (fields[f]));
                ASSERT_NE (row, nullptr) << file.getFileName() << ": " << line;
                // Major and Minor are children of Key as well, so the parent alone would accept a
                // rule that names no note.
                namesNote = namesNote || (row->parent == "Key" && SvAnalysis::KeyInfo::noteNames.contains (row->name));
            }
            if (file.getParentDirectory().getFileName() == "key")
            {
                ++keyRules;
                EXPECT_TRUE (namesNote) << line;
            }
        }
    // Guards against a renamed or empty key folder, with which the note check would never run.
    EXPECT_GT (keyRules, 0);
}

TEST (TagTableTest, theDevelopmentCloudsTagDocumentCarriesTheTable)
{
    const auto document = juce::XmlDocument::parse (
        svtest::sourceTree().getChildFile ("tools/sv_devcloud/fixture/tags.xml"));
    ASSERT_NE (document, nullptr);
    std::map<juce::Uuid, std::pair<juce::String, juce::Uuid>> fixture; // id -> (name, parent)
    for (auto* tag : document->getChildWithTagNameIterator ("tag"))
    {
        auto* parent = tag->getChildByName ("parent");
        // A tag without a parent element gets the null id, the same value expected below for a row
        // whose parent is not in the table.
        fixture[juce::Uuid (tag->getChildElementAllSubText ("uuid", {}))] = {
            tag->getChildElementAllSubText ("name", {}),
            parent != nullptr ? juce::Uuid (parent->getChildElementAllSubText ("uuid", {})) : juce::Uuid::null()};
    }
    // Walks the table, not the document, so extra tags in the document do not fail the test.
    for (const auto& row : table())
    {
        SCOPED_TRACE (row.name);
        const auto found = fixture.find (row.id);
        ASSERT_NE (found, fixture.end());
        EXPECT_EQ (found->second.first, row.name);
        const auto* parent = rowNamed (row.parent);
        EXPECT_EQ (found->second.second, parent != nullptr ? parent->id : juce::Uuid::null());
    }
}
