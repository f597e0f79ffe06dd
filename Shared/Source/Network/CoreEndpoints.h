#pragma once

#include <juce_core/juce_core.h>

/** Where the running core can be reached: the bus port, the core local API's port and
    bearer token, and the id of the core process that published them, kept in
    core_endpoints.json in the files folder (and the token alone in core_api_token for
    readers that know only the fixed ports). The core writes it once both servers listen and
    removes it at shutdown; the bus client, the user-interface application and the core's own
    API client read it. Both files have mode 0600 from the moment they exist.

    A value type with static helpers; any thread. */
struct CoreEndpoints
{
    static constexpr int defaultBusPort = 19284;
    static constexpr int defaultApiPort = 19285;

    int busPort = defaultBusPort;
    int apiPort = defaultApiPort;
    juce::String apiToken;
    int processId = 0;
    /** Read from a file that passed validation. */
    bool valid = false;

    /** The product's files folder (not created here). */
    static juce::File getMachineFolder();
    static juce::File getFile();
    static juce::File getLegacyTokenFile();

    /** Writes core_endpoints.json with this value's ports and token and the current process id,
        and core_api_token when the API port is 19285 (its failure does not count). Creates the
        files folder with mode 0700 when missing. True when core_endpoints.json was written. */
    [[nodiscard]] bool write() const;

    /** Reads and validates core_endpoints.json: both ports in 1-65535 and a token, else the
        defaults with valid false. */
    static CoreEndpoints read();

    /** Removes core_endpoints.json only when it names this process; core_api_token stays. */
    static void removeIfWrittenByThisProcess();

    static bool isValidPort (juce::int64 port) noexcept { return port >= 1 && port <= 65535; }
    static int getCurrentProcessId();
    /** Mode 0600. */
    static bool makePrivate (const juce::File& file);
};
