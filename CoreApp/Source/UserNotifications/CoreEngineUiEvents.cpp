/*
 * Turns the user-content engine's reports into user notifications and a bus status line. Warnings
 * go straight to the notifications store. A scanner report is formatted and stored under the lock,
 * then triggers the rate-limited broadcaster, whose callback reads the stored values back and
 * sends them. A newly accepted client takes the same path, so it receives the last stored status
 * without waiting for another report.
 */
#include "CoreEngineUiEvents.h"

#include "CoreUserNotifications.h"
#include "notification_bus/NotificationBusTopic.h"

#include <locale>
#include <sstream>

using namespace UserNotifications;

CoreEngineUiEvents::CoreEngineUiEvents (CoreUserNotifications& userNotifications, NotificationBusServer& busServer,
                                        const juce::String& originId)
    : notifications (userNotifications), bus (busServer), senderId (originId),
      statusBroadcaster ([this] { broadcastLatestStatus(); }, 200)
{
    bus.addClientListener (this);
}

CoreEngineUiEvents::~CoreEngineUiEvents()
{
    bus.removeClientListener (this);
}

void CoreEngineUiEvents::publishMissingUserContentWarning (const juce::String& title, const juce::String& body)
{
    // No de-duplication key is passed, so every call adds an entry; the other two warnings have
    // fixed keys and replace their earlier entry.
    notifications.post (Type::userContentMissingFolder, Severity::warning, title, body, "user-content");
}

void CoreEngineUiEvents::onStorageOverQuota (const juce::String& message)
{
    notifications.post (Type::cloudStorageOverQuota, Severity::warning, "Cloud storage over quota", message,
                        "cloud-storage", "cloud-storage.over-quota");
}

void CoreEngineUiEvents::onAnalysisStalled (const juce::String& title, const juce::String& body)
{
    notifications.post (Type::simpleMessage, Severity::warning, title, body, "user-content",
                        "user-content.analysis-stalled");
}

void CoreEngineUiEvents::onScannerStatusChanged (user_content::Status status, const user_content::UiStats& stats,
                                                 const juce::File&)
{
    const auto line = formatStatus (status, stats);
    {
        // The line and the flag change together, so a broadcast cannot pair one report's numbers
        // with another's flag.
        const std::lock_guard<std::mutex> guard (lock);
        latestStatusLine = line;
        latestLibraryUnwritable = stats.libraryUnwritable;
    }
    statusBroadcaster.trigger();
}

void CoreEngineUiEvents::clientAccepted()
{
    statusBroadcaster.trigger();
}

juce::String CoreEngineUiEvents::formatStatus (user_content::Status status, const user_content::UiStats& stats)
{
    // A stream's default form for the rate (six significant digits: 0, 12.5, 1.23457e+06),
    // in the classic locale whatever the process's is.
    std::ostringstream text;
    // Commas separate the fields, so a locale with a decimal comma or digit grouping would shift
    // the ones after it.
    text.imbue (std::locale::classic());
    text << (int) status << ',' << stats.totalFilesKnown << ',' << stats.totalFilesAwaitingAnalysis << ','
         << stats.filesDeferred << ',' << stats.analysisRate;
    return text.str();
}

void CoreEngineUiEvents::broadcastLatestStatus()
{
    juce::String payload;
    {
        const std::lock_guard<std::mutex> guard (lock);
        // A client can be accepted before the first report, and then there is nothing to send.
        if (latestStatusLine.isEmpty())
            return;
        // Status 2 with 120 files, 7 awaiting, 0 deferred, rate 12.5 and a writable library gives
        // "2,120,7,0,12.5,-1,0,0".
        payload << latestStatusLine << ',' << trailingNumber << ',' << trailingCount << ','
                << (latestLibraryUnwritable ? 1 : 0);
    }
    bus.broadcast (NotificationBus::Topic::usercontent, payload, senderId);
}
