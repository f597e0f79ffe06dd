#pragma once

#include "BenchDevCloud.h"
#include "ServerApi/CoreApi.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

/** The development cloud's test account. */
inline constexpr const char* devCloudUsername = "dev@stemvault.test";

/** Points the local server selection at the development cloud and gives the API its test
    account; the API signs in on its first request. */
inline CoreApi& configureForDevCloud (CoreApi& api, devcloud::DevCloudServer& server = getBenchDevCloud())
{
    pointLocalSelectionAt (server);
    api.configure (devCloudUsername, "local-dev-password", Sv::local);
    return api;
}

/** Records the test account and the local selection in the app options, as a core signed in
    to the development cloud has them. */
inline void rememberDevCloudAccount()
{
    Sv::getAppOptions().setOption (Sv::optionUsername, devCloudUsername);
    Sv::getAppOptions().setOption (Sv::optionServerSelection, (int) Sv::local);
}
