#pragma once

#include <juce_core/juce_core.h>

/** A product, or a collection (product id -1 and the collection's uuid); null uuid for a product. */
struct ProductOrCollectionId
{
    juce::Uuid collectionUuid = juce::Uuid::null();
    int productId = -1;

    bool isCollection() const noexcept { return productId == -1; }
    bool operator== (const ProductOrCollectionId& other) const
    {
        return collectionUuid == other.collectionUuid && productId == other.productId;
    }
};
