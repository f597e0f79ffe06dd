// sv_devcloud: the development stand-in of the maker's cloud for the local server selection.
#include "DevCloudHostileAnswers.h"
#include "DevCloudServer.h"

#include <csignal>
#include <pthread.h>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>
#include <unistd.h>

namespace
{
int usage (const std::string& problem)
{
    std::cerr << "sv_devcloud: " << problem << "\n"
              << "usage: sv_devcloud [--fixture DIR] [--account FILE] [--web-port N] [--api-port N] [--bind 127.0.0.1] "
                 "[--state DIR] "
                 "[--pictures DIR] [--media DIR] [--hostile RULE]...\n"
              << "hostile rules (also from SV_DEVCLOUD_HOSTILE): <web|api>:<path>=<kind>[*<count>], kinds "
                 "deep-xml deep-json random cut oversized million-pages short-pages retry-after\n";
    return 2;
}

bool parsePort (const std::string& text, int& port)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of ("0123456789") != std::string::npos)
        return false;
    port = std::atoi (text.c_str());
    return port <= 65535;
}
} // namespace

int main (int argc, char** argv)
{
    devcloud::DevCloudServer::Options options;
    options.fixtureFolder = SV_DEVCLOUD_DEFAULT_FIXTURE;
    options.pictureFolder = SV_DEVCLOUD_DEFAULT_PICTURES;
    options.mediaFolder = SV_DEVCLOUD_DEFAULT_MEDIA;
    std::vector<std::string> hostileRules;
    if (const char* rules = std::getenv ("SV_DEVCLOUD_HOSTILE"); rules != nullptr)
        hostileRules.emplace_back (rules);
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return usage (option + " needs a value");
        const std::string value = argv[++i];
        if (option == "--fixture")
            options.fixtureFolder = value;
        else if (option == "--account")
            options.accountFile = value;
        else if (option == "--pictures")
            options.pictureFolder = value;
        else if (option == "--media")
            options.mediaFolder = value;
        else if (option == "--state")
            options.stateFolder = value;
        else if (option == "--hostile")
            hostileRules.push_back (value);
        else if (option == "--bind")
            options.bindAddress = value;
        else if (option == "--web-port" && parsePort (value, options.webPort))
            continue;
        else if (option == "--api-port" && parsePort (value, options.apiPort))
            continue;
        else
            return usage ("bad option " + option + " " + value);
    }

    // The stop signals are blocked in every thread (the server's inherit the mask) and taken by
    // sigwait below, so one that comes at any moment - even before the server listens - is
    // pending until then and never lost between a check and a wait.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGTERM);
    sigaddset (&stopSignals, SIGINT);
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);
    std::signal (SIGPIPE, SIG_IGN);

    devcloud::DevCloudServer server;
    for (const auto& rules : hostileRules)
        if (const auto problem = devcloud::hostile::applyAll (server, rules); ! problem.empty())
            return usage (problem);
    if (const auto problem = server.start (options); ! problem.empty())
    {
        std::cerr << "sv_devcloud: " << problem << std::endl;
        return 1;
    }
    // The core downloads covers from the addresses the catalogue names, as from the maker's.
    server.getCatalogueRoutes().makeCoverAddressesAbsolute (server.getBaseUrl (devcloud::Port::web));
    std::cout << "web " << server.getWebPort() << " api " << server.getApiPort() << std::endl;

    int received = 0;
    while (sigwait (&stopSignals, &received) != 0)
        continue;
    server.stop();
    return 0;
}
