/*
 * Builds the input of a library search by copying text, audio ranges and folders out of a query,
 * so the result no longer depends on that query's later changes.
 */
#include "Search/SearchRequirements.h"

#include "Search/SearchQuery.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

SearchRequirements::SearchRequirements (svsdk::TagManager& tags, ProductInformationDatabase* products)
    : TSearchString (tags, products)
{
}

std::unique_ptr<SearchRequirements>
SearchRequirements::createSearchRequirementsFromQuery (const svsdk::SearchQuery& query, svsdk::TagManager& tags,
                                                       ProductInformationDatabase* products)
{
    auto requirements = std::make_unique<SearchRequirements> (tags, products);
    // Read once here: changing the setting later does not alter the text of requirements already
    // made.
    const bool narrow = static_cast<bool> (Sv::getAppOptions()[Sv::optionNarrowSearch]);
    requirements->setQueryText (query.getTSearchQuery (narrow));
    requirements->audioAttributeEntries = query.getAudioAttributeRanges().entries;
    requirements->folders = query.getSearchFolders();
    return requirements;
}
