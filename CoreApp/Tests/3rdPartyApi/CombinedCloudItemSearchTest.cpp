// The merge of several searches into one stream, driven by scripted sources on the message thread.
#include "3rdPartyApi/CombinedCloudItemSearch.h"
#include "Search/RecordingSearchListener.h"
#include "Support/ScriptedSearchSource.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

using namespace svtest;

namespace
{
using ScriptedSource = ScriptedSearchSource;

/** "L1-3 S1" -> "L1 L2 L3 S1". */
juce::String expand (const juce::String& compact)
{
    juce::StringArray names;
    for (auto& token : juce::StringArray::fromTokens (compact, " ", ""))
    {
        const auto prefix = token.substring (0, 1);
        const auto range = token.substring (1);
        const auto first = range.upToFirstOccurrenceOf ("-", false, false).getIntValue();
        const auto last = range.contains ("-") ? range.fromFirstOccurrenceOf ("-", false, false).getIntValue() : first;
        for (int i = first; i <= last; ++i)
            names.add (prefix + juce::String (i));
    }
    return names.joinIntoString (" ");
}

juce::String namesOf (const std::vector<CloudItem>& items, size_t from)
{
    juce::StringArray names;
    for (auto i = from; i < items.size(); ++i)
        names.add (items[i].getFileName());
    return names.joinIntoString (" ");
}

struct MergeStep
{
    char source;           // 'L' (library, added first) or 'S' (store)
    int report;            // items reported, or -1 for completion
    const char* batch;     // what the listener takes in this step
    bool completeAfter;    // whether the merge reports completion in this step
};

struct MergeCase
{
    const char* name;
    bool withStore;
    std::vector<MergeStep> steps;
};

class CombinedCloudItemSearchTest : public ::testing::Test
{
protected:
    CombinedCloudItemSearchTest()
    {
        auto ownedLibrary = std::make_unique<ScriptedSource> ("L", &deletions);
        library = ownedLibrary.get();
        search.addSource (std::move (ownedLibrary));
    }
    void addStore()
    {
        auto ownedStore = std::make_unique<ScriptedSource> ("S", &deletions);
        store = ownedStore.get();
        search.addSource (std::move (ownedStore));
    }

    int deletions = 0;
    CombinedCloudItemSearch search{20};
    ScriptedSource* library = nullptr;
    ScriptedSource* store = nullptr;
    RecordingSearchListener listener;
};
} // namespace

TEST_F (CombinedCloudItemSearchTest, mergesBatchByBatchAsTheRulesSay)
{
    const std::vector<MergeCase> cases = {
        {"library first, then the store (the worked example)", true,
         {{'L', 20, "L1-8", false},
          {'L', -1, "", false},
          {'S', 5, "S1 L9 S2 L10 S3 L11 S4 L12 S5 L13", false},
          {'S', -1, "L14-20", true}}},
        {"the store first; the round robin goes on from the store", true,
         {{'S', 5, "S1-5", false},
          {'L', 20, "L1-3", false},
          {'S', 2, "S6 L4 S7 L5", false},
          {'S', -1, "L6-20", false},
          {'L', -1, "", true}}},
        {"a fast start across refreshes until 8 items in all", true,
         {{'L', 3, "L1-3", false},
          {'S', 2, "S1-2", false},
          {'L', 10, "L4-6", false},
          {'S', 1, "S3 L7", false},
          {'L', -1, "", false},
          {'S', -1, "L8-13", true}}},
        {"a source that completes with no items is skipped", true,
         {{'S', -1, "", false},
          {'L', 12, "L1-8", false},
          {'L', -1, "L9-12", true}}},
        {"one source reports everything and completes at once", false,
         {{'L', 20, "L1-8", false},
          {'L', -1, "L9-20", true}}},
    };

    for (const auto& mergeCase : cases)
    {
        SCOPED_TRACE (mergeCase.name);
        CombinedCloudItemSearch merge{20};
        std::array<ScriptedSource*, 2> sources{};
        for (int i = 0; i < (mergeCase.withStore ? 2 : 1); ++i)
        {
            auto owned = std::make_unique<ScriptedSource> (i == 0 ? "L" : "S");
            sources[(size_t) i] = owned.get();
            merge.addSource (std::move (owned));
        }
        RecordingSearchListener recorder;
        merge.listener = &recorder;
        merge.start();

        int stepIndex = 0;
        for (const auto& step : mergeCase.steps)
        {
            SCOPED_TRACE ("step " + std::to_string (++stepIndex));
            auto& source = *sources[step.source == 'L' ? 0u : 1u];
            const auto before = recorder.taken.size();
            if (step.report < 0)
                source.completeNow();
            else
                source.report (step.report);
            EXPECT_EQ (namesOf (recorder.taken, before), expand (step.batch));
            EXPECT_EQ (recorder.completions, step.completeAfter ? 1 : 0);
            EXPECT_EQ (merge.isComplete(), step.completeAfter);
        }
        EXPECT_TRUE (merge.getAndClearResults().empty());
    }
}

TEST_F (CombinedCloudItemSearchTest, countsAndSeedAreTheSourcesSums)
{
    addStore();
    search.setRandomSeed (-7);
    EXPECT_EQ (library->randomSeed, -7);
    EXPECT_EQ (store->randomSeed, -7);
    EXPECT_EQ (search.getRandomSeed(), -7);

    search.listener = &listener;
    search.start();
    EXPECT_EQ (library->started, 1);
    EXPECT_EQ (store->started, 1);

    library->report (3);
    store->report (4);
    EXPECT_EQ (search.foundCount.load(), 7);
    EXPECT_EQ (search.searchedCount.load(), 14);
    EXPECT_EQ (search.getTotalItemsAvailable(), 200);
}

TEST_F (CombinedCloudItemSearchTest, withoutSourcesIsCompleteAndStartDoesNothing)
{
    CombinedCloudItemSearch empty{20};
    empty.listener = &listener;
    EXPECT_TRUE (empty.isComplete());
    empty.start();
    EXPECT_TRUE (listener.calls.isEmpty());
    EXPECT_FALSE (empty.canContinueSearch());
    EXPECT_EQ (empty.getTotalItemsAvailable(), 0);
}

TEST_F (CombinedCloudItemSearchTest, passesAFailureOnWithTheFailingSourceWhichStillCountsAsRunning)
{
    struct FailureListener : RecordingSearchListener
    {
        void onSearchFailed (BackgroundSearch& failing, const juce::String& message) override
        {
            from = &failing;
            RecordingSearchListener::onSearchFailed (failing, message);
        }
        BackgroundSearch* from = nullptr;
    } failures;

    addStore();
    search.listener = &failures;
    search.start();
    store->fail ("store offline");
    EXPECT_EQ (failures.calls, juce::StringArray ("failed: store offline"));
    EXPECT_EQ (failures.from, store);

    library->report (2);
    library->completeNow();
    EXPECT_FALSE (search.isComplete()) << "the failed source has not completed";
    store->completeNow();
    EXPECT_TRUE (search.isComplete());
    EXPECT_EQ (failures.completions, 1);
}

TEST_F (CombinedCloudItemSearchTest, continueSearchMakesTheSearchIncompleteAgain)
{
    addStore();
    store->canContinue = true;
    search.listener = &listener;
    search.start();
    library->report (2);
    library->completeNow();
    store->completeNow();
    ASSERT_TRUE (search.isComplete());

    EXPECT_TRUE (search.canContinueSearch());
    search.continueSearch();
    EXPECT_EQ (store->continued, 1);
    EXPECT_EQ (library->continued, 0) << "a source that cannot continue is left alone";
    EXPECT_FALSE (search.isComplete());

    store->report (3);
    store->completeNow();
    EXPECT_TRUE (search.isComplete());
    EXPECT_EQ (namesOf (listener.taken, 0), expand ("L1-2 S1-3"));
    EXPECT_EQ (listener.completions, 2);
}

TEST_F (CombinedCloudItemSearchTest, shutdownDropsSourcesWithoutWaitingForTheirThreads)
{
    addStore();
    store->threadRunning = true;
    auto* runningStore = store;
    search.listener = &listener;
    search.start();
    library->report (1);

    search.shutdown();
    EXPECT_EQ (search.getNumSources(), 0);
    EXPECT_EQ (search.listener.load(), nullptr);
    EXPECT_EQ (search.foundCount.load(), 0);
    EXPECT_EQ (deletions, 1) << "the library source has no running thread: deleted at once";
    EXPECT_TRUE (runningStore->exitSignalled.load());
    EXPECT_EQ (runningStore->listener.load(), nullptr);
    EXPECT_EQ (search.getNumWaitingForCleanup(), 1);

    // The queue checks on its timer and keeps the source while its thread runs.
    pumpMessagesUntil ([] { return false; }, 100);
    EXPECT_EQ (search.getNumWaitingForCleanup(), 1);
    EXPECT_EQ (deletions, 1);

    runningStore->threadRunning = false;
    EXPECT_TRUE (pumpMessagesUntil ([&] { return deletions == 2; }, 5000));
    EXPECT_EQ (search.getNumWaitingForCleanup(), 0);
    EXPECT_TRUE (search.isComplete());
}

TEST (ThreadCleanupQueueTest, destructionDeletesEverySearchRunningOrNot)
{
    int deletions = 0;
    {
        ThreadCleanupQueue queue (ThreadCleanupQueue::defaultIntervalMs);
        for (bool running : {true, false})
        {
            auto search = std::make_unique<ScriptedSource> ("X", &deletions);
            search->threadRunning = running;
            queue.add (std::move (search));
        }
        EXPECT_EQ (queue.size(), 2);
    }
    EXPECT_EQ (deletions, 2);
}
