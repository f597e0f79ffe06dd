/*
 * Runs ranked library searches against a small test library and checks what reaches the listener:
 * the order of the rows, the failure texts and the sequence of calls. A test adds files with
 * vectors to the world, packs them, makes a search from a reference and runs it to completion
 * through a recording listener. Packing has to come between adding the files and searching, or
 * there is no centroid set to rank with. A further run with true as its last argument asks for the
 * next page.
 */
#include "Vectors/VectorRankedLibrarySearch.h"

#include "RankedSearchTestWorld.h"
#include "SharedTestEnvironment.h"
#include "Vectors/HarmonyVectorMaths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <random>

using namespace svtest;
using Search = VectorRankedLibrarySearch;
using Reference = Search::Reference;
using Mode = svsdk::SearchQuery::ZezevaruMode;
using Engine = Sv::HarmonicMatchEngine;

namespace
{
const Mode rhythmMode = (Mode) 2;
const Mode harmonyMode = (Mode) 1;

/** An audio source that counts its calls and has no audio. */
struct CountingAudioSource : ReferenceAudioSource
{
    ReferenceAudio provideAudio (const std::function<bool()>&) override
    {
        // The count shows whether a search asked for audio at all. The text returned below is the
        // one the failure test expects at the listener.
        ++calls;
        return {{}, true, 0.0, "No recording to match."};
    }
    // Atomic, so a call made from another thread is still counted correctly.
    std::atomic<int> calls{0};
};

class VectorRankedLibrarySearchTest : public ::testing::Test
{
protected:
    // Logging starts before the test body because logLines() reads the core log.
    void SetUp() override { environment.startLogging(); }

    int logLines (const juce::String& text) const { return linesContaining (environment.readCoreLog(), text).size(); }

    // Declaration order matters: plain is filled through world, so world has to be constructed
    // before it.
    SharedTestEnvironment environment;
    RankedSearchTestWorld world;
    const juce::Uuid plain = world.addFolder ("Plain");
};

//==============================================================================
TEST_F (VectorRankedLibrarySearchTest, aStoredVectorIsRankedWithoutTheCoreAndTheReferenceNeverAppears)
{
    std::mt19937 random (3);
    // The reference gets this same vector, so distances follow from how the others are altered:
    // near differs by 0.5 in one value, far by 0.5 in each of 192 on top of a rotation, and
    // transposed by a rotation alone.
    const auto query = randomVector (192, random);
    const auto reference = world.addFile ("reference.wav", plain, 0, query);
    auto near = query, far = HarmonyVectorMaths::rotate (query, 3);
    near[0] += 0.5f;
    for (auto& x : far)
        x += 0.5f;
    world.addFile ("near.wav", plain, 1, near);
    world.addFile ("transposed.wav", plain, 2, HarmonyVectorMaths::rotate (query, 5));
    world.addFile ("far.wav", plain, 3, far);
    world.pack();

    // Harmony with engine 0: the stored vector, though a file and an audio source are given.
    auto source = std::make_shared<CountingAudioSource>();
    auto search = world.makeSearch ({reference, world.folder.getChildFile ("unused.wav"), 0.0, source, harmonyMode,
                                     Engine::standard});
    RecordingSearchListener listener;
    listener.runToCompletion (*search);

    // A pure rotation costs nothing under harmony, so transposed comes before near. The reference
    // is absent although it would match itself exactly.
    EXPECT_EQ (RankedSearchTestWorld::names (listener.taken).joinIntoString (","), "transposed,near,far");
    EXPECT_EQ (listener.calls, juce::StringArray ("results", "complete"));
    EXPECT_EQ (source->calls.load(), 0);
    const auto info = search->queryEngine();
    EXPECT_EQ (info.engine, "zezevaru");
    EXPECT_EQ (info.engineVersion, "");
    EXPECT_EQ (info.origin, "stored");
    EXPECT_FALSE (info.mark);
    // Four rows are packed; the reference is not counted.
    EXPECT_EQ (search->getTotalItemsAvailable(), 3);
    EXPECT_EQ (search->foundCount.load(), 3);
    EXPECT_FALSE (search->distanceForRow (reference));
    // Asserted because the next line dereferences the optional.
    ASSERT_TRUE (search->distanceForRow (listener.taken[0].getRowId()));
    EXPECT_NEAR (*search->distanceForRow (listener.taken[0].getRowId()), 0.0f, 0.01f);
    EXPECT_FALSE (search->canContinueSearch()) << "four rows are one slab";
    EXPECT_EQ (logLines ("Listen reference"), 0);

    // Mode 2 takes the stored rhythm vector whatever the engine, and asks no audio source.
    auto rhythm = world.makeSearch ({reference, {}, 0.0, source, rhythmMode, Engine::soundMatch});
    RecordingSearchListener rhythmListener;
    rhythmListener.runToCompletion (*rhythm);
    // The order now follows the numbers 1, 2 and 3 given to addFile, not the harmony vectors.
    EXPECT_EQ (RankedSearchTestWorld::names (rhythmListener.taken).joinIntoString (","), "near,transposed,far");
    EXPECT_EQ (source->calls.load(), 0);
}

TEST_F (VectorRankedLibrarySearchTest, theFirstPageMovesTheSeventhAndLaterItemsOfOneProductBehindAllOthers)
{
    // Page 1 (the first slab of 250 rows): the reference, eight items of product 7, three
    // others and 238 fillers that the filter drops. Page 2: eight items of product 8 and two others.
    const auto product7 = world.addFolder ("Seven", 7);
    const auto product8 = world.addFolder ("Eight", 8);
    const auto fillers = world.addFolder ("Fillers");
    // Rows rank by the number they are added with. The reference, 8, 3 and 238 rows make exactly
    // 250, so number 250 opens the second page.
    const auto reference = world.addFile ("reference.wav", plain, 0);
    world.addFiles ("seven", product7, 1, 8);
    world.addFiles ("other", plain, 9, 3);
    world.addFiles ("filler", fillers, 12, 238);
    world.addFiles ("eight", product8, 250, 8);
    world.addFiles ("late", plain, 258, 2);
    world.pack();

    // The folder list leaves out fillers, so those rows take up places in the slab but never reach
    // the listener.
    auto search = world.makeSearch ({reference, {}, 0.0, nullptr, rhythmMode, Engine::standard}, "all:yes",
                                    {plain, product7, product8});
    RecordingSearchListener listener;
    listener.runToCompletion (*search);
    // The seventh and eighth items of product 7 move behind the three others; they are postponed,
    // not dropped.
    EXPECT_EQ (RankedSearchTestWorld::names (listener.taken).joinIntoString (","),
               "seven 0,seven 1,seven 2,seven 3,seven 4,seven 5,other 0,other 1,other 2,seven 6,seven 7");
    ASSERT_TRUE (search->canContinueSearch());

    // The listener keeps adding to taken, so it is emptied to see the second page alone.
    listener.taken.clear();
    listener.runToCompletion (*search, true);
    // Product 8 has eight items as well but keeps its ranked order, because the limit of six
    // applies to the first page.
    EXPECT_EQ (RankedSearchTestWorld::names (listener.taken).joinIntoString (","),
               "eight 0,eight 1,eight 2,eight 3,eight 4,eight 5,eight 6,eight 7,late 0,late 1");
    // 11 rows from the first page and 10 from the second.
    EXPECT_EQ (search->getTotalItemsAvailable(), 21);
    EXPECT_FALSE (search->canContinueSearch());

    // The first page's report, with its duration and distance summary.
    const auto report = linesContaining (environment.readCoreLog(), "Vector ranked search: page 1, 11 of 250 ranked "
                                                                    "rows passed the filter, ");
    ASSERT_EQ (report.size(), 1) << environment.readCoreLog().joinIntoString ("\n");
    EXPECT_TRUE (report[0].contains ("duration_ms"));
    EXPECT_TRUE (report[0].contains ("array_data_vector_search_page_rows_int"));
    EXPECT_TRUE (report[0].contains ("array_data_vector_search_nearest_x10_int"));
    EXPECT_EQ (logLines ("Vector ranked search: page 2"), 0) << "a quick later page is not reported";
}

TEST_F (VectorRankedLibrarySearchTest, aFilterThatRejectsEveryRowGivesEmptyPagesThatStillComplete)
{
    const auto reference = world.addFile ("reference.wav", plain, 0);
    // With the reference this makes 2101 rows, more than eight slabs of 250 (2000), so the first
    // run ends with rows still unranked.
    world.addFiles ("row", plain, 1, 2100);
    world.pack();

    auto search = world.makeSearch ({reference, {}, 0.0, nullptr, rhythmMode, Engine::standard}, "zzzz");
    RecordingSearchListener listener;
    listener.runToCompletion (*search);
    EXPECT_TRUE (listener.taken.empty());
    EXPECT_EQ (listener.calls, juce::StringArray ("results", "complete"));
    EXPECT_TRUE (search->canContinueSearch()) << "eight slabs leave rows to rank";

    listener.runToCompletion (*search, true);
    EXPECT_TRUE (listener.taken.empty());
    // Counted over both runs, as the same listener is used without a reset.
    EXPECT_EQ (listener.completions, 2);
    EXPECT_FALSE (search->canContinueSearch());
}

TEST_F (VectorRankedLibrarySearchTest, failuresReachTheListenerBeforeResultsAndCompletionAfterEveryRun)
{
    // Stored but never packed: the vector exists while no centroid set does, which is what the
    // last case needs.
    const auto stored = world.addFile ("stored.wav", plain, 0);
    auto source = std::make_shared<CountingAudioSource>();

    struct Case
    {
        Reference reference;
        bool pack;
        juce::String message, report;
        // A running total for the shared source, not the calls of one case. The last case has no
        // source and still expects the 1 left by the case before it.
        int sourceCalls;
    };
    const juce::String noAudio ("The reference has no audio to match against.");
    // Among these cases, harmony with soundMatch is the one combination that asks the audio
    // source, and the source's own message then takes the place of the general one.
    const Case cases[] = {
        {{0, {}, 0.0, nullptr, harmonyMode, Engine::standard}, false, noAudio, "no query vector", 0},
        {{0, {}, 0.0, source, harmonyMode, Engine::standard}, false, noAudio, "no query vector", 0},
        {{0, {}, 0.0, source, rhythmMode, Engine::soundMatch}, false, noAudio, "no query vector", 0},
        {{0, {}, 0.0, source, harmonyMode, Engine::soundMatch}, false, "No recording to match.", "no query vector", 1},
        {{stored, {}, 0.0, nullptr, rhythmMode, Engine::standard}, false,
         "Your library's sounds have not been indexed for matching yet.", "ranking - no active centroid set", 1},
    };
    for (const auto& c : cases)
    {
        auto search = world.makeSearch (c.reference);
        RecordingSearchListener listener;
        listener.runToCompletion (*search);
        EXPECT_EQ (listener.calls, juce::StringArray ("failed: " + c.message, "results", "complete")) << c.message;
        EXPECT_EQ (source->calls.load(), c.sourceCalls) << c.message;
        EXPECT_FALSE (search->canContinueSearch());
        // At least one, since several cases share a report text and write to the same log.
        EXPECT_GE (logLines ("Vector ranked search: " + c.report), 1) << c.report;

        // Failed is final: a later run reports it again and does nothing else.
        listener.calls.clear();
        listener.runToCompletion (*search, true);
        EXPECT_EQ (listener.calls, juce::StringArray ("failed: " + c.message, "results", "complete"));
    }
}

TEST (VectorRankedLibrarySearchParts, distanceSummariesRoundHalvesToEvenAndSeedsKeepTheirMagnitudePlusOne)
{
    // Sorted, the values are 0.1, 0.25 and 0.35. The median 2.5 rounds to 2; with fewer than five
    // values the fifth falls back to the last, where 3.5 rounds to 4.
    const auto summary = Search::summariseDistances ({0.35f, 0.1f, 0.25f});
    EXPECT_EQ (summary["vector_search_nearest_x10_int"], "1");
    EXPECT_EQ (summary["vector_search_fifth_x10_int"], "4");
    EXPECT_EQ (summary["vector_search_median_x10_int"], "2");
    EXPECT_EQ (summary["VECTOR_SEARCH_PAGE_ROWS_INT"], "3");
    // The middle values are 0.45 and 0.65; the upper one gives 6.5, which rounds to the even 6.
    EXPECT_EQ (Search::summariseDistances ({0.05f, 0.15f, 0.45f, 0.65f, 0.85f, 1.0f})["vector_search_median_x10_int"],
               "6") << "the upper median of an even count";
    EXPECT_EQ (Search::summariseDistances ({}).size(), 0);

    RankedSearchTestWorld world;
    auto search = world.makeSearch ({});
    EXPECT_EQ (search->getRandomSeed(), 1);
    // -5 becomes 5 + 1 = 6. The magnitude of the smallest int does not fit an int and the largest
    // plus one would overflow, so both are held at the maximum.
    const std::pair<int, int> seeds[] = {{-5, 6},
                                         {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()},
                                         {std::numeric_limits<int>::max(), std::numeric_limits<int>::max()}};
    for (const auto& [seed, kept] : seeds)
    {
        search->setRandomSeed (seed);
        EXPECT_EQ (search->getRandomSeed(), kept) << seed;
    }
}
} // namespace
