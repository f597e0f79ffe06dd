#pragma once

#include "UserContent/UserContentUiEvents.h"
#include "notification_bus/NotificationBusServer.h"

#include "RateLimitedCallback.h"

#include <mutex>

class CoreUserNotifications;

/** The core's end of the user-content engine's reports: warnings become user notifications,
    and the worker's status reports become one status line on the bus topic "usercontent",
    sent at most every 200 ms (the first at once, the latest at the end of the interval) and
    again whenever a new bus client completes its hello.

    Made by the user-content engines' start-up agent on the message thread, with the
    notifications store, the bus server and the core's sender id, all of which outlive it;
    destroyed on the message thread. Reports come from any thread; the lock guards the
    latest status line between the reporting threads and the broadcast on the message thread. */
class CoreEngineUiEvents final : public UserContentUiEvents, public NotificationBusServer::ClientListener
{
public:
    /** Registers with the bus server as a client listener. */
    CoreEngineUiEvents (CoreUserNotifications& userNotifications, NotificationBusServer& busServer,
                        const juce::String& originId);
    ~CoreEngineUiEvents() override;

    void publishMissingUserContentWarning (const juce::String& title, const juce::String& body) override;
    void onStorageOverQuota (const juce::String& message) override;
    void onScannerStatusChanged (user_content::Status status, const user_content::UiStats& stats,
                                 const juce::File& folder) override;
    void onAnalysisStalled (const juce::String& title, const juce::String& body) override;

    /** Sends the latest status line to every client, the new one included. */
    void clientAccepted() override;

    /** The first five fields of a status line: the status and the four statistics. */
    static juce::String formatStatus (user_content::Status status, const user_content::UiStats& stats);

private:
    void broadcastLatestStatus();

    CoreUserNotifications& notifications;
    NotificationBusServer& bus;
    const juce::String senderId;

    std::mutex lock;
    juce::String latestStatusLine; // guarded by lock; empty until the first report
    bool latestLibraryUnwritable = false; // guarded by lock

    // Appended to every status line; the user-interface application reads eight fields, the
    // last of them 1 while the library cannot be written for lack of disk space.
    static constexpr juce::int64 trailingNumber = -1, trailingCount = 0;

    tkf::RateLimitedCallback statusBroadcaster;
};
