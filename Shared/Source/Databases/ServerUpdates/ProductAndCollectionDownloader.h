#pragma once

#include "Databases/ServerUpdates/PagedItemDownload.h"
#include "Network/ProductOrCollectionId.h"

#include <functional>

/** Downloads the items of one product or one collection into an item database, telling a
    progress callback as pages arrive and raising the database's local-API revision when
    rows were written. Serves any number of downloads, one after another, on its caller's
    thread (a sync or plug-in API worker). */
class ProductAndCollectionDownloader
{
public:
    /** Gets the text to show and the fraction done; an empty text and 1.0 at the end. */
    using Progress = std::function<void (const juce::String&, double)>;

    /** @param progress may be empty */
    ProductAndCollectionDownloader (LocalSampleDatabase& database, Sv::PagedDownloadShouldStop shouldStop,
                                    Sv::PagedDownloadFailedAttempt onFailedAttempt, InboundSyncApiInterface& api,
                                    Progress progress);

    /** Runs the paged download into the given database; the result of
        Sv::downloadPagesAndInsertIntoDatabase. */
    int downloadPagesNotifyingUiOfChanges (const DownloadSpecification& specification, LocalSampleDatabase& target);

    /** Downloads the product's items and stamps its id on the root record, whatever the
        outcome, so the database says what it was meant to hold. */
    int syncProductContent (int productId);

    /** A collection (product id -1) or a product; pageProgress (may be empty) gets the running
        item count and 0 after each page. */
    int syncProductOrCollectionContent (const ProductOrCollectionId& id, std::function<void (int, int)> pageProgress);

private:
    void stampProductId (int productId);

    LocalSampleDatabase& database;
    const Sv::PagedDownloadShouldStop shouldStop;
    const Sv::PagedDownloadFailedAttempt onFailedAttempt;
    InboundSyncApiInterface& api;
    const Progress progress;

    JUCE_DECLARE_NON_COPYABLE (ProductAndCollectionDownloader)
};
