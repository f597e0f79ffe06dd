/*
 * Downloads the items of one product or one collection into a local database and reports progress
 * on the calling thread. Both sync methods choose a specification and hand it to
 * downloadPagesNotifyingUiOfChanges, which runs the paged download, feeds the two progress
 * callbacks and raises the database's revision if rows were written. A product also gets its id
 * stamped on the root record afterwards. The download's result is returned unchanged, and anything
 * but 0 marks the timer as failed.
 */
#include "ProductAndCollectionDownloader.h"

#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Items/Item.h"
#include "Logging/ScopedTimeTakenLogger.h"
#include "Network/PagedDownloadKinds.h"
#include "SvAttribs.h"

#include <memory>

namespace
{
constexpr int wholeDownloadThresholdMs = 4000;
}

ProductAndCollectionDownloader::ProductAndCollectionDownloader (LocalSampleDatabase& target,
                                                                Sv::PagedDownloadShouldStop stop,
                                                                Sv::PagedDownloadFailedAttempt failedAttempt,
                                                                InboundSyncApiInterface& server,
                                                                Progress progressCallback)
    : database (target), shouldStop (std::move (stop)), onFailedAttempt (std::move (failedAttempt)), api (server),
      progress (std::move (progressCallback))
{
}

int ProductAndCollectionDownloader::downloadPagesNotifyingUiOfChanges (const DownloadSpecification& specification,
                                                                       LocalSampleDatabase& target)
{
    int itemCount = 0;
    const auto onPage = [&] (double fraction, const std::vector<svsdk::Item>& items)
    {
        if (progress)
            progress (specification.getDownloadingMessage(), fraction);
        // Counts items received, not rows written, which updatedCount holds. Pages of 100, 100 and
        // 40 items give pageProgress 100, 200 and 240.
        itemCount += (int) items.size();
        if (specification.pageProgress)
            specification.pageProgress (itemCount, 0);
        // Answering false would end the download with result 1; stopping is left to shouldStop.
        return true;
    };

    int updatedCount = 0;
    const auto result = Sv::downloadPagesAndInsertIntoDatabase (updatedCount, specification, shouldStop,
                                                                onFailedAttempt, api, target, onPage);
    if (progress)
        progress ({}, 1.0);
    // Does not depend on the result: batches written before a failure or a stop stay in the
    // database, so they must raise the revision too.
    if (updatedCount > 0)
        target.incrementLocalApiDbRevision();
    return result;
}

int ProductAndCollectionDownloader::syncProductContent (int productId)
{
    ScopedTimeTakenLogger timer ("syncProductContent", wholeDownloadThresholdMs);
    const auto result = downloadPagesNotifyingUiOfChanges (ProductSpecification (productId), database);
    stampProductId (productId);
    if (result != 0)
        timer.markFailed ("did not complete");
    return result;
}

int ProductAndCollectionDownloader::syncProductOrCollectionContent (const ProductOrCollectionId& id,
                                                                    std::function<void (int, int)> pageProgress)
{
    ScopedTimeTakenLogger timer ("syncProductOrCollectionContent", wholeDownloadThresholdMs);
    std::unique_ptr<DownloadSpecification> specification;
    if (id.isCollection())
        specification = std::make_unique<SvCollectionLocalSampleDatabaseSpecification> (id.collectionUuid);
    else
        specification = std::make_unique<ProductSpecification> (id.productId);
    specification->pageProgress = std::move (pageProgress);

    const auto result = downloadPagesNotifyingUiOfChanges (*specification, database);
    // A collection has product id -1, so stamping it would replace the root record's product id
    // with one that names no product.
    if (! id.isCollection())
        stampProductId (id.productId);
    if (result != 0)
        timer.markFailed ("did not complete");
    return result;
}

void ProductAndCollectionDownloader::stampProductId (int productId)
{
    SqlScopedTransaction transaction (database.getDatabase());
    auto root = database.getRootRecord();
    // Without a valid root record nothing is stamped, and the caller's result stays as it was.
    if (root.isValid())
        root.setAttribute (SvAttribs::productId, juce::String (productId));
}
