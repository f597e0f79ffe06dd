#pragma once

#include "Vectors/VectorsTable.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

class CoreApi;
class LocalSampleDatabase;

/** Fills the library's vector store with the server's harmony and rhythm vectors for the
    catalogue files of the library: asks the store which items still lack a settled vector,
    requests them in batches of 100 and writes each batch, with its cluster assignments, in
    one transaction. One run makes at most 100 requests; the store's selection carries the
    work on to the next run, so nothing is remembered between runs.

    Owned by the sync processor; run on the sync thread only. */
class CoreVectorsFetch
{
public:
    /** One answered item of a reply: a harmony then a rhythm vector. */
    struct ItemVectors
    {
        juce::Uuid uuid;
        std::vector<VectorsTable::ServerVector> vectors;
    };

    CoreVectorsFetch (CoreApi& api, LocalSampleDatabase& database);

    /** One fetch cycle. True when it ended because a request failed or a reply was unusable
        (work remains, try again next cycle); false otherwise, also when it stopped at the
        request limit or because shouldExit answered true. waitBeforeRetry is one short wait
        (a second in the sync thread), called repeatedly for the back-offs after HTTP 429. */
    bool run (std::function<bool()> shouldExit, std::function<void()> waitBeforeRetry);

    /** The reply's items; empty for a text that is not JSON, an object without an "items"
        array, or an empty one. Items without a usable uuid are dropped. Never throws. */
    static std::vector<ItemVectors> parseResponse (const juce::String& json);
    /** The same; understood tells an empty "items" array (the server has none of the items
        asked for) from a reply that is not one. */
    static std::vector<ItemVectors> parseResponse (const juce::String& json, bool& understood);

    static constexpr int maxRequestsPerRun = 100;
    static constexpr int itemsPerRequest = 100;
    /** A pending vector is asked for again once it is older than this. */
    static constexpr juce::int64 pendingRetrySeconds = 86400;

private:
    CoreApi& api;
    LocalSampleDatabase& database;

    JUCE_DECLARE_NON_COPYABLE (CoreVectorsFetch)
};
