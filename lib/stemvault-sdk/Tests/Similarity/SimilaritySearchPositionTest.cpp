/*
 * Checks how a SimilaritySearchPosition is built from an item or from its XML text, how it is
 * written out as API parameters or XML, and how the distance between two positions adds up. Most
 * tests start from namedLoop or a default position and change a few fields, so that a result can
 * be traced to one cause. The tag tree is needed where notes and genres are turned into tag ids or
 * read back from them.
 */
#include "Similarity/SimilaritySearchPosition.h"

#include "Items/Item.h"
#include "Similarity/SimilaritySearchDebugLogger.h"
#include "Tags/CommonTag.h"
#include "../Tags/TestTagTree.h"

#include <gtest/gtest.h>

#include <cmath>

using svsdk::SimilaritySearchPosition;

namespace
{
const juce::Uuid houseTag ("00000000-0000-0000-0000-00000000a001");
const juce::Uuid deepHouseTag ("00000000-0000-0000-0000-00000000a002");
const juce::Uuid drumsTag ("00000000-0000-0000-0000-00000000b001");
// The one note in this tree. G is pitch class 7 when C is 0, which is why the tests use notes 67
// and 7.
const juce::Uuid keyOfGTag ("00000000-0000-0000-0000-00000000c007");

/** A three-level tag tree: genres > house > deep house, a drums tag elsewhere, and one key tag. */
struct SimilarityTags : svsdktest::TestTagTree
{
    // Deep house sits two levels below genres, so finding it as a genre takes a walk up the
    // ancestors. Parents are added first, and refresh comes last.
    SimilarityTags()
    {
        add (CommonTag::genresTag, "Genres", CommonTag::rootTagId);
        add (houseTag, "House", CommonTag::genresTag);
        add (deepHouseTag, "Deep House", houseTag);
        add (drumsTag, "Drums", CommonTag::rootTagId);
        add (CommonTag::keyTagId, "Key", CommonTag::rootTagId);
        add (keyOfGTag, "G", CommonTag::keyTagId);
        refresh();
    }
};

// Both names are filled in because missing names add to the distance. Note, genres, length, attack
// and decay keep their defaults.
SimilaritySearchPosition namedLoop()
{
    SimilaritySearchPosition p;
    p.uuid = juce::Uuid ("4eb5d41e-dcc0-438c-ba7c-159d5916cbdf");
    p.fileName = "kick_loop.wav";
    p.folderName = "/packs/house";
    p.tone = 1000.0f;
    p.bpm = 124.0f;
    p.rhythmicDensity = 0.5f;
    return p;
}

// The distance is the root of a sum of squared terms, so squaring it again lets a test read off
// what one term added.
float squaredDistance (const SimilaritySearchPosition& a, const SimilaritySearchPosition& b)
{
    svsdk::SimilaritySearchDebugLogger logger;
    const auto d = a.getDistanceTo (b, logger);
    return d * d;
}

// Keeps order and repeated names, both of which matter because a list parameter occurs once per
// genre.
std::vector<juce::String> namesOf (const std::vector<std::pair<juce::String, juce::String>>& parameters)
{
    std::vector<juce::String> names;
    for (const auto& parameter : parameters)
        names.push_back (parameter.first);
    return names;
}
} // namespace

TEST (SimilaritySearchPositionTest, apiParametersComeInTheirFixedOrder)
{
    SimilarityTags tags;
    auto p = namedLoop();
    // Numbers are written with six significant digits, so 1234567 becomes 1.23457e+06 and the last
    // digits are lost.
    p.length = 1234567.0f;
    p.tone = 0.25f;
    p.bpm = 120.0f;
    p.rhythmicDensity = 0.00001f;
    // 67 is five octaves of 12 plus 7, so the note parameter carries the id of the G tag.
    p.note.set (67);
    p.genres = { houseTag, deepHouseTag };

    const auto parameters = p.toApiParameters (tags);
    // The genre name appears twice, once for each genre, in the order in which the position holds
    // them.
    const std::vector<juce::String> expectedNames {
        "similar[length]",      "similar[tone]",        "similar[uuid]",       "similar[folder]",
        "similar[file]",        "similar[one_shot]",    "similar[note]",       "similar[rhythmic_density]",
        "similar[attack_time]", "similar[decay_time]",  "similar[bpm]",        "similar[genres][]",
        "similar[genres][]",
    };
    EXPECT_EQ (namesOf (parameters), expectedNames);
    EXPECT_EQ (parameters[0].second, "1.23457e+06");
    EXPECT_EQ (parameters[1].second, "0.25");
    EXPECT_EQ (parameters[2].second, "4eb5d41e-dcc0-438c-ba7c-159d5916cbdf");
    EXPECT_EQ (parameters[3].second, "/packs/house");
    EXPECT_EQ (parameters[5].second, "0");
    EXPECT_EQ (parameters[6].second, keyOfGTag.toDashedString());
    EXPECT_EQ (parameters[7].second, "1e-05");
    EXPECT_EQ (parameters[8].second, "0");
    EXPECT_EQ (parameters[10].second, "120");
    EXPECT_EQ (parameters[12].second, deepHouseTag.toDashedString());
}

TEST (SimilaritySearchPositionTest, apiParametersNeedAnItemAndSkipAMissingNote)
{
    SimilarityTags tags;
    // With neither a uuid nor a file name there is no item to compare with, so nothing is sent.
    EXPECT_TRUE (SimilaritySearchPosition().toApiParameters (tags).empty());

    // A file name alone is enough; the null uuid is still sent, written as zeros.
    SimilaritySearchPosition fileOnly;
    fileOnly.fileName = "snare.wav";
    fileOnly.isOneShot = true;
    const auto parameters = fileOnly.toApiParameters (tags);
    // Ten is the full list of 13 less the note and the two genres. The later entries move up, so
    // rhythmic density takes index 6.
    ASSERT_EQ (parameters.size(), 10u);
    EXPECT_EQ (parameters[2].second, "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ (parameters[5].second, "1");
    EXPECT_EQ (parameters[6].first, "similar[rhythmic_density]");
}

TEST (SimilaritySearchPositionTest, percentageSimilarComparesLeadingCharacters)
{
    // The score is the length of the shared start divided by the longer length: "ab" and "abc"
    // share 2 of 3. A first character that differs gives 0, case counts, and an empty side gives a
    // neutral 0.5.
    struct Case
    {
        const char* a;
        const char* b;
        float expected;
    };
    const Case cases[] = {
        { "", "", 0.5f },        { "abc", "", 0.5f },         { "abc", "abc", 1.0f },  { "abc", "abd", 2.0f / 3.0f },
        { "ab", "abc", 2.0f / 3.0f }, { "xbc", "abc", 0.0f }, { "kick", "KICK", 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (SimilaritySearchPosition::percentageSimilar (c.a, c.b), c.expected) << c.a << " / " << c.b;

    // Characters, not bytes: "é" is one character.
    EXPECT_FLOAT_EQ (SimilaritySearchPosition::percentageSimilar (juce::String::fromUTF8 ("caf\xc3\xa9"), "cafe"),
                     0.75f);
}

TEST (SimilaritySearchPositionTest, distanceToItselfDependsOnlyOnMissingNames)
{
    auto loop = namedLoop();
    loop.genres = { houseTag };
    EXPECT_EQ (squaredDistance (loop, loop), 0.0f);

    // Empty names score 0.5 even against themselves, so the distance is not zero. Of the 0.45, the
    // folder name accounts for 0.2, the same amount as in the missing-folder case of the next
    // test, and the file name for 0.25.
    SimilaritySearchPosition unnamed;
    svsdk::SimilaritySearchDebugLogger logger;
    EXPECT_NEAR (unnamed.getDistanceTo (unnamed, logger), std::sqrt (0.45f), 1e-6f);
}

TEST (SimilaritySearchPositionTest, distanceTermsAddAsWeighted)
{
    const auto base = namedLoop();
    // Works on a copy, so each case differs from base just in what its change sets.
    const auto with = [&base] (auto change) {
        auto p = base;
        change (p);
        return p;
    };
    const auto note = [] (int n) { return [n] (SimilaritySearchPosition& p) { p.note.set (n); }; };

    struct Case
    {
        const char* label;
        SimilaritySearchPosition a;
        SimilaritySearchPosition b;
        float addedSquare;
    };
    // Notes are compared by the shorter way round the octave: C to G is 7 semitones up but 5 down,
    // giving (5/6)^4, about 0.48, in either direction, and F sharp at 6 gives the full 1. One-shot
    // against loop is a flat 5: its tempo gap of 30, worth 1 between two loops, adds nothing
    // there.
    const Case cases[] = {
        { "C against F sharp", with (note (0)), with (note (6)), 1.0f },
        { "C against G", with (note (0)), with (note (7)), std::pow (5.0f / 6.0f, 4.0f) },
        { "G against C", with (note (7)), with (note (0)), std::pow (5.0f / 6.0f, 4.0f) },
        { "a note against none", with (note (0)), base, 1.0f },
        { "one-shot against loop", with ([] (auto& p) { p.isOneShot = true; p.length = 9.0f; p.bpm = 154.0f; }), base, 5.0f },
        { "only one loop has genres", with ([] (auto& p) { p.genres = { houseTag }; }), base, 3.0f },
        { "tempo 30 apart", with ([] (auto& p) { p.bpm = 154.0f; }), base, 1.0f },
        { "tone an octave apart", with ([] (auto& p) { p.tone = 2000.0f; }), base, 0.01f },
        { "folder missing on one side", with ([] (auto& p) { p.folderName = {}; }), base, 0.2f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (squaredDistance (c.a, c.b), c.addedSquare, 1e-5f) << c.label;

    auto shot = with ([] (auto& p) { p.isOneShot = true; p.length = 1.0f; p.attackTime = 0.01f; p.decayTime = 0.5f; });
    // Copied from shot, so the two differ in length and attack time alone.
    auto longerShot = shot;
    longerShot.length = 4.0f;    // two octaves: (2 * 0.25)^2
    longerShot.attackTime = 0.0f; // held to 0.0001
    // The floor keeps the logarithm finite for an attack of 0. From 0.01 to 0.0001 is a factor of
    // 100, about 6.64 octaves; halved and squared that is about 11.04.
    const auto attackTerm = std::pow ((std::log2 (0.01f) - std::log2 (0.0001f)) * 0.5f, 2.0f);
    EXPECT_NEAR (squaredDistance (shot, longerShot), 0.25f + attackTerm, 1e-4f);
}

TEST (SimilaritySearchPositionTest, genreMatchCountsSharedGenres)
{
    const auto withGenres = [] (std::vector<juce::Uuid> genres) {
        SimilaritySearchPosition p;
        p.genres = std::move (genres);
        return p;
    };
    // Two empty lists match fully at 1.0, yet anyGenresMatch is false for them because no genre is
    // shared. One shared genre out of two gives 0.5 whichever side is asked.
    const auto none = withGenres ({});
    const auto house = withGenres ({ houseTag });
    const auto both = withGenres ({ houseTag, deepHouseTag });
    const auto drums = withGenres ({ drumsTag });

    EXPECT_EQ (none.getPercentageGenreMatch (none), 1.0f);
    EXPECT_EQ (house.getPercentageGenreMatch (none), 0.0f);
    EXPECT_EQ (house.getPercentageGenreMatch (both), 0.5f);
    EXPECT_EQ (both.getPercentageGenreMatch (house), 0.5f);
    EXPECT_EQ (house.getPercentageGenreMatch (drums), 0.0f);
    EXPECT_TRUE (house.anyGenresMatch (both));
    EXPECT_FALSE (house.anyGenresMatch (drums));
    EXPECT_FALSE (none.anyGenresMatch (none));
}

TEST (SimilaritySearchPositionTest, textFormRoundTrips)
{
    auto p = namedLoop();
    // These characters have a meaning in XML and must be escaped when written and restored when
    // read.
    p.fileName = "a \"quoted\" & <odd> name.wav";
    // The values here and in the next two lines have no exact short decimal form, so the exact
    // comparisons below fail if the text carries too few digits.
    p.length = 0.1f;
    p.attackTime = 1.0f / 3.0f;
    p.decayTime = 2.5e-7f;
    p.bpm = 120.0f;
    p.isOneShot = true;
    p.genres = { houseTag, deepHouseTag };

    const auto text = p.toString();
    EXPECT_TRUE (text.startsWith ("<?xml")) << text;
    EXPECT_TRUE (text.contains ("<SimilaritySearchPosition ")) << text;
    EXPECT_TRUE (text.contains ("bpm=\"120.0\"")) << text;
    // The note was never set, and -1 stands for that in the text as well as in get().
    EXPECT_TRUE (text.contains ("note=\"-1\"")) << text;
    EXPECT_TRUE (text.contains ("genres=\"" + houseTag.toDashedString() + "," + deepHouseTag.toDashedString() + "\""))
        << text;

    const SimilaritySearchPosition back (text);
    EXPECT_EQ (back.uuid, p.uuid);
    EXPECT_EQ (back.length, p.length);
    EXPECT_EQ (back.tone, p.tone);
    EXPECT_EQ (back.rhythmicDensity, p.rhythmicDensity);
    EXPECT_EQ (back.attackTime, p.attackTime);
    EXPECT_EQ (back.decayTime, p.decayTime);
    EXPECT_EQ (back.bpm, p.bpm);
    EXPECT_EQ (back.fileName, p.fileName);
    EXPECT_EQ (back.folderName, p.folderName);
    EXPECT_EQ (back.isOneShot, p.isOneShot);
    EXPECT_EQ (back.note.get(), -1);
    EXPECT_EQ (back.genres, p.genres);
}

TEST (SimilaritySearchPositionTest, oddTextsReadAsDefaults)
{
    // Empty, not XML, and cut off: each must give a default position without failing.
    for (const char* text : { "", "not xml at all", "<SimilaritySearchPosition" })
    {
        const SimilaritySearchPosition p (text);
        EXPECT_TRUE (p.uuid.isNull()) << text;
        EXPECT_EQ (p.length, 0.0f) << text;
        EXPECT_TRUE (p.fileName.isEmpty()) << text;
        EXPECT_FALSE (p.isOneShot) << text;
        EXPECT_TRUE (p.genres.empty()) << text;
        EXPECT_EQ (p.note.get(), 0) << text; // a missing note reads as C
    }

    // A note of 200 is out of range and reads as no note. The gap between the two commas is kept
    // as a null uuid, so the list has three entries and drumsTag is at index 2.
    const SimilaritySearchPosition odd ("<SimilaritySearchPosition note=\"200\" genres=\""
                                        + houseTag.toDashedString() + ",," + drumsTag.toDashedString() + "\"/>");
    EXPECT_EQ (odd.note.get(), -1);
    ASSERT_EQ (odd.genres.size(), 3u);
    EXPECT_TRUE (odd.genres[1].isNull());
    EXPECT_EQ (odd.genres[2], drumsTag);
}

TEST (SimilaritySearchPositionTest, describesAServerItem)
{
    svsdk::Item item;
    item.uuid = juce::Uuid ("4eb5d41e-dcc0-438c-ba7c-159d5916cbdf");
    item.name = "kick.wav";
    item.path = "/packs/house/kick.wav";
    item.bpm = "128";
    // Tags of several kinds are mixed on purpose: those below genres become p.genres in item
    // order, the key tag gives note 7, and the one-shot tag sets isOneShot. The drums tag ends up
    // in none of these.
    item.tags = { drumsTag, deepHouseTag, keyOfGTag, CommonTag::oneShotTag, houseTag };
    // Attributes arrive as text under the server's names: file_duration fills length and
    // spectral_centroid fills tone.
    item.audioAttributes = { { "file_duration", "2.5" },      { "spectral_centroid", "1000" },
                             { "one_shot_attack_time", "0.01" }, { "one_shot_decay_time", "0.4" },
                             { "rhythmic_density", "0.75" },    { "swing", "0.3" } };

    SimilarityTags tags;
    const auto p = SimilaritySearchPosition::fromItem (item, tags);
    EXPECT_EQ (p.uuid, item.uuid);
    EXPECT_EQ (p.fileName, "kick.wav");
    EXPECT_EQ (p.folderName, "/packs/house");
    EXPECT_EQ (p.length, 2.5f);
    EXPECT_EQ (p.tone, 1000.0f);
    EXPECT_EQ (p.attackTime, 0.01f);
    EXPECT_EQ (p.decayTime, 0.4f);
    EXPECT_EQ (p.rhythmicDensity, 0.75f);
    EXPECT_EQ (p.bpm, 128.0f);
    EXPECT_EQ (p.genres, (std::vector<juce::Uuid> { deepHouseTag, houseTag }));
    EXPECT_TRUE (p.isOneShot);
    EXPECT_EQ (p.note.get(), 7);

    // Tempo text that is not a number and absent attributes read as 0. Without a key tag the note
    // is -1, unlike a note missing from the XML, which reads as 0.
    svsdk::Item bare;
    bare.bpm = "fast";
    bare.path = "kick.wav";
    const auto q = SimilaritySearchPosition::fromItem (bare, tags);
    EXPECT_EQ (q.bpm, 0.0f);
    EXPECT_EQ (q.length, 0.0f);
    EXPECT_EQ (q.folderName, "kick.wav"); // no folder part: the whole path
    EXPECT_FALSE (q.isOneShot);
    EXPECT_EQ (q.note.get(), -1);
}
