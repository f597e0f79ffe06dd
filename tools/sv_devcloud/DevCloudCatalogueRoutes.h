#pragma once

#include "DevCloudCatalogue.h"
#include "DevCloudHttp.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    /** The catalogue as loaded; its catalogue file changes only through setCatalogueProduct,
        so read productsXmlGz and its MD5 through getCatalogueFile while one may run. */
    const DevCloudCatalogue& getCatalogue() const noexcept { return catalogue; }

    // Test seam of the product sync.
    /** Sets the catalogue file's entry of the product (by its "id"; one with "deleted" "true"
        stays in the file as deleted) as changed at that server time: the product pages
        answer it from then on and the file's MD5 follows. */
    void setCatalogueProduct (const std::string& productInnerXml, long long serverTime);
    /** See DevCloudCatalogue::makeCoverAddressesAbsolute. */
    void makeCoverAddressesAbsolute (const std::string& base);
    /** The catalogue file and its MD5 text as served now. */
    std::pair<std::string, std::string> getCatalogueFile() const;
    /** Where the previews encoded at build time are; a preview not found there is served as
        its audio in one Ogg page. Set before the server starts. */
    void setMediaFolder (std::string folder) { mediaFolder = std::move (folder); }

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
    /** The account's items as its library pages serve them: its own items and removals,
        then the series. */
    struct Library
    {
        std::vector<DevCloudCatalogue::Item> own;
        std::vector<const DevCloudCatalogue::Item*> all; // into own and the series
    };
    Library libraryItems (const DevCloudAccountState& account) const;
    bool owns (const DevCloudAccountState& account, const DevCloudCatalogue::Item& item) const;

    std::optional<Reply> answerProductSync (const RecordedRequest& request) const;

    DevCloudCatalogue catalogue;
    std::string mediaFolder;
    mutable std::mutex catalogueFileLock; // the catalogue file's entries, bytes and MD5
    mutable std::once_flag seriesMade;
    mutable std::vector<DevCloudCatalogue::Item> seriesInLibrary; // made once, then read only
};
} // namespace devcloud
