/*
 * Creates item databases, fills them from the server and turns single items into JSON. A caller
 * gets a database from createDatabase, passes it to download, and then calls listedItem for the
 * items it wants to list. The user library comes in separately, for the ownership check.
 */
#include "PluginItemListing.h"

#include "3rdPartyApi/CoreItemServiceHelpers.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/ServerUpdates/ProductAndCollectionDownloader.h"
#include "Files/SvFileExtensions.h"

#include <nlohmann/json.hpp>

#include <atomic>

namespace PluginItemListing
{
namespace
{
// Atomic, because a test may set it while worker threads read it.
std::atomic<bool> databaseFault{false};

constexpr int retryPauseMs = 1000;
constexpr int retryPauseStepMs = 50;
} // namespace

std::unique_ptr<LocalSampleDatabase> createDatabase (juce::String& error)
{
    if (databaseFault.load())
    {
        error = "injected fault";
        return {};
    }
    std::unique_ptr<LocalSampleDatabase> database;
    const auto result = LocalSampleDatabase::create (database, juce::File(), false);
    error = result.getErrorMessage();
    // On failure the caller gets null, even if create had already filled the pointer.
    return result.wasOk() ? std::move (database) : nullptr;
}

void download (LocalSampleDatabase& database, InboundSyncApiInterface& api, const ProductOrCollectionId& id,
               const ShouldStop& shouldStop)
{
    const auto pause = [&shouldStop]
    {
        // Sleeps in 20 steps of 50 ms and asks shouldStop before each, so a stop is noticed after
        // about one step rather than a full second.
        for (int waited = 0; waited < retryPauseMs && ! shouldStop(); waited += retryPauseStepMs)
            juce::Thread::sleep (retryPauseStepMs);
    };
    ProductAndCollectionDownloader downloader (database, shouldStop, pause, api, {});
    // A collection is passed on as the whole id, a product by its productId alone.
    if (id.isCollection())
        downloader.syncProductOrCollectionContent (id, {});
    else
        downloader.syncProductContent (id.productId);
}

nlohmann::json listedItem (svsdk::TagManager& tags, LocalSampleDatabase& library, const CloudItem& item,
                           bool withTags)
{
    auto object = nlohmann::json{{"name", item.getFileName().toStdString()},
                                 {"uuid", CoreItemServiceHelpers::dashed (item.getUuid())},
                                 {"ownership", library.isOwned (item) ? "BoughtContent" : "NotOwned"},
                                 {"isAudio", Sv::hasAudioExtension (item.getFileName(), false)}};
    if (withTags)
        object["tags"] = CoreItemServiceHelpers::getTags (tags, item);
    return object;
}

void failDatabaseCreationForTesting (bool shouldFail)
{
    databaseFault = shouldFail;
}
} // namespace PluginItemListing
