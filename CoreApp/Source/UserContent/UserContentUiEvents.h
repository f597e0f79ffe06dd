#pragma once

#include <juce_core/juce_core.h>

namespace user_content
{
/** The worker's status, as the interface shows it. */
enum Status : int
{
    idle = 0,
    starting = 1,
    indexing = 2,
    moving = 3,
    archiving = 4,
    analysing = 5,
    paused = 6 ///< analysis waits because the analysis speed setting pauses it
};

/** The worker's statistics for the interface. */
struct UiStats
{
    juce::int64 totalFilesKnown = 0;            ///< user-content files in the library
    juce::int64 totalFilesAwaitingAnalysis = 0; ///< items with a pending analysis request
    juce::int64 filesDeferred = 0;              ///< analyses the pool deferred since the last refresh
    double analysisRate = 0.0;                  ///< analyses per second
};
} // namespace user_content

/** How the user-content engine and the cloud-storage jobs report what the user should see.
    The core's implementation is CoreEngineUiEvents. Called from the message thread, the
    user-content worker and the cloud-storage thread: implementations accept any thread. */
class UserContentUiEvents
{
public:
    virtual ~UserContentUiEvents() = default;

    /** Roots whose folders cannot be found. */
    virtual void publishMissingUserContentWarning (const juce::String& title, const juce::String& body) = 0;
    /** The account's storage quota is used up; the text is the formatted quota limit. */
    virtual void onStorageOverQuota (const juce::String& message) = 0;
    /** @param folder the folder being indexed, only while indexing. */
    virtual void onScannerStatusChanged (user_content::Status status, const user_content::UiStats& stats,
                                         const juce::File& folder) = 0;
    virtual void onAnalysisStalled (const juce::String& title, const juce::String& body) = 0;
};
