#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

class InboundSyncApiInterface;
class LocalSampleDatabase;
struct DownloadSpecification;

namespace svsdk
{
class Item;
}

namespace Sv
{
/** Told before every page and after every attempt whether to give up. */
using PagedDownloadShouldStop = std::function<bool()>;
/** Told of each failed attempt at a page. */
using PagedDownloadFailedAttempt = std::function<void()>;
/** Gets the fraction done and the page's items; answering false ends the download. */
using PagedDownloadOnPage = std::function<bool (double, const std::vector<svsdk::Item>&)>;
/** Told once at the end when a page changed the database. */
using PagedDownloadOnChanged = std::function<void()>;
/** Gets the items of each page that wrote rows. */
using PagedDownloadOnItemsUpdated = std::function<void (const std::vector<svsdk::Item>&)>;

/** Copies every page of the download into the database, page 1, 2, ... until the page
    count the server reported. A page is tried up to six times in a row, with no pause in
    between, unless it is refused or unusable (ServerOutcome::rejected), which ends the
    download at once; each page is written in batches of pagedDownloadBatchSize, with
    shouldStop asked before each, and batches written before a failure or a stop stay. Runs
    on the calling thread.

    @param updatedCount receives the item rows written (earlier content is replaced)
    @param shouldStop, onFailedAttempt must be set; the three last callbacks may be empty
    @returns 0 when every page was downloaded and written; 1 when stopped, when a page of a
             download of several pages came back empty, when the database refused a page or
             onPage answered false; otherwise the server outcome of the sixth failed attempt */
int downloadPagesAndInsertIntoDatabase (int& updatedCount, const DownloadSpecification& specification,
                                        const PagedDownloadShouldStop& shouldStop,
                                        const PagedDownloadFailedAttempt& onFailedAttempt, InboundSyncApiInterface& api,
                                        LocalSampleDatabase& database, const PagedDownloadOnPage& onPage = {},
                                        const PagedDownloadOnChanged& onChanged = {},
                                        const PagedDownloadOnItemsUpdated& onItemsUpdated = {});

/** Attempts per page: the first and up to five retries. */
constexpr int pagedDownloadAttemptsPerPage = 6;
/** Items written per database call (one transaction each). */
constexpr size_t pagedDownloadBatchSize = 100;
} // namespace Sv
