#pragma once

#include "CoreStartupAgent.h"

#include <functional>
#include <memory>

class Core3rdPartyApiHandlers;
class CoreSyncProcessor;
class LocalApi;

namespace svsdk
{
class TagManagerApiInterface;
}

/** The ten start-up steps of the core, in the order CoreStartupManager runs them. */

/** Opens the user's library, local.db in the per-user folder. Ready once its migrations are
    done. Stopping waits for every job of the shared pool before the database closes. */
class CoreDatabaseAgent : public CoreStartupAgent
{
public:
    /** @param poolWaitMs how long each wait for the shared pool's jobs lasts before a warning. */
    explicit CoreDatabaseAgent (int poolWaitMs = 8000);

    bool canStart (CoreContext& context) override;
    void start (CoreContext& context) override;
    bool isReady (CoreContext& context) override;
    void stop (CoreContext& context) override;
    juce::String getName() const override { return "database"; }
    juce::String getBusyMessage (CoreContext& context) override;

private:
    int poolWaitMs;
};

/** Makes the tag manager over tags.cache, bridges its changes to the bus and starts its
    server sync. */
class CoreTagManagerAgent : public CoreStartupAgent
{
public:
    /** Where the tag manager downloads tags from; by default the context's cloud API client. */
    using TagServerSource = std::function<svsdk::TagManagerApiInterface*(CoreContext&)>;

    explicit CoreTagManagerAgent (TagServerSource tagServer = {});

    bool canStart (CoreContext& context) override;
    void start (CoreContext& context) override;
    void stop (CoreContext& context) override;
    juce::String getName() const override { return "tag manager"; }

private:
    TagServerSource tagServer;
};

/** Opens the analysis archive, archive.db in the per-user folder. */
class CoreUserContentAgent : public CoreStartupAgent
{
public:
    bool canStart (CoreContext& context) override;
    void start (CoreContext& context) override;
    void stop (CoreContext& context) override;
    juce::String getName() const override { return "user content"; }
};

/** Makes and starts the sync thread once the library and the tag manager exist, publishes it
    (and its collections) in the context, and stops it before those two go. */
class CoreSyncProcessorAgent : public CoreStartupAgent
{
public:
    CoreSyncProcessorAgent();
    ~CoreSyncProcessorAgent() override;

    bool canStart (CoreContext& context) override;
    void start (CoreContext& context) override;
    void stop (CoreContext& context) override;
    juce::String getName() const override { return "sync processor"; }

private:
    std::shared_ptr<CoreSyncProcessor> processor;
};

/** Makes the item downloader over the cloud API client, writing each download status in a
    transaction of its own. */
class CoreCloudItemDownloaderAgent : public CoreStartupAgent
{
public:
    bool canStart (CoreContext& context) override;
    void start (CoreContext& context) override;
    void stop (CoreContext& context) override;
    juce::String getName() const override { return "cloud item downloader"; }
};

/** Makes the preview link cache and then the preview download agent over the cloud API
    client; stopping destroys the agent first, since it reads links from the cache. */
class CorePreviewAgent : public CoreStartupAgent
{
public:
    bool canStart (CoreContext& context) override;
    void start (CoreContext& context) override;
    void stop (CoreContext& context) override;
    juce::String getName() const override { return "preview agent"; }
};

/** Makes the waveform overview cache on waveformPreviewCache.db in the per-user folder, with
    the cloud API client as its server and server requests only while signed in. The local
    API's waveform routes answer from it once it is in the context. */
class CoreWaveformPreviewCacheAgent : public CoreStartupAgent
{
public:
    bool canStart (CoreContext& context) override;
    void start (CoreContext& context) override;
    void stop (CoreContext& context) override;
    juce::String getName() const override { return "waveform preview cache"; }
};

/** Starts the user-content engine: the interface events, the engine with its worker and
    watched roots, and the online-status view of the local API. */
class CoreUserContentEnginesAgent : public CoreStartupAgent
{
public:
    bool canStart (CoreContext& context) override;
    void start (CoreContext& context) override;
    void stop (CoreContext& context) override;
    juce::String getName() const override { return "uc/cs engines"; }
};

/** Opens the product catalogue reader over the pid file of the server selection, then the
    cover picture lookup over it; stopping destroys the lookup first. The file is empty until
    the product synchronisation fills it; the reader then finds nothing. */
class CorePidReaderAgent : public CoreStartupAgent
{
public:
    bool canStart (CoreContext&) override { return true; }
    void start (CoreContext& context) override;
    void stop (CoreContext& context) override;
    juce::String getName() const override { return "pid reader"; }
};

/** The plug-in API, last of the steps: starts its server on the fixed ports, registers the
    route table, then lets blocking handshakes through (routesReady) and says it is ready. A
    server that could not listen gets no route table and a warning naming the port and the
    reason instead. Stopping first tells the server's running requests to end, then removes
    the routes, then stops the server. */
class Core3rdPartyApiAgent : public CoreStartupAgent
{
public:
    using MakeServer = std::function<std::unique_ptr<LocalApi>()>;

    /** @param makeServer by default the server on 45757 and 52274, with the test page when
                          the process was started with --apitest. */
    explicit Core3rdPartyApiAgent (MakeServer makeServer = {});
    ~Core3rdPartyApiAgent() override;

    bool canStart (CoreContext&) override { return true; }
    void start (CoreContext& context) override;
    void stop (CoreContext& context) override;
    juce::String getName() const override { return "3rd-party LocalAPI"; }

    /** The running server, or null. */
    LocalApi* getServer() const noexcept { return server.get(); }

private:
    MakeServer makeServer;
    std::unique_ptr<LocalApi> server;
    std::unique_ptr<Core3rdPartyApiHandlers> routes;
};
