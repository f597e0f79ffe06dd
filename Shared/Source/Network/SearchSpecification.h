#pragma once

#include "DownloadSpecification.h"
#include "ProductOrCollectionId.h"

#include <utility>
#include <vector>

namespace Sv
{
/** Items per page of a store search. */
inline int storeSearchPageSize = 50;

/** The similar-sound match version of the setting "intelligent_match_version": 1 when it is
    1, else 2. */
int getIntelligentMatchVersion();
} // namespace Sv

/** One store search as the cloud client requests its pages: the query, the seed, the
    similar-sound parameters and reference, and what the last reply said. The store search
    owns it; the cloud client writes the reply fields from the searching thread. */
struct SearchSpecification : public DownloadSpecification
{
    SearchSpecification() = default;
    SearchSpecification (juce::String queryText, juce::String seedText,
                         std::vector<std::pair<juce::String, juce::String>> parameters)
        : query (std::move (queryText)), seed (std::move (seedText)), extraParameters (std::move (parameters))
    {
    }

    int getType() const override { return search; }
    juce::String getDownloadingMessage() const override { return "Getting search results"; }
    int getDownloadPageSize() const override { return Sv::storeSearchPageSize; }
    bool usePostRequest() const override { return true; }

    // The similar-sound reference: mode 0 none, 2 rhythm, any other harmony.
    juce::Uuid referenceUuid = juce::Uuid::null();
    juce::String referenceFileName, referenceContentHash, referenceFeatureText, referenceEngineName;
    juce::File referenceFile;
    int referenceMode = 0;
    bool referenceListenOrigin = false;
    /** 0 takes the "intelligent_match_version" setting. */
    int matchVersion = 0;

    juce::String query, seed;
    std::vector<std::pair<juce::String, juce::String>> extraParameters;
    bool preprocess = false;
    bool exactPhrase = false;
    /** 0 means none. */
    int responseTimeoutMs = 0;

    // Written by the cloud client from each reply.
    mutable int lastStatus = 0;
    mutable std::vector<ProductOrCollectionId> associatedProducts;
};
