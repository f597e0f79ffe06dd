#pragma once

#include "CoreStartupAgent.h"

#include <functional>

namespace svsdk
{
class TagManagerApiInterface;
}

/** The ten start-up steps of the core, in the order CoreStartupManager runs them. Steps whose
    services belong to subsystems not in this build yet start nothing and are ready at once;
    their start conditions leave out the services those empty steps would have made. */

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

/** A step whose services are not in this build: starts nothing, ready at once. */
class CoreEmptyStartupAgent : public CoreStartupAgent
{
public:
    CoreEmptyStartupAgent (juce::String name, juce::String className);

    void start (CoreContext& context) override;
    void stop (CoreContext& context) override;
    juce::String getName() const override { return name; }

private:
    juce::String name, className;
};

class CoreSyncProcessorAgent : public CoreEmptyStartupAgent
{
public:
    CoreSyncProcessorAgent();
    bool canStart (CoreContext& context) override;
};

class CoreCloudItemDownloaderAgent : public CoreEmptyStartupAgent
{
public:
    CoreCloudItemDownloaderAgent();
    bool canStart (CoreContext& context) override;
};

class CorePreviewAgent : public CoreEmptyStartupAgent
{
public:
    CorePreviewAgent();
    bool canStart (CoreContext& context) override;
};

class CoreWaveformPreviewCacheAgent : public CoreEmptyStartupAgent
{
public:
    CoreWaveformPreviewCacheAgent();
    bool canStart (CoreContext& context) override;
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

class CorePidReaderAgent : public CoreEmptyStartupAgent
{
public:
    CorePidReaderAgent();
    bool canStart (CoreContext&) override { return true; }
};

class Core3rdPartyApiAgent : public CoreEmptyStartupAgent
{
public:
    Core3rdPartyApiAgent();
    bool canStart (CoreContext&) override { return true; }
};
