/*
 * Buys one product on the request thread and brings the order's items into the library before the
 * answer goes out. The store call yields an outcome and an order id, and both decide the path: a
 * failed purchase becomes a status and a text through failureOf, a completed one has its order
 * downloaded page by page. Once the store has completed the purchase, no later step turns the
 * answer into a failure.
 */
#include "CorePurchaseProductHandler.h"

#include "3rdPartyApi/CoreItemServiceHelpers.h"
#include "3rdPartyApi/LocalApiRequest.h"
#include "3rdPartyApi/LocalApiResponse.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/ServerUpdates/PagedItemDownload.h"
#include "Logging/ScopedTimeTakenLogger.h"
#include "Logging/SvLogger.h"
#include "Network/PagedDownloadKinds.h"
#include "ServerApi/CoreApi.h"
#include "Startup/CoreContext.h"
#include "Ui/CoreAccountInfo.h"

namespace
{
/** How long a failed order page waits before it is tried again. */
constexpr int retryPauseMs = 1000;

struct Failure
{
    int status;
    juce::String message;
};

// Turns the store's outcome into the answer. A completed outcome can arrive here too, when it
// brought no order id; it falls to the default and answers 500.
Failure failureOf (const CoreApi::OutcomeWithDetails& result)
{
    const auto serverMessage = result.details.getParsedXmlErrorMessage();
    switch (result.outcome)
    {
        case ServerOutcome::postponed:
            // Two cases share this outcome: with missingOrderId set the answer is 504, otherwise
            // 503 with the advice to try later.
            if (result.details.missingOrderId)
                return {504, "Pack may have already been purchased (on a different computer?) " + serverMessage};
            return {503, "The store is busy. Please try again in a few minutes."};
        case ServerOutcome::rejected:
            return {403, "Could not complete purchase. \n\n" + serverMessage};
        case ServerOutcome::connectionError:
            return {500, "Error when purchasing pack. " + serverMessage};
        default:
            return {500, "Unknown error in purchase process. " + serverMessage};
    }
}

/** Sleeps the retry pause, ending early when the server begins to stop. */
void pauseBeforeRetry (const LocalApiRequest& request)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) retryPauseMs;
    // Sleeping in 20 ms slices lets a server stop end the pause after about one slice instead of a
    // full second.
    while (! request.isServerStopping() && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (20);
}
} // namespace

CorePurchaseProductHandler::CorePurchaseProductHandler (CoreContext& coreContext) : context (coreContext) {}

void CorePurchaseProductHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                                LocalApiSession&, SvLogger& logger)
{
    auto* api = context.api;
    auto* account = context.accountInfo;
    // Holding the shared pointer keeps the library alive until this request ends, even if the
    // context lets go of it meanwhile.
    const auto database = std::atomic_load (&context.database);
    if (api == nullptr || database == nullptr || account == nullptr)
    {
        response.sendErrorState (503, {}, "API, database or account info not started yet");
        return;
    }
    int productId = 0;
    if (! CoreItemServiceHelpers::extractProductId (request, response, productId))
        return;

    // -1 means no order: the purchase counts only if the call below replaces it.
    int orderId = -1;
    CoreApi::OutcomeWithDetails result;
    {
        // The inner block ends the timing with the store call, so the order's download is not part
        // of it.
        ScopedTimeTakenLogger timer ("purchasingPack", 1000);
        result = api->buyOrCompletePack (productId, &orderId);
    }
    if (result.outcome != ServerOutcome::completed || orderId == -1)
    {
        const auto failure = failureOf (result);
        logger.debug ("CorePurchaseProductHandler: " + failure.message);
        response.sendErrorState (failure.status, {}, failure.message);
        return;
    }

    int changes = 0;
    const OrderSpecification order (orderId);
    Sv::downloadPagesAndInsertIntoDatabase (
        changes, order, [&request] { return request.isServerStopping(); }, [&request] { pauseBeforeRetry (request); },
        *api, *database, [] (double, const std::vector<svsdk::Item>&) { return true; }, [] {});
    // An order that wrote nothing leaves the revision alone, so nothing cached under it is
    // discarded needlessly.
    if (changes > 0)
        database->incrementLocalApiDbRevision(); // plug-ins that cache by "dbVersion" see the bought items
    logger.debug ("Total Changes from Sv::downloadPagesAndInsertIntoDatabase: " + juce::String (changes)
                  + " for orderId: " + juce::String (orderId));
    account->triggerLoad();
    response.sendErrorState (200, {}, "Purchase completed");
}
