#pragma once

#include "BenchDevCloud.h"
#include "ServerApi/CoreApi.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

#include <string>
#include <utility>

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

/** A development cloud of the benchmark's own, from the given fixture folder on free loopback
    ports, signed in with the test account while it lives; at its end the server addresses are
    restored and the server stopped. getProblem() is empty once it runs. */
class SignedInDevCloud
{
public:
    explicit SignedInDevCloud (std::string fixtureFolder)
        : problem (server.start (devcloud::DevCloudServer::Options::onFreePorts (std::move (fixtureFolder))))
    {
        if (problem.empty())
        {
            rememberDevCloudAccount();
            configureForDevCloud (api, server);
        }
    }

    ~SignedInDevCloud()
    {
        Sv::clearServerEndpointOverridesForTesting();
        server.stop();
    }

    SignedInDevCloud (const SignedInDevCloud&) = delete;
    SignedInDevCloud& operator= (const SignedInDevCloud&) = delete;

    const std::string& getProblem() const noexcept { return problem; }

    devcloud::DevCloudServer server;
    CoreApi api;

private:
    std::string problem;
};
