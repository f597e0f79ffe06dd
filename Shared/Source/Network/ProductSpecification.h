/*
 * Describes one product's item download to the code that fetches it page by page: a request
 * without POST and up to 1500 items a page.
 */
#pragma once

#include "DownloadSpecification.h"

/** The pages of one product's items. */
struct ProductSpecification : public DownloadSpecification
{
    explicit ProductSpecification (int id) : productId (id) {}

    int getType() const override { return product; }
    juce::String getDownloadingMessage() const override { return "Getting product info"; }
    int getDownloadPageSize() const override { return 1500; }
    bool usePostRequest() const override { return false; }

    int productId = 0;
};
