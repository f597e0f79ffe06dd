/*
 * Reports account and library figures as small JSON objects, read afresh for each request. Each
 * handler first checks that its sources exist and answers 503 if not, so a client never gets a
 * partly filled object.
 */
#include "CoreUserAndDbInfoHandlers.h"

#include "3rdPartyApi/LocalApiResponse.h"
#include "Databases/LocalSampleDatabase.h"
#include "ServerQueue/SyncProcessorControl.h"
#include "Settings/SvOptions.h"
#include "Startup/CoreContext.h"
#include "SvOptionKeys.h"
#include "Ui/CoreAccountInfo.h"

#include <nlohmann/json.hpp>

CoreUserAccountInfoHandler::CoreUserAccountInfoHandler (CoreContext& coreContext) : context (coreContext) {}

void CoreUserAccountInfoHandler::handleRequest (const LocalApiRequest&, LocalApiResponse& response,
                                                LocalApiSession&, SvLogger&)
{
    auto* account = context.accountInfo;
    if (account == nullptr)
    {
        response.sendErrorState (503, {}, "Account info not started yet");
        return;
    }
    // The name comes from the application options and the points from the account object, so the
    // two fields have separate sources.
    const auto userName = Sv::getAppOptions()[Sv::optionUsername].toString();
    response.sendSimpleJson ({{"pointsLeft", account->getPoints()}, {"userEmail", userName.toStdString()}}, 200,
                             false);
}

CoreDbInfoHandler::CoreDbInfoHandler (CoreContext& coreContext) : context (coreContext) {}

void CoreDbInfoHandler::handleRequest (const LocalApiRequest&, LocalApiResponse& response, LocalApiSession&,
                                       SvLogger&)
{
    const auto database = std::atomic_load (&context.database);
    const auto sync = std::atomic_load (&context.syncProcessor);
    // Both are needed, because the answer mixes the library's revision with the sync status.
    if (database == nullptr || sync == nullptr)
    {
        response.sendErrorState (503, {}, "Database or sync processor not started yet");
        return;
    }
    // Taken once, so the three sync fields come from the same snapshot. The revision is read
    // separately from the database and may belong to a slightly different moment.
    const auto status = sync->getStatusSnapshot();
    response.sendSimpleJson ({{"completedFirstSync", status.completedFirstSync},
                              {"dbVersion", database->getLocalApiDbRevision()},
                              {"latestInboundSyncTimestamp", status.timestamp},
                              {"percentageSyncCompleted", status.progress}},
                             200, false);
}
