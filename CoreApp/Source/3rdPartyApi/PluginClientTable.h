#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <set>
#include <vector>

/** The known plug-in clients with their shared secrets. The ids and friendly names are
    fixed; the secrets come from the client-secret file, a JSON object mapping client id to
    its 12-letter-or-digit secret, read anew for every table so that a changed file counts
    at the next handshake. A file readable by group or others is refused, and then no
    client is accepted. Secrets never reach a log. Any thread. */
class PluginClientTable
{
public:
    struct PluginId
    {
        juce::String clientId;
        juce::String secret;
        juce::String friendlyName;
    };

    /** @param withTestClient whether the test client "svTest" may be accepted (--apitest). */
    PluginClientTable (juce::File secretFile, bool withTestClient);

    /** The clients that have a valid secret in the file, in the fixed order. Each problem
        of the file is reported once per table object. */
    std::vector<PluginId> getKnownPlugins();

    const juce::File& getFile() const noexcept { return file; }

    /** "plugin_clients.json" in the files folder. */
    static juce::File getDefaultFile();

    /** 12 ASCII letters or digits. */
    static bool isValidSecret (const juce::String& secret);

private:
    void warnOnce (const juce::String& key, const juce::String& message, const juce::String& clientId = {});

    const juce::File file;
    const bool withTestClient;
    std::mutex warnedLock;
    std::set<juce::String> warned; // guarded by warnedLock
};
