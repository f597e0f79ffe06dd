#pragma once

#include "DevCloudCatalogue.h"
#include "DevCloudHttp.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace devcloud
{
class DevCloudAccountState;

/** The catalogue's routes of the development cloud: paged item lists, the store search, the
    server time, the collections index, download and preview links, waveforms, and on the web
    port the product catalogue file, product pages and the media files. The account's items
    and collections come from the account state, so REST changes show in the pages. Called on
    CivetWeb's threads; the orders are guarded by their own lock. */
class DevCloudCatalogueRoutes
{
public:
    std::string load (const DevCloudFixture& fixture, const std::string& folder)
    {
        return catalogue.load (fixture, folder);
    }
    const DevCloudCatalogue& getCatalogue() const noexcept { return catalogue; }

    /** Makes an order of a product's items, as a purchase does; returns its id. */
    int addOrder (int productId);

    /** The answer for a route and method of the catalogue, or nothing when it is not one.
        hasToken tells whether the request carries a live token (API routes need one);
        webBase and apiBase are the ports' addresses, which links name. */
    std::optional<Reply> answer (const RecordedRequest& request, bool hasToken, const std::string& webBase,
                                 const std::string& apiBase, const DevCloudAccountState& account) const;

private:
    std::optional<Reply> answerApi (const RecordedRequest& request, const std::string& webBase,
                                    const std::string& apiBase, const DevCloudAccountState& account) const;
    std::optional<Reply> answerWeb (const RecordedRequest& request, const DevCloudAccountState& account) const;
    Reply search (const RecordedRequest& request, const DevCloudAccountState& account) const;
    /** The account's items as the catalogue serves them (the series included). */
    std::vector<DevCloudCatalogue::Item> libraryItems (const DevCloudAccountState& account) const;
    bool owns (const DevCloudAccountState& account, const DevCloudCatalogue::Item& item) const;

    DevCloudCatalogue catalogue;
    mutable std::mutex ordersLock;
    std::map<int, int> orders; // order id -> product id; guarded by ordersLock
    int nextOrderId = 5001;    // guarded by ordersLock
};
} // namespace devcloud
