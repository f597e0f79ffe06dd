/*
 * Answers product queries from the local product database and opens the purchase page for a pack.
 * Each handler first checks that the parts of the context it needs exist and answers 503 if not,
 * then gets its product ids from an item, from the request or from a database. Records become JSON
 * in productInfo, sent singly or streamed as an array by sendProducts. Only the price lookup and
 * the purchase use the server API, so the other routes work without it.
 */
#include "CoreProductHandlers.h"

#include "3rdPartyApi/CoreItemServiceHelpers.h"
#include "3rdPartyApi/LocalApiRequest.h"
#include "3rdPartyApi/LocalApiResponse.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Products/ProductInformationDatabase.h"
#include "Logging/CoreLogger.h"
#include "ServerApi/CoreApi.h"
#include "ServerApi/PackPriceInformation.h"
#include "Startup/CoreContext.h"
#include "Ui/CoreAccountInfo.h"

#include <nlohmann/json.hpp>

namespace
{
// Column names and JSON keys differ in spelling and case ("labelname" feeds "labelName",
// "demosong" feeds "demoSongUrl"), so neither can be derived from the other. "free" goes out as
// the text "true" or "false", not as a JSON boolean, and only a stored 1 gives "true".
nlohmann::json productInfo (const ProductInformationDatabase::Record& record)
{
    // toStdString gives UTF-8, which nlohmann::json requires of its strings when it writes them
    // out.
    const auto text = [&record] (const char* column) { return record.getField (column).toStdString(); };
    return {{"productId", record.getProductId()},
            {"productName", text ("title")},
            {"description", text ("description")},
            {"shortDescription", text ("shortDescription")},
            {"labelName", text ("labelname")},
            {"mainGenre", text ("maingenre")},
            {"releasedAt", text ("releasedAt")},
            {"techSpec", text ("techspec")},
            {"coverImageUrl", text ("coverImageUrl")},
            {"bannerImageUrl", text ("bannerImageUrl")},
            {"demoSongUrl", text ("demosong")},
            {"free", record.getIntField ("free") == 1 ? "true" : "false"}};
}

/** Streams the product objects of the ids, keeping only those whose content types hold
    contentType exactly when it is not empty. */
void sendProducts (const ProductInformationDatabase& products, const std::vector<int>& ids,
                   const juce::String& contentType, LocalApiResponse& response)
{
    for (const int id : ids)
    {
        const ProductInformationDatabase::Record record (products, id);
        // An empty filter lets every product through. Otherwise case counts: "loops" does not
        // match a stored "Loops".
        if (contentType.isNotEmpty() && ! record.getStringListField ("contentTypes").contains (contentType, false))
            continue;
        response.sendJsonArrayItem (productInfo (record), false);
    }
    // Runs even if no product matched, so the caller still gets a finished, empty array.
    response.completeJsonArray();
}
} // namespace

void CoreGetItemProductInfoHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                                   LocalApiSession& session, SvLogger&)
{
    // Holds a share in the database until the request ends, so the item found in it below stays
    // usable.
    const auto database = std::atomic_load (&context.database);
    auto* products = context.productInfo.get();
    if (database == nullptr || products == nullptr)
    {
        response.sendErrorState (503, {}, "Database or PID not started yet");
        return;
    }
    const auto item = CoreItemServiceHelpers::findItemOrSendError (*database, request, response, session);
    if (item == nullptr)
        return;
    // A negative id stands for no product; 0 would pass as an id.
    const int productId = item->findProductId();
    if (productId < 0)
    {
        SV_CORE_LOG (debug, "Item has no product ID.");
        response.sendErrorState (404, {}, "Item does not have a product ID. Perhaps it is user content?");
        return;
    }
    // The temporary record lives until the call ends, and productInfo copies its texts into the
    // JSON, so nothing refers to it afterwards.
    response.sendSimpleJson (productInfo ({*products, productId}), 200, false);
}

void CoreGetProductInfoHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                               LocalApiSession&, SvLogger&)
{
    auto* products = context.productInfo.get();
    if (products == nullptr || context.accountInfo == nullptr || context.api == nullptr)
    {
        response.sendErrorState (503, {}, "PID / account info / API not started yet");
        return;
    }
    int id = 0;
    // On false the helper has already answered the request, so a second answer must not be sent
    // here.
    if (! CoreItemServiceHelpers::extractProductId (request, response, id))
        return;
    auto object = productInfo ({*products, id});
    Sv::PackPriceInformation price;
    // A failed price lookup does not fail the request: the product data still goes out with 200,
    // only without the six price and purchase keys. Clients must therefore treat those as
    // optional.
    if (context.api->getPackPrice (id, &price) != ServerOutcome::completed)
    {
        SV_CORE_LOG (warn, "CoreGetProductInfoHandler: could not get pack price for " + juce::String (id));
    }
    else
    {
        // The recommendation below needs at least the price in points: at a price of 100, 100
        // points give true and 99 give false.
        object["originalPrice"] = price.originalPrice;
        object["priceNowForUser"] = price.priceNowForUser;
        object["priceNowForUserInPounds"] = (double) price.gbpPrice;
        // A missing price (-1) recommends points too: the store decides at purchase time.
        object["recommendPointPurchase"] = context.accountInfo->getPoints() >= price.priceNowForUser;
        object["isPurchasedAlready"] = price.isPurchasedAlready;
        object["isPartialPurchase"] = price.isPartialPurchase;
    }
    response.sendSimpleJson (object, 200, false);
}

void CoreGetProductDemoSongHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                                   LocalApiSession&, SvLogger&)
{
    auto* products = context.productInfo.get();
    if (products == nullptr)
    {
        response.sendErrorState (503, {}, "PID not started yet");
        return;
    }
    int id = 0;
    if (! CoreItemServiceHelpers::extractProductId (request, response, id))
        return;
    // Only the one column is read, so this route needs neither the account nor the API that the
    // full product information asks for.
    const ProductInformationDatabase::Record record (*products, id);
    response.sendSimpleJson ({{"demoSongUrl", record.getField ("demosong").toStdString()}}, 200, false);
}

void CoreGetAllProductsHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                               LocalApiSession&, SvLogger&)
{
    auto* products = context.productInfo.get();
    if (products == nullptr)
    {
        response.sendErrorState (503, {}, "PID not started yet");
        return;
    }
    // The ids come from the product database itself, so products the user does not own are listed
    // as well.
    sendProducts (*products, products->findAllProducts(), request.getSimpleUrlParam ("contentType"), response);
}

void CoreGetOwnedProductsHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                                 LocalApiSession&, SvLogger&)
{
    const auto database = std::atomic_load (&context.database);
    auto* products = context.productInfo.get();
    if (database == nullptr || products == nullptr)
    {
        response.sendErrorState (503, {}, "Database or PID not started yet");
        return;
    }
    // Two databases work together here: the library says which products are owned, the product
    // database describes them. The order of the ids is kept.
    sendProducts (*products, database->getAllOwnedProductIds(), request.getSimpleUrlParam ("contentType"), response);
}

void CorePurchaseWithCashHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                                 LocalApiSession&, SvLogger&)
{
    if (context.api == nullptr)
    {
        response.sendErrorState (503, {}, "Core API not started yet");
        return;
    }
    int id = 0;
    if (! CoreItemServiceHelpers::extractProductId (request, response, id))
        return;
    // The page opens in the browser of the machine this application runs on, and the caller does
    // not get the URL. The 200 below tells only that opening was requested, nothing about a
    // completed purchase.
    context.api->getBuyPackWithCashUrl (id).launchInDefaultBrowser();
    response.sendErrorState (200, {}, "Purchase URL opened");
}
