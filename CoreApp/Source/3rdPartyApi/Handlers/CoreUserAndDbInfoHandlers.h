#pragma once

#include "3rdPartyApi/LocalApiUrlHandler.h"

/** "/api/v1/userinfo": {"pointsLeft", "userEmail"} of the signed-in account; 503 "Account
    info not started yet" before the account information exists. */
class CoreUserAccountInfoHandler : public LocalApiUrlHandler
{
public:
    explicit CoreUserAccountInfoHandler (CoreContext& context);

    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;

private:
    CoreContext& context;
};

/** "/api/v1/dbinfo": the library's revision counter ("dbVersion", changes with every library
    change) and the sync thread's status ("completedFirstSync", "percentageSyncCompleted" as a
    fraction from 0 to 1, "latestInboundSyncTimestamp"); 503 "Database or sync processor not
    started yet" before both exist. */
class CoreDbInfoHandler : public LocalApiUrlHandler
{
public:
    explicit CoreDbInfoHandler (CoreContext& context);

    void handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession& session,
                        SvLogger& logger) override;

private:
    CoreContext& context;
};
