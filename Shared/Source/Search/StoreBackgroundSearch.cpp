/*
 * Searches the online store page by page on its own thread and copies the records found into a
 * local result database. A run waits for a start delay, empties that database unless the search is
 * being continued, and fetches pages until the limit, the last page or a stop. Found items collect
 * in pending and move to delivered, where the listener picks them up after an update. The page
 * number and result count outlive a run, which lets a continued search carry on where the last one
 * ended. workLock keeps shutdown and the page writes apart; resultsLock guards delivered.
 */
#include "StoreBackgroundSearch.h"

#include "Databases/AudioAttributesTable.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedConnectionManager.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Items/Item.h"
#include "Logging/ScopedTimeTakenLogger.h"
#include "Logging/SvError.h"
#include "Network/CloudApiInterfaces.h"
#include "Network/CurlManager.h"
#include "Network/PagedDownloadKinds.h"
#include "Process/SvThreadStop.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"
#include "Vectors/ZezevaruFileResolver.h"

namespace
{
// Builds the clause naming the products of the query's interpretation: codes 12 and 40 give
// "preferred_products:12,40". Without codes the text is empty, which the caller takes as "no
// clause".
juce::String preferredProductsText (const svsdk::SearchQuery& query)
{
    const auto* interpretation = query.getAiInterpretation();
    if (interpretation == nullptr || interpretation->codes.empty())
        return {};
    juce::StringArray ids;
    for (const auto id : interpretation->codes)
        ids.add (juce::String (id));
    return "preferred_products:" + ids.joinIntoString (",");
}
} // namespace

//==============================================================================
StoreBackgroundSearch::StoreBackgroundSearch (svsdk::TagManager& tags, ProductInformationDatabase* products,
                                              SearchApiInterface& api, CurlManager& http, LocalSampleDatabase& results,
                                              const svsdk::SearchQuery& searchQuery, int maximum, bool shouldRandomise,
                                              bool keep, ZezevaruFileResolver* referenceResolver, double number)
    : tagManager (tags), productDatabase (products), searchApi (api), httpManager (http),
      resultDatabase (results), query (searchQuery),
      queryText (searchQuery.getTSearchQuery (Sv::getAppOptionsFlag (Sv::optionNarrowSearch))),
      similarityOrigin (searchQuery.get (svsdk::SearchQuery::Ids::similarityOrigin).toString()),
      resultIncrement (maximum), randomOrder (shouldRandomise), resolver (referenceResolver), resolverNumber (number),
      maxResults (maximum), keepResults (keep)
{
    juce::ignoreUnused (productDatabase);
}

StoreBackgroundSearch::~StoreBackgroundSearch()
{
    ScopedTimeTakenLogger timer ("~StoreBackgroundSearch", 500);
    Sv::stopThreadAndExitOnFailure (*this, httpManager);
    // Comes after the thread has stopped, because a running search could post another update right
    // after the cancel.
    cancelPendingUpdate();
}

//==============================================================================
void StoreBackgroundSearch::start()
{
    startThread (juce::Thread::Priority::normal);
}

std::vector<CloudItem> StoreBackgroundSearch::getAndClearResults()
{
    const juce::ScopedLock guard (resultsLock);
    std::vector<CloudItem> taken;
    // Leaving delivered empty also tells the search thread that it may hand over the next batch.
    taken.swap (delivered);
    return taken;
}

std::vector<ProductOrCollectionId> StoreBackgroundSearch::getAssociatedProducts()
{
    const juce::ScopedLock guard (productsLock);
    return associatedProducts;
}

void StoreBackgroundSearch::shutdown()
{
    // Waits for a page that is just being written. The search thread checks the exit flag under
    // the same lock before it writes the next one.
    const juce::ScopedLock guard (workLock);
    signalThreadShouldExit();
    if (isThreadRunning())
        httpManager.removeConnectionsForThread (getThreadId());
    listener = nullptr;
    // Wakes the thread if it is still in its start delay, so that it sees the exit flag at once.
    notify();
}

bool StoreBackgroundSearch::canContinueSearch()
{
    if (! moreAvailable.load() || query.get (svsdk::SearchQuery::Ids::similarityOrigin).toString().isNotEmpty())
        return false;
    const auto* options = Sv::getAppOptionsIfExists();
    const int matchVersion = options != nullptr ? (int) (*options)[Sv::optionIntelligentMatchVersion] : 0;
    // A search with a reference is refused only if this object has not resolved the reference
    // itself and the match version is 1. Without options the version counts as 0, which allows it.
    return query.getInt (svsdk::SearchQuery::Ids::zezevaruMode) == 0 || referenceResolved.load() || matchVersion != 1;
}

void StoreBackgroundSearch::continueSearch()
{
    const bool ended = waitForThreadToExit (continueWaitMs);
    // Has to be set before the thread starts again, or the new run would clear the earlier
    // results.
    keepResults = true;
    // With an increment of 100 the limit goes from 100 to 200. It applies to the total over all
    // runs, since resultCount is not reset.
    maxResults += resultIncrement;
    // A run still going sees the raised maximum and fetches on.
    if (ended)
        startThread (juce::Thread::Priority::normal);
}

//==============================================================================
void StoreBackgroundSearch::run()
{
    // Reset first, so that updates during a continued run do not report completion left over from
    // the run before.
    complete = false;
    wait (startDelayMs);
    // A search stopped during the delay ends without touching the database or the network, and
    // posts no update.
    if (threadShouldExit())
        return;

    const SqlScopedConnectionManager connection (resultDatabase.getDatabase(), true);
    ScopedTimeTakenLogger timer ("search", 250);
    const juce::ScopedLock guard (searchLock);

    if (! keepResults.load())
    {
        const juce::ScopedLock work (workLock);
        SqlScopedTransaction transaction (resultDatabase.getDatabase());
        resultDatabase.clear();
    }

    getRecordsMatching (queryText);

    // Set after a failure too, so the listener hears of the failure and also of the end of the
    // search.
    complete = true;
    triggerAsyncUpdate();
}

void StoreBackgroundSearch::fail (const juce::String& message)
{
    {
        const juce::ScopedLock guard (failureLock);
        failureMessage = message;
    }
    // The flag follows the message, so a handler that sees it set finds the text already in place.
    failed = true;
    triggerAsyncUpdate();
}

void StoreBackgroundSearch::getRecordsMatching (const juce::String& text)
{
    auto reference = query.getZezevaruSpec();
    referenceResolved = false;

    // Only a reference given as a file without a sha needs resolving; one that already has a sha
    // goes to the server as it is.
    if (reference.mode != 0 && reference.sha.isEmpty() && reference.file != juce::File())
    {
        if (resolver == nullptr)
            return fail ("This search's reference audio cannot be matched here.");

        const auto resolved = resolver->resolve (reference.file, (svsdk::SearchQuery::ZezevaruMode) reference.mode,
                                                 SvHarmonicMatchEngine::forSpec (reference.engineName), resolverNumber,
                                                 [this] { return threadShouldExit(); });
        if (! resolved.ok)
            return fail (resolved.message);
        reference.sha = resolved.sha;
        reference.featureText = resolved.data;
        referenceResolved = resolved.data.isNotEmpty();
    }

    svsdk::AudioAttributeFilter filter;
    filter.entries = query.getAudioAttributeRanges().entries;
    auto serverQuery = AudioAttributesTable::getApiQueryString (filter, text);
    const auto preferred = preferredProductsText (query);
    if (preferred.isNotEmpty())
        serverQuery = serverQuery.isNotEmpty() ? serverQuery + " AND " + preferred : preferred;
    // The random seed is sent only when no products are preferred; otherwise the text stays empty.
    const auto seedText = randomOrder && preferred.isEmpty() ? juce::String (randomSeed.load()) : juce::String();

    SearchSpecification specification (serverQuery, seedText, similarityOrigin.toApiParameters (tagManager), reference);
    specification.exactPhrase = query.getServerSearchHints().noFuzzy;

    int pagesCount = 0, total = -1;
    bool lastPageGaveResults = true;
    // The limit is checked between pages, not within one: with a limit of 100 and 60 new items per
    // page, the search stops after two pages with 120.
    while (! threadShouldExit() && resultCount < maxResults.load())
    {
        ScopedTimeTakenLogger pageTimer ("search_page_download", 10000);
        // pagesCount starts at 0 in each run, so the first request is not held back by this test.
        // With 3 pages, page 3 is still fetched and a nextPage of 4 ends the loop.
        if (pagesCount >= 1 && nextPage > pagesCount)
        {
            lastPageGaveResults = false;
            break;
        }

        std::vector<svsdk::Item> items;
        const auto outcome =
            searchApi.requestDatabaseCopyXml (nextPage, pagesCount, total, items, specification, nullptr);
        lastPageStatus = specification.lastStatus;
        if (total >= 0)
            totalAvailable = total;

        if (outcome == ServerOutcome::connectionError)
            return fail ("Network unavailable for store search.");
        // A cancelled request is not reported as a failure; it goes on to the exit check below.
        if (outcome != ServerOutcome::completed && outcome != ServerOutcome::cancelled)
        {
            SvError ("Error searching store\n\nThis can be caused by a server problem or because advanced boolean "
                     "search features are not yet supported by the store",
                     __FILE__, __LINE__, SvStructuredLogger::warning)
                .raise();
            return fail ("Unsupported search in store.");
        }

        // Counted only after the failure returns above, so a failed page is the one requested next
        // if the search is continued.
        ++nextPage;
        if (! specification.associatedProducts.empty())
        {
            const juce::ScopedLock guard (productsLock);
            associatedProducts = specification.associatedProducts;
        }

        int pageResults = 0;
        {
            const juce::ScopedLock work (workLock);
            if (threadShouldExit())
                return; // shut down: nothing more is written or handed over

            ScopedTimeTakenLogger localWork ("search_page_local_work", 1000);
            SqlScopedTransaction transaction (resultDatabase.getDatabase());
            for (const auto& item : items)
            {
                if (! LocalSampleDatabase::isValidServerRecord (item))
                {
                    SvError ("error: invalid record: " + item.name, __FILE__, __LINE__, SvStructuredLogger::warning)
                        .raise();
                    continue;
                }
                // Only items for which this returns true are counted and handed over. A page
                // without any such item ends the search.
                if (resultDatabase.updateOrAddCloudItemFromServer (
                        item, LocalSampleDatabase::UpdateBehaviour::mergeServerFlags))
                {
                    pending.emplace_back (&resultDatabase, item.uuid);
                    ++resultCount;
                    ++pageResults;
                }
            }

            if (pageResults > 0)
            {
                foundCount.store (resultCount, std::memory_order_relaxed);
                searchedCount.store (resultCount, std::memory_order_relaxed);
                // Only tried, so that the search thread does not wait for a reader while it holds
                // workLock. If the lock is taken or the last batch has not been collected, the
                // items stay in pending for a later page or the final handover.
                const juce::ScopedTryLock tryLock (resultsLock);
                if (tryLock.isLocked() && delivered.empty())
                {
                    delivered.swap (pending);
                    triggerAsyncUpdate();
                }
            }
        }
        lastPageGaveResults = pageResults > 0;
        if (! lastPageGaveResults)
            break;
    }

    // Remains true when the limit ended the loop, and is false after the last page or a page that
    // brought nothing new.
    moreAvailable = lastPageGaveResults;
    const juce::ScopedLock guard (resultsLock);
    // Appended rather than swapped, because delivered may still hold a batch nobody has collected.
    // The update for it is posted by run().
    delivered.insert (delivered.end(), pending.begin(), pending.end());
    pending.clear();
}

void StoreBackgroundSearch::handleAsyncUpdate()
{
    auto* receiver = listener.load();
    if (receiver == nullptr)
        return;

    if (failed.load())
    {
        juce::String message;
        {
            const juce::ScopedLock guard (failureLock);
            message = failureMessage;
        }
        receiver->onSearchFailed (*this, message);
    }
    // The listener is read again before each call, since the callback before it may have led to a
    // shutdown that cleared it. Results are announced before completion, so the last batch can be
    // collected first.
    if ((receiver = listener.load()) != nullptr)
        receiver->onSearchResultsAvailable (*this);
    if (complete.load() && (receiver = listener.load()) != nullptr)
        receiver->onSearchComplete (*this);
}
