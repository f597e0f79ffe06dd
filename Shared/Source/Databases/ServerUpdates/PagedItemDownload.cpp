/*
 * Downloads the items page by page and stores each page before asking for the next. A page is
 * requested until it completes, is rejected or runs out of attempts, and is then written through
 * LocalSampleDatabase in batches. The result is 0 after the last page, the outcome as a number
 * when a page could not be fetched, and 1 for a stop request, an unexpected empty page, a failed
 * write or an onPage callback that declines to go on.
 */
#include "PagedItemDownload.h"

#include "Databases/LocalSampleDatabase.h"
#include "Items/Item.h"
#include "Logging/ScopedTimeTakenLogger.h"
#include "Logging/SvError.h"
#include "Network/CloudApiInterfaces.h"
#include "Network/PagedDownloadKinds.h"

#include <algorithm>

namespace Sv
{
// shouldStop and onFailedAttempt are called without a check and must be set; the other three
// callbacks may be empty.
int downloadPagesAndInsertIntoDatabase (int& updatedCount, const DownloadSpecification& specification,
                                        const PagedDownloadShouldStop& shouldStop,
                                        const PagedDownloadFailedAttempt& onFailedAttempt, InboundSyncApiInterface& api,
                                        LocalSampleDatabase& database, const PagedDownloadOnPage& onPage,
                                        const PagedDownloadOnChanged& onChanged,
                                        const PagedDownloadOnItemsUpdated& onItemsUpdated)
{
    updatedCount = 0;
    int pagesCount = 0;
    juce::int64 itemTotal = 0;
    bool changed = false;

    for (int page = 1;; ++page)
    {
        if (shouldStop())
            return 1;

        std::vector<svsdk::Item> items;
        items.reserve ((size_t) juce::jmax (0, specification.getDownloadPageSize()));

        for (int attempt = 1;; ++attempt)
        {
            ScopedTimeTakenLogger timer ("page_download", 20000);
            // Drops whatever a failed attempt left, so that a retry starts with an empty list.
            items.clear();
            // The count known from earlier pages goes in: a reply without one keeps it.
            int replyPages = pagesCount, total = 0;
            const auto outcome = api.requestDatabaseCopyXml (page, replyPages, total, items, specification, nullptr);
            if (replyPages >= 0)
                pagesCount = replyPages;

            // A failure during a stop request is not reported as a failed attempt; the check below
            // ends the call instead.
            if (outcome != ServerOutcome::completed && ! shouldStop())
            {
                onFailedAttempt();
                // A refused or unusable page comes back the same when asked again.
                if (attempt >= pagedDownloadAttemptsPerPage || outcome == ServerOutcome::rejected)
                {
                    timer.markFailed ("did not complete");
                    return (int) outcome;
                }
            }
            if (shouldStop())
            {
                timer.markFailed ("thread terminated");
                return 1;
            }
            if (outcome == ServerOutcome::completed)
                break;
        }

        // With a page count of 0 or 1 an empty page is a normal result: nothing is written and the
        // call returns 0.
        if (items.empty() && pagesCount >= 2)
        {
            SvError ("downloadPagesAndInsertIntoDatabase: empty page received from server, aborting sync", __FILE__,
                     __LINE__, SvStructuredLogger::warning)
                .raise();
            return 1;
        }

        int written = 0;
        {
            ScopedTimeTakenLogger timer ("page_import_definitions", 2000);
            bool pinnedSeen = false;
            // Written in batches, with a stop request honoured between them: a page of any size
            // keeps a stopping core waiting for one batch at most.
            for (size_t first = 0; first < items.size(); first += pagedDownloadBatchSize)
            {
                if (shouldStop())
                    return 1;
                const auto end = std::min (items.size(), first + pagedDownloadBatchSize);
                const std::vector<svsdk::Item> batch (items.begin() + (std::ptrdiff_t) first,
                                                      items.begin() + (std::ptrdiff_t) end);
                // Adds to written, which therefore sums the page's batches. On failure,
                // transactions committed before it stay in the database.
                if (! database.updateCloudItemsFromServer (batch, written, pinnedSeen))
                    return 1;
            }
        }
        updatedCount += written;
        changed = changed || written > 0;

        // The callback gets the whole page, including records that changed nothing.
        if (written > 0 && onItemsUpdated)
            onItemsUpdated (items);

        // A first reply without a page count makes this a download of one page.
        const double fraction = pagesCount > 0 ? (double) page / (double) pagesCount : 1.0;
        if (! items.empty() && onPage && ! onPage (fraction, items))
            return 1;

        itemTotal += (juce::int64) items.size();
        // With a count of 3 this ends after page 3, as 4 > 3; with 0 it ends after page 1.
        if (page + 1 > pagesCount)
            break;
    }

    // Reached only after the last page, so the early returns skip it even if pages were already
    // written.
    if (changed && onChanged)
        onChanged();
    if (itemTotal > 0)
        api.logToApiLog (ApiLogCriticality::info, specification.getDownloadingMessage() + " : downloaded " +
                                                      juce::String (itemTotal) + " items and updated " +
                                                      juce::String (updatedCount));
    return 0;
}
} // namespace Sv
