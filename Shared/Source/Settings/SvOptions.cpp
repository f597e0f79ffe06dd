#include "SvOptions.h"

#include "Files/SvFileLocations.h"
#include "Logging/SvError.h"
#include "SvProcessInstance.h"

#include <mutex>

namespace Sv
{
namespace
{
struct Store
{
    // A store still open when static objects are destroyed outlived the framework, whose
    // timers and message queue it would touch; it is let go (the application closes both
    // stores in its shutdown, so nothing is lost in normal use).
    ~Store() { [[maybe_unused]] auto* leaked = options.release(); }

    std::mutex lock;
    std::unique_ptr<tkf::AppOptions> options; // guarded by lock
};

Store machineStore, userStore;

void reportStoreWarning (const juce::String& text)
{
    SvError ("settings: " + text, __FILE__, __LINE__, SvStructuredLogger::warning).raise();
}

tkf::AppOptions& getOrCreate (Store& store, const std::function<juce::File()>& locate, bool readOnly)
{
    const std::lock_guard<std::mutex> guard (store.lock);
    if (store.options == nullptr)
    {
        // The handler is in place for the first load, which may set an unreadable file aside.
        store.options = std::make_unique<tkf::AppOptions> (locate(), readOnly, nullptr, reportStoreWarning);
    }
    return *store.options;
}

tkf::AppOptions* getIfExists (Store& store)
{
    const std::lock_guard<std::mutex> guard (store.lock);
    return store.options.get();
}

void shutdown (Store& store)
{
    std::unique_ptr<tkf::AppOptions> closing;
    {
        const std::lock_guard<std::mutex> guard (store.lock);
        closing = std::move (store.options);
    }
    closing.reset(); // saves outside the lock: its warnings may read the settings
}
} // namespace

tkf::AppOptions& getAppOptions()
{
    return getOrCreate (
        machineStore, [] { return getSvFilesLocation().getChildFile ("app_options.xml"); },
        processType.load() == ProcessType::coreAnalysis);
}

tkf::AppOptions* getAppOptionsIfExists()
{
    return getIfExists (machineStore);
}

bool getAppOptionsFlag (const juce::Identifier& key)
{
    return static_cast<bool> (getAppOptions()[key]);
}

void shutdownAppOptions()
{
    shutdown (machineStore);
}

tkf::AppOptions& getUserOptions()
{
    return getOrCreate (
        userStore, [] { return getUserFileLocation ("user_options.xml", {}, true); }, false);
}

tkf::AppOptions* getUserOptionsIfExists()
{
    return getIfExists (userStore);
}

void shutdownUserOptions()
{
    shutdown (userStore);
}
} // namespace Sv
