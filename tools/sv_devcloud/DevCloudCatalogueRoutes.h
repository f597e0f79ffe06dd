#pragma once

#include "DevCloudCatalogue.h"

#include <mutex>
#include <optional>
#include <string>

namespace devcloud
{
struct RecordedRequest;

/** The catalogue's routes of the development cloud: paged item lists, the store search, the
    server time, the collections index, download and preview links, waveforms, and on the web
    port the product catalogue file, product pages and the media files. Called on CivetWeb's
    threads; the orders are guarded by their own lock. */
class DevCloudCatalogueRoutes
{
public:
    struct Reply
    {
        int status = 200;
        std::string contentType = "application/xml", body;
    };

    std::string load (const std::string& fixtureFolder) { return catalogue.load (fixtureFolder); }
    const DevCloudCatalogue& getCatalogue() const noexcept { return catalogue; }

    /** Makes an order of a product's items, as a purchase does; returns its id. */
    int addOrder (int productId);

    /** The answer for a route of the catalogue, or nothing when the path is not one.
        hasToken tells whether the request carries a live token (API routes need one);
        webBase is the web port's address, which links name. */
    std::optional<Reply> answer (const RecordedRequest& request, bool hasToken, const std::string& webBase) const;

private:
    std::optional<Reply> answerApi (const RecordedRequest& request, const std::string& webBase) const;
    std::optional<Reply> answerWeb (const RecordedRequest& request) const;
    Reply search (const RecordedRequest& request) const;

    DevCloudCatalogue catalogue;
    mutable std::mutex ordersLock;
    std::map<int, int> orders; // order id -> product id; guarded by ordersLock
    int nextOrderId = 5001;    // guarded by ordersLock
};
} // namespace devcloud
