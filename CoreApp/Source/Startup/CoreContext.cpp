/*
 * Gives the record of live services its two members that exist from the start, and destroys all
 * that it owns in a place where the owned types are complete.
 */
#include "CoreContext.h"

#include "UserContent/UserContent.h"
#include "UserContent/UserContentRootStatus.h"
#include "UserNotifications/CoreEngineUiEvents.h"
#include "AnalyseProcess/sampleLoading/SvAnalyseConnectionAppSide.h"
#include "Databases/ArchiveDatabase.h"
#include "Databases/CloudItemNotifier.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Products/ProductInformationDatabase.h"
#include "ImageHandling/ProductImageFileLookup.h"
#include "ImageHandling/UserContentImageCache.h"
#include "Logging/SvDebugLogger.h"
#include "Previews/PreviewDownloadAgent.h"
#include "ServerApi/CoreCloudItemDownloader.h"
#include "Previews/PreviewDownloadLinkCache.h"
#include "ServerQueue/CoreSyncProcessor.h"
#include "ServerQueue/CoreServerQueueWriter.h"
#include "ServerQueue/CoreSyncProcessor.h"
#include "ServerQueue/SyncProcessorControl.h"
#include "Startup/TagManagerBridge.h"
#include "Tags/TagManager.h"
#include "Waveforms/WaveformPreviewCacheController.h"

// The database step passes the notifier on and waits on the pool without a null test, so both are
// made here.
CoreContext::CoreContext()
    : cloudItemNotifier (std::make_unique<CloudItemNotifier> (nullptr, nullptr, nullptr)),
      sharedPool (std::make_unique<juce::ThreadPool> (2))
{
}

// Defined here because the unique_ptr members can only delete complete types, and the header
// merely forward-declares them.
CoreContext::~CoreContext() = default;
