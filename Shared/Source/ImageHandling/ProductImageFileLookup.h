#pragma once

#include "RemoteImageCache.h"

#include <juce_graphics/juce_graphics.h>

class CloudItem;
class ProductInformationDatabase;
class UserContentImageCache;

/** Chooses the picture of an item or a product: a user-content item's folder picture, else
    the cover of its product from the catalogue, kept in the remote image cache. A cached cover
    is returned at once and revalidated in the background when older than 5 days; a missing one
    is downloaded on the calling thread. Owned by the core's product catalogue step, which
    destroys it before the catalogue. Any thread (the plug-in API's request threads). */
class ProductImageFileLookup
{
public:
    static constexpr int refreshAfterDays = 5;
    static constexpr int placeholderSize = 200;

    /** Reads "disable_all_images" once: a change takes effect with the next lookup. */
    explicit ProductImageFileLookup (const ProductInformationDatabase& products);
    ~ProductImageFileLookup();

    /** The item's picture file; empty when images are off or there is none. */
    juce::File getProductImageFile (UserContentImageCache& userContentImages, const CloudItem& item) const;
    /** The product's cover file; empty when it has no cover or it cannot be had. */
    juce::File getProductImageFile (int productId) const;
    /** The item's picture, or a transparent 200 x 200 image when it has none or images are off. */
    juce::Image getProductImage (UserContentImageCache& userContentImages, const CloudItem& item) const;

    RemoteImageCache& getRemoteImageCache() const noexcept { return imageCache.get(); }

private:
    const ProductInformationDatabase& products;
    const bool imagesDisabled;
    juce::SharedResourcePointer<RemoteImageCache> imageCache;

    JUCE_DECLARE_NON_COPYABLE (ProductImageFileLookup)
};
