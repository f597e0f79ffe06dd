#pragma once

#include "AuthState.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

class ArchiveDatabase;
class CloudItemNotifier;
class CloudStorage;
class CoreAccountInfo;
class CoreEngineUiEvents;
class CoreApi;
class CoreCloudItemDownloader;
class CoreCollections;
class CoreServerQueueWriter;
class SyncProcessorControl;
class CoreUrlReceiver;
class CoreUserNotifications;
class LocalSampleDatabase;
class NotificationBusServer;
class PreviewDownloadAgent;
class PreviewDownloadLinkCache;
class ProductImageFileLookup;
class ProductInformationDatabase;
class SvAnalyseConnectionAppSide;
class SvDebugLogger;
class TagManagerBridge;
class UserContent;
class UserContentImageCache;
class UserContentRootStatus;
class VectorEngineFactory;
class WaveformPreviewCacheController;

namespace svsdk
{
class TagManager;
}

/** The record of the core's live services. CoreServices owns it and fills the first members
    at construction; the start-up agents make and destroy the services that need a signed-in
    account. Everything else reaches the services through it and treats an empty member as a
    service that is not available now. The owned members are destroyed in reverse order of
    declaration. Message thread, except where a service says otherwise. */
struct CoreContext
{
    CoreContext();
    ~CoreContext();

    CoreApi* api = nullptr;
    CoreAccountInfo* accountInfo = nullptr;
    NotificationBusServer* busServer = nullptr;
    CoreUserNotifications* userNotifications = nullptr;
    VectorEngineFactory* vectorEngineFactory = nullptr;
    juce::String originId;
    /** Written by CoreServices on the message thread; read from any thread. */
    std::atomic<AuthState> authState{AuthState::loggedOut};
    /** Made with no bus; CoreServices gives it the bus server. */
    std::unique_ptr<CloudItemNotifier> cloudItemNotifier;
    /** Database jobs; two threads. */
    std::unique_ptr<juce::ThreadPool> sharedPool;
    /** The user library. Shared with request threads and upload jobs, which keep it open for
        their call; read and written through std::atomic_load / std::atomic_store, and always
        destroyed on the message thread. */
    std::shared_ptr<LocalSampleDatabase> database;
    std::unique_ptr<svsdk::TagManager> tagManager;
    std::unique_ptr<TagManagerBridge> tagManagerBridge;
    /** The sync thread: made by its start-up step, shared with the local API's request
        threads; read and written through std::atomic_load / std::atomic_store. */
    std::shared_ptr<SyncProcessorControl> syncProcessor;
    std::unique_ptr<ArchiveDatabase> archive;
    std::unique_ptr<ProductInformationDatabase> productInfo;
    std::unique_ptr<UserContentImageCache> userContentImageCache;
    std::unique_ptr<ProductImageFileLookup> productImages;
    std::unique_ptr<CoreCloudItemDownloader> cloudItemDownloader;
    std::unique_ptr<PreviewDownloadLinkCache> previewLinkCache;
    std::unique_ptr<PreviewDownloadAgent> previewAgent;
    /** Shared with the local API's request threads; read and written through std::atomic_load /
        std::atomic_store. */
    std::shared_ptr<WaveformPreviewCacheController> waveformCache;
    CoreCollections* collections = nullptr;
    std::unique_ptr<SvDebugLogger> analysisConnectionLog;
    std::unique_ptr<SvAnalyseConnectionAppSide> analysisConnection;
    /** Made by the engines' step, which destroys it after the engines that hold it. */
    std::unique_ptr<CoreServerQueueWriter> serverQueueWriter;
    UserContent* userContent = nullptr;
    /** The engine and the online-status view the local API shares with its request threads;
        read and written through std::atomic_load / std::atomic_store. */
    std::shared_ptr<UserContent> userContentEngine;
    std::shared_ptr<UserContentRootStatus> userContentRootStatus;
    std::unique_ptr<CoreEngineUiEvents> engineUiEvents;
    /** Shared with the local API's request threads; read and written through std::atomic_load /
        std::atomic_store. */
    std::shared_ptr<CloudStorage> cloudStorage;
    /** Set by the application once the receiver exists and cleared before the services
        stop; read by the plug-in API's request threads. */
    std::atomic<CoreUrlReceiver*> urlReceiver{nullptr};
    /** Asks CoreServices, on the message thread, for a new sign-in state. */
    std::function<void (AuthState)> requestAuthState;

    JUCE_DECLARE_NON_COPYABLE (CoreContext)
};
