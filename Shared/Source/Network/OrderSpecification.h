#pragma once

#include "DownloadSpecification.h"

/** The pages of the items of one order made through a purchase. */
struct OrderSpecification : public DownloadSpecification
{
    explicit OrderSpecification (int id) : orderId (id) {}

    int getType() const override { return order; }
    juce::String getDownloadingMessage() const override { return "Getting order info"; }
    int getDownloadPageSize() const override { return 200; }
    bool usePostRequest() const override { return false; }

    int orderId = 0;
};
