/*
 * Answers the status request from one load of the sync processor pointer, with no waiting and no
 * error branch.
 */
#include "CoreStatusHandler.h"

#include "3rdPartyApi/LocalApiResponse.h"
#include "ServerQueue/SyncProcessorControl.h"
#include "Startup/CoreContext.h"

#include <nlohmann/json.hpp>

CoreStatusHandler::CoreStatusHandler (CoreContext& coreContext) : context (coreContext) {}

void CoreStatusHandler::handleRequest (const LocalApiRequest&, LocalApiResponse& response, LocalApiSession&, SvLogger&)
{
    const auto sync = std::atomic_load (&context.syncProcessor);
    // The null test comes first, so before sync has started the answer is false.
    const bool online = sync != nullptr && sync->getLastAuthState() == AuthState::loggedIn;
    response.sendSimpleJson ({{"isProbablyOnline", online}}, 200, false);
}
