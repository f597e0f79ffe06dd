// Writing a search query as text with 200 selected tags spread over ten categories (the key
// and instrument groups among them), grouped by category and narrowed, with and without a
// harmony search, whose exclusions match the free text with regular expressions.
#include "Search/SearchQuery.h"
#include "Tags/CommonTag.h"
#include "Tags/TagManager.h"

#include "Tags/OfflineTagManagerApi.h"

#include <benchmark/benchmark.h>

namespace
{
struct Fixture
{
    Fixture() : tags (api, {}, {}), query (tags)
    {
        const juce::Uuid top;
        tags.addTagToMemoryCache ({top, CommonTag::rootTagId, "Sounds", juce::Colours::orange, true}, false);

        const juce::Uuid categories[] = {CommonTag::instrumentsTag,
                                         CommonTag::genresTag,
                                         CommonTag::formatTag,
                                         CommonTag::keyTagId,
                                         CommonTag::labelsTag,
                                         juce::Uuid(),
                                         juce::Uuid(),
                                         juce::Uuid(),
                                         juce::Uuid(),
                                         juce::Uuid()};
        for (const auto& category : categories)
        {
            tags.addTagToMemoryCache ({category, top, "Category", juce::Colours::orange, true}, false);
            // The minor tag takes the place of one key tag.
            for (int i = 0; i < (category == CommonTag::keyTagId ? 19 : 20); ++i)
            {
                const juce::Uuid tag;
                tags.addTagToMemoryCache ({tag, category, "Tag " + juce::String (i), juce::Colours::orange, true},
                                          false);
                query.setTag (tag, TagState::selected, false);
            }
        }

        query.setTag (CommonTag::minorTag, TagState::selected, false);
        query.set (svsdk::SearchQuery::Ids::useBpm, true);
    }

    svtest::OfflineTagManagerApi api;
    svsdk::TagManager tags;
    svsdk::SearchQuery query;
};

void applyFiltersWith200Tags (benchmark::State& state)
{
    Fixture fixture;
    fixture.query.set (svsdk::SearchQuery::Ids::zezevaruMode, (int) state.range (1));
    const bool narrow = state.range (0) != 0;
    size_t length = 0;
    for (auto _ : state)
        length = (size_t) fixture.query.applyFiltersToSearchString (narrow, "kick").length();
    state.counters["tags"] = (double) fixture.query.getTags().size();
    state.counters["chars"] = (double) length;
}
} // namespace

BENCHMARK (applyFiltersWith200Tags)
    ->ArgNames ({"narrow", "zezevaruMode"})
    ->ArgsProduct ({{0, 1}, {0, 1}})
    ->Unit (benchmark::kMicrosecond);
