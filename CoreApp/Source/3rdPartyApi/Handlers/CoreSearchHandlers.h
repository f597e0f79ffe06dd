#pragma once

#include "3rdPartyApi/LocalApiUrlHandler.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

class CombinedCloudItemSearch;
class LocalSampleDatabase;

/** What a search route may be told beyond the context; the defaults are the running core's. */
struct CoreSearchRouteOptions
{
    /** Called for every new run before its sources are made. Returning true means the
        callee added the sources itself, and the route's own are not made. */
    std::function<bool (CombinedCloudItemSearch&)> onNewSearch;
    /** Makes the in-memory database the store search writes into. */
    std::function<juce::Result (std::unique_ptr<LocalSampleDatabase>&)> createStoreResults;
    /** Milliseconds of a steady clock, for the deadline below. */
    std::function<juce::int64()> clockMs;
    /** How long one request waits for its page and lingers on its search, in all. */
    juce::int64 waitLimitMs = 60000;
    int pollIntervalMs = 100;
};

/** What both search routes share: reading the request, the session's run, the wait for the
    page and the linger. */
class CoreSearchRouteHandler : public LocalApiUrlHandler
{
public:
    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) final;

protected:
    CoreSearchRouteHandler (CoreContext& context, CoreSearchRouteOptions options, bool userContentOnly);

private:
    CoreContext& context;
    const CoreSearchRouteOptions options;
    const bool userContentOnly;
};

/** "/api/v1/search?query=…&page=…&tags=…&hidden=…&randomSeed=…&target=…": one page of a search
    of the library ("local", the default), the store ("store") or both ("both"), in the item
    JSON of the item routes. The run is kept in the session as "SearchItem" for 60 s after its
    last use, and a request with the same query (any letter case), seed, hidden mode and target,
    and the same library revision unless the target is the store, is answered from it. Page 0
    holds the merge's first batch (at most 8 items), every later page one further batch.

    A request waits for its page and then lingers until the search has completed, polling;
    both end when the server stops or after a deadline (answering what exists then), while the
    search itself runs on in the session. 503 until the library, tag manager, product
    database and, for the store, the cloud client exist. */
class CoreSearchHandler : public CoreSearchRouteHandler
{
public:
    explicit CoreSearchHandler (CoreContext& context, CoreSearchRouteOptions options = {})
        : CoreSearchRouteHandler (context, std::move (options), false)
    {
    }
};

/** "/api/v1/searchSvSdkItem?q=…&page=…&hidden=…&seed=…": the user's own content in the
    library ("(q) AND flags:256"), as the shared data model's item JSON with local paths, in
    pages of 50 after the first batch. Shares the session's "SearchItem" with the route above,
    so a search on one replaces the other's. */
class CoreSearchSvSdkItemHandler : public CoreSearchRouteHandler
{
public:
    explicit CoreSearchSvSdkItemHandler (CoreContext& context, CoreSearchRouteOptions options = {})
        : CoreSearchRouteHandler (context, std::move (options), true)
    {
    }
};
