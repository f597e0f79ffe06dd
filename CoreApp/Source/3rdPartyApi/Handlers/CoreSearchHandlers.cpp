/*
 * Answers paged searches over the library, the store or both, keeping one run per session so that
 * later pages come from the same results. A request reads its parameters, reuses the session's run
 * or starts a new one, then polls until its page is there, the run is complete, the server stops
 * or the time limit passes. Results arrive on the message thread and are cut into pages under the
 * run's lock, while request threads copy pages out under the same lock. After answering, a request
 * stays on until the search is complete, within the same time limit.
 */
#include "CoreSearchHandlers.h"

#include "3rdPartyApi/CombinedCloudItemSearch.h"
#include "3rdPartyApi/CoreItemServiceHelpers.h"
#include "3rdPartyApi/LocalApiRequest.h"
#include "3rdPartyApi/LocalApiResponse.h"
#include "3rdPartyApi/LocalApiSession.h"
#include "3rdPartyApi/SessionItem.h"
#include "Databases/CloudItemFlags.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Items/Item.h"
#include "Logging/SvError.h"
#include "Logging/SvLogger.h"
#include "Network/PagedDownloadKinds.h"
#include "Search/BackgroundSearchDatabase.h"
#include "Search/SearchQuery.h"
#include "Search/SearchRequirements.h"
#include "Search/StoreBackgroundSearch.h"
#include "Search/TSearchString.h"
#include "ServerApi/CoreApi.h"
#include "Settings/SvOptions.h"
#include "Startup/CoreContext.h"
#include "SvOptionKeys.h"

#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace
{
const juce::String servicesMissing ("Database, tag manager, PID or API not started yet");

// Decides which sources a run gets and which services it needs: local does without the cloud API,
// the other two require it.
enum class Target : int
{
    local = 0,
    store = 1,
    both = 2
};

/** What makes a run: a request with the same parameters is answered from it. */
struct SearchParameters
{
    juce::String query;
    // Negative means no seed, so the sources are not asked for a seeded order; 0 is a real seed.
    int seed = -1;
    // The library's revision when the run was asked for, which ties its results to that state of
    // the library.
    juce::int64 revision = 0;
    BackgroundSearchDatabase::HiddenLogic hidden = BackgroundSearchDatabase::HiddenLogic::excludeHidden;
    Target target = Target::local;
    int pageSize = 0; ///< 0: one page per batch of the merge

    // Tells whether this run can answer a request for the wanted parameters. The query is compared
    // without letter case, so "Kick" is answered from a run of "kick".
    bool canReuse (const SearchParameters& wanted) const
    {
        // A store run does not search the library, so a new revision leaves it usable. If the
        // revision goes from 7 to 8, the same query on local or both starts a new run, while one
        // on store keeps the old.
        return query.equalsIgnoreCase (wanted.query) && seed == wanted.seed && hidden == wanted.hidden
               && target == wanted.target && (target == Target::store || revision == wanted.revision);
    }
};

/** One run of a search in a session, its results cut into pages as the merge hands them over
    (a page never spans two batches). Built and answered on request threads; the search reports
    on the message thread. */
class CoreSearchSessionItem final : public SessionItem, public SearchListener
{
public:
    static inline const juce::String id{"SearchItem"};
    static constexpr float lifetimeSeconds = 60.0f;

    CoreSearchSessionItem (SearchParameters parametersToUse, std::shared_ptr<LocalSampleDatabase> libraryToKeep,
                           std::unique_ptr<LocalSampleDatabase> storeResultsToKeep,
                           std::unique_ptr<CombinedCloudItemSearch> searchToRun)
        : SessionItem ((juce::int64) lifetimeSeconds * 1000), parameters (std::move (parametersToUse)),
          library (std::move (libraryToKeep)), storeResults (std::move (storeResultsToKeep)),
          search (std::move (searchToRun))
    {
    }

    ~CoreSearchSessionItem() override
    {
        // A wrong thread is only reported; the teardown below runs all the same.
        if (! juce::MessageManager::existsAndIsCurrentThread())
            SvError ("~CoreSearchSessionItem not called on message thread during shutdown.", __FILE__, __LINE__,
                     SvStructuredLogger::warning)
                .raise();
        // Under the merge's lock: a merge running on the message thread finishes first, and no
        // call reaches this item afterwards. The search goes before the store results it writes.
        search->shutdown();
        search.reset();
        storeResults.reset();
    }

    juce::String toString() const override
    {
        return "CoreSearchSessionItem " + parameters.query + " seed:" + juce::String (parameters.seed);
    }

    /** Becomes the search's listener and starts it; a search without sources is complete at once. */
    void start()
    {
        // The listener is set before the start so that the first batch cannot be missed.
        search->listener = this;
        search->start();
        // Happens when the store is the only target and its results database could not be created.
        // No source would then report an end, and requests would poll until their deadline.
        if (search->getNumSources() == 0)
        {
            const juce::ScopedLock sl (lock);
            complete = true;
        }
    }

    // True when waiting for this page is pointless, because it exists or no more will come. Pages
    // count from 0: with two pages held, 0 and 1 are ready, while 2 has to wait for the
    // completion.
    bool hasPageOrIsComplete (int page) const
    {
        const juce::ScopedLock sl (lock);
        return page < (int) pages.size() || complete;
    }
    bool isComplete() const
    {
        const juce::ScopedLock sl (lock);
        return complete;
    }
    /** The page, or an empty one past the last. */
    std::vector<CloudItem> copyPage (int page) const
    {
        // The page is copied because the message thread may add pages, and so move the vector's
        // storage, while the request thread is still writing its answer.
        const juce::ScopedLock sl (lock);
        return page < (int) pages.size() ? pages[(size_t) page] : std::vector<CloudItem>();
    }
    void stopListening() { search->listener = nullptr; }

    const SearchParameters parameters;

private:
    // Takes the new results out of the search and files them as pages. A page size of 50 cuts a
    // batch of 120 into pages of 50, 50 and 20; the next batch opens a fresh page instead of
    // filling up the last one.
    void onSearchResultsAvailable (BackgroundSearch& source) override
    {
        auto batch = source.getAndClearResults();
        const juce::ScopedLock sl (lock);
        // Without a page size the batch becomes a page even when it is empty, so a run may end
        // with an empty page. With a page size an empty batch adds none.
        if (parameters.pageSize < 1)
        {
            pages.push_back (std::move (batch));
            return;
        }
        for (size_t first = 0; first < batch.size(); first += (size_t) parameters.pageSize)
        {
            const auto last = std::min (batch.size(), first + (size_t) parameters.pageSize);
            pages.emplace_back (batch.begin() + (std::ptrdiff_t) first, batch.begin() + (std::ptrdiff_t) last);
        }
    }

    // The remaining results are filed before the flag is set. The other way round, a waiting
    // request could see the run complete, find its page missing and answer with an empty array.
    void onSearchComplete (BackgroundSearch& source) override
    {
        onSearchResultsAvailable (source);
        const juce::ScopedLock sl (lock);
        complete = true;
    }

    // Guarded by lock.
    std::vector<std::vector<CloudItem>> pages;
    // Goes from false to true once and is not reset; a new search gets a new item.
    bool complete = false;
    juce::CriticalSection lock;

    // Destroyed in reverse: the search first, then the store results it writes, then the library.
    std::shared_ptr<LocalSampleDatabase> library;
    // Null when the run has no store source of its own making: a library search, a failed
    // creation, or sources supplied by the onNewSearch hook.
    std::unique_ptr<LocalSampleDatabase> storeResults;
    std::unique_ptr<CombinedCloudItemSearch> search;
};

/** The text's integer value, clamped to int (juce's own parse would wrap). */
int clampedIntValue (const juce::String& text)
{
    // "5000000000" gives 2147483647.
    return (int) juce::jlimit<juce::int64> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                                            text.getLargeIntValue());
}

// A missing or unknown text falls back to leaving hidden items out.
BackgroundSearchDatabase::HiddenLogic hiddenModeOf (const juce::String& text)
{
    if (text.equalsIgnoreCase ("include"))
        return BackgroundSearchDatabase::HiddenLogic::includeHidden;
    if (text.equalsIgnoreCase ("only"))
        return BackgroundSearchDatabase::HiddenLogic::onlyHidden;
    return BackgroundSearchDatabase::HiddenLogic::excludeHidden;
}

// A missing or unknown text means the library alone, so such a request works without the cloud
// API.
Target targetOf (const juce::String& text)
{
    if (text.equalsIgnoreCase ("store"))
        return Target::store;
    if (text.equalsIgnoreCase ("both"))
        return Target::both;
    return Target::local;
}

/** The size of the store's result pages: the user's setting when above 0, else the default. */
int storeResultsPerPage()
{
    const auto setting = (int) Sv::getAppOptions()[Sv::optionNumberOfStoreResults];
    return setting > 0 ? setting : Sv::storeSearchPageSize;
}

/** The services the route needs, held for the request. */
struct Services
{
    // Shared, because a run started from here keeps its own reference and may outlive the request.
    std::shared_ptr<LocalSampleDatabase> library;
    svsdk::TagManager* tags = nullptr;
    ProductInformationDatabase* products = nullptr;
    CoreApi* api = nullptr;
};

/** What one route does differently. */
struct Route
{
    const char* queryParameter;
    const char* seedParameter;
    bool userContentOnly; ///< the sdk route: wrapped query, library only, pages of 50, sdk JSON
};

// Serves a single request. It holds references to the options and the route, so both must outlive
// the call to handle.
class SearchRequest
{
public:
    SearchRequest (CoreContext& contextToUse, const CoreSearchRouteOptions& optionsToUse, const Route& routeToUse)
        : context (contextToUse), options (optionsToUse), route (routeToUse)
    {
    }

    void handle (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                 SvLogger& logger)
    {
        // Taken before any work: the wait for the page and the lingering afterwards share one time
        // limit counted from here.
        const auto startedMs = now();
        const auto target = route.userContentOnly ? Target::local : targetOf (request.getSimpleUrlParam ("target"));
        Services services{std::atomic_load (&context.database), context.tagManager.get(), context.productInfo.get(),
                          context.api};
        if (services.library == nullptr || services.tags == nullptr || services.products == nullptr
            || (target != Target::local && services.api == nullptr))
        {
            response.sendErrorState (503, {}, servicesMissing);
            return;
        }

        const auto pageText = request.getSimpleUrlParam ("page");
        const auto pageValue = CoreItemServiceHelpers::leadingInteger (pageText, 0);
        const auto withTags = request.getSimpleUrlParam ("tags").equalsIgnoreCase ("true");
        auto query = juce::URL::removeEscapeChars (request.getSimpleUrlParam (route.queryParameter));
        // The restriction becomes part of the query text, so canReuse compares it along with the
        // rest.
        if (route.userContentOnly)
            query = TSearchString::withAllFlags (query, 1ull << CloudItemFlags::USER_CONTENT);

        logger.debug ("Search for Page " + pageText + " of: " + query);
        // Bad input, answered as such: a page the client cannot mean is no server fault.
        if (pageValue < 0)
        {
            response.sendErrorState (400, {}, "Page must be 0 or greater");
            return;
        }
        // Checked before the cast to int, which would otherwise wrap: 4294967296 would become page
        // 0 and be answered with the first results.
        if (pageValue > std::numeric_limits<int>::max())
        {
            response.sendErrorState (400, {},
                                     "Page must be " + juce::String (std::numeric_limits<int>::max()) + " or less");
            return;
        }
        const auto page = (int) pageValue;
        // Answered with an empty array before the session is touched, so a run already held there
        // stays as it is.
        if (query.isEmpty())
        {
            response.completeJsonArray();
            return;
        }

        SearchParameters wanted;
        wanted.query = query;
        const auto seedText = request.getSimpleUrlParam (route.seedParameter);
        // A text that is no number parses as 0, which counts as a seed; only an absent one gives
        // -1.
        wanted.seed = seedText.isEmpty() ? -1 : clampedIntValue (seedText);
        // Read before the search starts, so a library change during the run makes the next request
        // for library results start afresh.
        wanted.revision = services.library->getLocalApiDbRevision();
        wanted.hidden = hiddenModeOf (request.getSimpleUrlParam ("hidden"));
        wanted.target = target;
        wanted.pageSize = route.userContentOnly ? 50 : 0;

        // The cast gives null both when the session holds no item and when it holds one of another
        // type.
        auto item = std::dynamic_pointer_cast<CoreSearchSessionItem> (session.getSessionItem (CoreSearchSessionItem::id));
        if (item == nullptr || ! item->parameters.canReuse (wanted))
            item = startSearch (wanted, services, session);

        const auto deadline = startedMs + options.waitLimitMs;
        // When the wait ends by deadline or server stop, the page may still be missing; the answer
        // is then an empty array, just as for a page past the last.
        while (! item->hasPageOrIsComplete (page) && keepWaiting (request, deadline))
            juce::Thread::sleep (options.pollIntervalMs);

        for (const auto& found : item->copyPage (page))
            response.sendJsonArrayItem (route.userContentOnly ? found.createSvsdkItem (true).toJson()
                                                              : CoreItemServiceHelpers::itemToJson (*services.tags, found,
                                                                                                    withTags),
                                        false);
        response.completeJsonArray();

        // Linger until the search has completed, following a newer search of the session.
        for (;;)
        {
            if (item->isComplete())
            {
                item->stopListening();
                break;
            }
            if (! keepWaiting (request, deadline))
                break;
            // Fetched again each round: if another request has replaced the run, this one lets go
            // of the old item and watches the new. It ends when the session holds none.
            item = std::dynamic_pointer_cast<CoreSearchSessionItem> (session.getSessionItem (CoreSearchSessionItem::id));
            if (item == nullptr)
                break;
            juce::Thread::sleep (options.pollIntervalMs);
        }
    }

private:
    juce::int64 now() const
    {
        // A clock supplied through the options replaces the system's counter. The start time and
        // every check go through here, so the deadline is measured on one clock.
        return options.clockMs ? options.clockMs() : (juce::int64) juce::Time::getMillisecondCounterHiRes();
    }

    /** A stalled search must not hold a server thread for ever, nor the server's shutdown. */
    bool keepWaiting (const LocalApiRequest& request, juce::int64 deadline) const
    {
        return ! request.isServerStopping() && now() < deadline;
    }

    // Builds a run, makes it the session's current one and starts it. Storing comes before
    // starting, so a request with the same parameters can already join the run instead of starting
    // a second.
    std::shared_ptr<CoreSearchSessionItem> startSearch (const SearchParameters& wanted, const Services& services,
                                                        LocalApiSession& session)
    {
        auto search = std::make_unique<CombinedCloudItemSearch>();
        std::unique_ptr<LocalSampleDatabase> storeResults;
        // The optional hook may supply the sources itself by returning true; addSources is then
        // skipped and there is no store results database.
        const bool sourcesAdded = options.onNewSearch && options.onNewSearch (*search);
        if (! sourcesAdded)
            storeResults = addSources (*search, wanted, services);
        search->setRandomSeed (wanted.seed);

        auto item = std::make_shared<CoreSearchSessionItem> (wanted, services.library, std::move (storeResults),
                                                             std::move (search));
        // Takes the place of the previous run under the same id. Requests still holding the old
        // item keep it alive until they drop it.
        session.addOrReplaceSessionItem (CoreSearchSessionItem::id, item, CoreSearchSessionItem::lifetimeSeconds);
        item->start();
        return item;
    }

    /** The library source and, for the store, the store source; returns the store's results
        database (null without a store source). */
    std::unique_ptr<LocalSampleDatabase> addSources (CombinedCloudItemSearch& search, const SearchParameters& wanted,
                                                     const Services& services)
    {
        svsdk::SearchQuery query (*services.tags);
        query.set (svsdk::SearchQuery::Ids::string, wanted.query);
        const bool seededOrder = wanted.seed >= 0;

        // For both, the library source is added first and the store source joins it in the same
        // merge.
        if (wanted.target != Target::store)
            search.addSource (std::make_unique<BackgroundSearchDatabase> (
                *services.library,
                SearchRequirements::createSearchRequirementsFromQuery (query, *services.tags, services.products),
                seededOrder, wanted.hidden, false));

        // A library search ends here, before any store database is created.
        if (wanted.target == Target::local)
            return {};

        std::unique_ptr<LocalSampleDatabase> results;
        const auto created = options.createStoreResults ? options.createStoreResults (results)
                                                        : LocalSampleDatabase::create (results, juce::File(), false);
        // The failure is reported but not passed on to the client. For both, the library source
        // added above still delivers; for store alone, the search stays without sources and start
        // marks it complete.
        if (created.failed() || results == nullptr)
        {
            SvError ("search results database cannot be created", __FILE__, __LINE__, SvStructuredLogger::error)
                .withAdditionalData (created.getErrorMessage())
                .raise();
            return {};
        }
        // The source refers to the results database itself, so the caller must keep that alive for
        // as long as the search. Moving the unique_ptr into the session item does not move the
        // database.
        search.addSource (std::make_unique<StoreBackgroundSearch> (
            *services.tags, services.products, *services.api, services.api->getHttpManager(), *results, query,
            storeResultsPerPage(), seededOrder, false, nullptr, 0.0));
        return results;
    }

    CoreContext& context;
    const CoreSearchRouteOptions& options;
    const Route& route;
};

const Route libraryAndStoreRoute{"query", "randomSeed", false};
const Route userContentRoute{"q", "seed", true};
} // namespace

CoreSearchRouteHandler::CoreSearchRouteHandler (CoreContext& contextToUse, CoreSearchRouteOptions optionsToUse,
                                                bool userContentOnlyToUse)
    : context (contextToUse), options (std::move (optionsToUse)), userContentOnly (userContentOnlyToUse)
{
}

void CoreSearchRouteHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                            LocalApiSession& session, SvLogger& logger)
{
    // The temporary lives until handle returns, and so do the handler's options and the file's
    // route constants it refers to.
    SearchRequest (context, options, userContentOnly ? userContentRoute : libraryAndStoreRoute)
        .handle (request, response, session, logger);
}
