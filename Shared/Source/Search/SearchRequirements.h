#pragma once

#include "AudioAttributes/AudioAttributeFilter.h"
#include "Search/TSearchString.h"

#include <memory>
#include <vector>

namespace svsdk
{
class SearchQuery;
}

/** Everything one library search needs, handed over as one owned object: the query in the
    search language, the audio-attribute ranges, the folders it is limited to (empty: the
    whole library) and, for one candidate filtering at a time, candidate row ids. Made on
    the caller's thread, compiled and used by the search thread it is moved into. */
class SearchRequirements : public TSearchString
{
public:
    SearchRequirements (svsdk::TagManager& tags, ProductInformationDatabase* products);

    /** The query's text (narrowed by the setting "narrow_search2"), ranges and folders, with
        the product database so that "release" is available. Not compiled. */
    static std::unique_ptr<SearchRequirements> createSearchRequirementsFromQuery (const svsdk::SearchQuery& query,
                                                                                  svsdk::TagManager& tags,
                                                                                  ProductInformationDatabase* products);

    std::vector<svsdk::AudioAttributeFilter::Entry> audioAttributeEntries;
    std::vector<juce::Uuid> folders;
    std::vector<juce::int64> candidateRowIds;
};
