#pragma once

#include "Search/BackgroundSearch.h"
#include "Search/SearchQuery.h"
#include "Similarity/SimilaritySearchPosition.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <vector>

class CurlManager;
class LocalSampleDatabase;
class ProductInformationDatabase;
class SearchApiInterface;
class ZezevaruFileResolver;

namespace svsdk
{
class TagManager;
}

/** A search of the maker's store: on its own thread "sv search" it asks the cloud for result
    pages of one query, writes each result item into a result database of its own (which the
    owner creates, usually in memory, and which outlives the search) and hands the items over
    to the listener on the message thread. It pages on demand: a first batch of up to
    maxResults items, then one more batch of that size per continueSearch().

    Failures are reported by onSearchFailed before the results and completion of the same
    delivery; the failed flag is never cleared, so every later delivery repeats it. */
class StoreBackgroundSearch : public ThreadedBackgroundSearch, private juce::AsyncUpdater
{
public:
    /** @param productDatabase, resolver may be null
        @param number handed on to the resolver */
    StoreBackgroundSearch (svsdk::TagManager& tags, ProductInformationDatabase* productDatabase,
                           SearchApiInterface& searchApi, CurlManager& httpManager, LocalSampleDatabase& resultDatabase,
                           const svsdk::SearchQuery& query, int maxResults, bool randomOrder, bool keepResults,
                           ZezevaruFileResolver* resolver, double number);
    ~StoreBackgroundSearch() override;

    // BackgroundSearch
    std::vector<CloudItem> getAndClearResults() override;
    /** Cancels this search's transfers and detaches the listener; the thread ends soon after,
        and no page is written once this has returned. Any thread. */
    void shutdown() override;
    void continueSearch() override;
    bool canContinueSearch() override;
    void start() override;
    std::vector<ProductOrCollectionId> getAssociatedProducts() override;

    /** The HTTP status of the last page request (998 when it was cancelled); for tests. */
    int getLastPageStatus() const noexcept { return lastPageStatus.load(); }

    /** Waited before the first request, so that a search replaced at once sends nothing. */
    static constexpr int startDelayMs = 100;
    /** How long continueSearch() waits for the previous run to end. */
    static constexpr int continueWaitMs = 2500;

private:
    void run() override;
    void handleAsyncUpdate() override;
    void getRecordsMatching (const juce::String& queryText);
    void fail (const juce::String& message);

    // Set once at construction.
    svsdk::TagManager& tagManager;
    ProductInformationDatabase* const productDatabase;
    SearchApiInterface& searchApi;
    CurlManager& httpManager;
    LocalSampleDatabase& resultDatabase;
    const svsdk::SearchQuery query;
    const juce::String queryText;
    const svsdk::SimilaritySearchPosition similarityOrigin;
    const int resultIncrement;
    const bool randomOrder;
    ZezevaruFileResolver* const resolver;
    const double resolverNumber;

    std::atomic<int> maxResults;
    std::atomic<bool> keepResults;

    // Search thread only (one run at a time, under searchLock).
    juce::CriticalSection searchLock;
    int resultCount = 0;
    int nextPage = 1;
    std::vector<CloudItem> pending;

    std::atomic<bool> moreAvailable{true};
    std::atomic<bool> referenceResolved{false};
    std::atomic<bool> failed{false};
    std::atomic<int> lastPageStatus{0};

    juce::CriticalSection failureLock;
    juce::String failureMessage; // guarded by failureLock

    juce::CriticalSection productsLock;
    std::vector<ProductOrCollectionId> associatedProducts; // guarded by productsLock

    /** Held while a page is written and during shutdown(). */
    juce::CriticalSection workLock;

    juce::CriticalSection resultsLock;
    std::vector<CloudItem> delivered; // guarded by resultsLock

    JUCE_DECLARE_NON_COPYABLE (StoreBackgroundSearch)
};
