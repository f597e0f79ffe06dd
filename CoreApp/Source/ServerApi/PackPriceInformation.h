#pragma once

namespace Sv
{
/** A pack's price for the signed-in user, as "/api/products/price.xml" gives it; -1 (and
    false) where the reply had no value. Prices are in points except gbpPrice. */
struct PackPriceInformation
{
    int originalPrice = -1;
    int priceNowForUser = -1;
    int pointsSpentOnSeparateItems = -1;
    int priceIfItemsBoughtSeparately = -1;
    bool isPartialPurchase = false;
    bool isPurchasedAlready = false;
    float gbpPrice = -1.0f;
};
} // namespace Sv
