/*
 * Picks between two sources for an item's picture: the folder picture cache for user content, and
 * the product's catalogue cover, held in the remote image cache, for the rest. Both file lookups
 * answer with an empty file when nothing is found, and getProductImage turns that into a
 * transparent placeholder.
 */
#include "ProductImageFileLookup.h"

#include "Databases/Items/CloudItem.h"
#include "Databases/Products/ProductInformationDatabase.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"
#include "UserContentImageCache.h"

namespace
{
juce::Image transparentPlaceholder()
{
    // The last argument clears the pixels to zero, which in ARGB means fully transparent.
    juce::Image image (juce::Image::ARGB, ProductImageFileLookup::placeholderSize,
                       ProductImageFileLookup::placeholderSize, true);
    return image;
}
} // namespace

ProductImageFileLookup::ProductImageFileLookup (const ProductInformationDatabase& database)
    : products (database), imagesDisabled (Sv::getAppOptions()[Sv::optionDisableImages])
{
}

ProductImageFileLookup::~ProductImageFileLookup() = default;

juce::File ProductImageFileLookup::getProductImageFile (UserContentImageCache& userContentImages,
                                                        const CloudItem& item) const
{
    if (imagesDisabled)
        return {};
    // The flag alone decides: user content without a folder picture yields the empty file and does
    // not fall back to a product cover.
    if (item.getFlags().test (CloudItemFlags::USER_CONTENT))
        return userContentImages.getFromOrAddToCache (item);
    return getProductImageFile (item.findProductId());
}

juce::File ProductImageFileLookup::getProductImageFile (int productId) const
{
    const auto cover = ProductInformationDatabase::Record (products, productId).getField ("coverImageUrl");
    if (cover.isEmpty())
        return {};

    const SvURL url (cover);
    auto& cache = getRemoteImageCache();
    const auto file = cache.getCacheFileForUrl (url);
    // A zero-byte file counts as missing and is downloaded again.
    if (file.existsAsFile() && file.getSize() > 0)
    {
        // The stale copy now, a fresher one on a later call.
        if (RemoteImageCache::hasImageExpired (file, refreshAfterDays))
            cache.refreshInBackground (file, url, file.getLastModificationTime());
        return file;
    }

    // The zero time means there is no copy to revalidate, so the request goes out without
    // If-Modified-Since.
    RemoteImageCache::DownloadJob job (file, url, juce::Time());
    return job.performSynchronousDownload() ? file : juce::File();
}

juce::Image ProductImageFileLookup::getProductImage (UserContentImageCache& userContentImages,
                                                     const CloudItem& item) const
{
    if (imagesDisabled)
        return transparentPlaceholder();
    const auto file = getProductImageFile (userContentImages, item);
    if (! file.existsAsFile())
        return transparentPlaceholder();
    return juce::ImageFileFormat::loadFrom (file);
}
