#pragma once

#include "ServerApi/CloudApiTestFixture.h"
#include "ServerQueueTestSupport.h"
#include "Products/PidSyncFakes.h"
#include "ServerQueue/CoreServerQueueWriter.h"
#include "ServerQueue/CoreSyncProcessor.h"
#include "ServerQueue/ServerQueueFile.h"
#include "ServerQueue/SyncClock.h"
#include "ServerQueue/SyncInboundPasses.h"

#include "Databases/LocalSampleDatabase.h"
#include "Fakes/FakeAccountInfo.h"
#include "notification_bus/NotificationBusServer.h"
#include "UserNotifications/CoreUserNotifications.h"

#include <climits>
#include <mutex>
#include <thread>

namespace svtest
{
/** A fake millisecond counter for the sync thread. A wait that runs out moves the counter
    by its whole length but lasts only a thousandth of it; waits of holdWaitsFromMs or more
    last until a notify (at most 30 s), so a test can act while the thread sleeps. */
class FastSyncClock : public SyncClock
{
public:
    juce::uint32 nowMs() override { return now.load(); }

    bool wait (juce::Thread& thread, int ms) override
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            waits.push_back (ms);
        }
        const bool hold = ms >= holdWaitsFromMs.load();
        holding = hold;
        const bool notified = thread.wait (hold ? 30000 : std::max (1, ms / 1000));
        holding = false;
        if (! notified)
            now += (juce::uint32) ms;
        return notified;
    }

    void advance (int ms) { now += (juce::uint32) ms; }

    std::vector<int> getWaits() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return waits;
    }

    std::atomic<juce::uint32> now{1000000};
    std::atomic<int> holdWaitsFromMs{INT_MAX};
    std::atomic<bool> holding{false};

private:
    mutable std::mutex lock;
    std::vector<int> waits;
};

/** Inbound passes that count their runs and answer as the test says. */
class ScriptedInboundPasses : public SyncInboundPasses
{
public:
    bool hasCompletedLibrarySyncBefore() override { return completedBefore; }
    void syncProducts (juce::int64, const ShouldStop&) override { ++productPasses; }
    int syncLibrary (juce::int64, const ShouldStop&, const Pause&, const ReportProgress& report) override
    {
        if (onLibraryPass)
            onLibraryPass();
        ++libraryPasses;
        report();
        return libraryResult.load();
    }
    double getLibraryProgress() override { return 1.0; }
    int syncCollections (juce::int64, const ShouldStop&, const Pause&) override { return collectionsResult.load(); }
    double getCollectionsProgress() override { return 1.0; }
    void syncPackFavourites() override { ++favouritesFetches; }
    void fetchVectors (const ShouldStop&, const Pause&) override {}
    bool maintainVectorIndex (const ShouldStop&) override { return maintain ? maintain() : false; }
    void requestFullResync (bool) override { ++resyncs; }
    void requestCollectionsResync() override { ++resyncs; }
    void requestPidResync() override { ++resyncs; }
    bool requestPidResyncForMissingProducts (int) override { return acceptMissingProducts; }

    bool completedBefore = false;
    bool acceptMissingProducts = true;
    std::atomic<int> libraryResult{0}, collectionsResult{0};
    std::atomic<int> productPasses{0}, libraryPasses{0}, favouritesFetches{0}, resyncs{0};
    std::function<void()> onLibraryPass;
    std::function<bool()> maintain;
};

/** Keeps every broadcast; reads the sync status messages. */
class StatusRecordingBus : public RecordingBus
{
public:
    juce::StringArray getStatuses() const
    {
        juce::StringArray statuses;
        for (const auto& payload : getPayloads ("syncStatus"))
        {
            const auto status = juce::parseXML (payload);
            statuses.add (status != nullptr ? status->getStringAttribute ("statusMessage") : payload);
        }
        return statuses;
    }
};

/** The sync processor over the development cloud, a library database, a queue file and a
    report file in the test's home, with scripted inbound passes and the fast clock. */
class SyncProcessorTestWorld : public CloudApiTestFixture
{
protected:
    void SetUp() override
    {
        CloudApiTestFixture::SetUp();
        Sv::getAppOptions().setOption (Sv::optionServerSelection, (int) Sv::local);
        Sv::getAppOptions().setOption (Sv::optionDisableSync, false);
        api = createCoreApi();
        useFixtureAccount (*api);
        const auto result = LocalSampleDatabase::create (database, home.getChildFile ("local.db"), true);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    }

    void TearDown() override
    {
        writer.reset();
        processor.reset();
        database.reset();
        api.reset();
        CloudApiTestFixture::TearDown();
    }

    /** Makes the processor (not started), signed in unless told otherwise. */
    CoreSyncProcessor& makeProcessor (AuthState state = AuthState::loggedIn)
    {
        auto scripted = std::make_unique<ScriptedInboundPasses>();
        passes = scripted.get();
        CoreSyncProcessor::Options options;
        options.inbound = std::move (scripted);
        options.clock = &clock;
        options.queueFile = queueFile;
        options.rejectedUploadsReport = reportFile;
        options.centroidSetsFolder = centroidSetsFolder;
        processor = std::make_unique<CoreSyncProcessor> (*api, &accountInfo, bus, *database, std::move (options));
        processor->userNotifications = &notifications;
        processor->authStateChanged (state);
        // The sign-in's wake-up would end the thread's first wait; tests count waits from a
        // quiet start.
        processor->wait (0);
        writer = std::make_unique<CoreServerQueueWriter> (queueFile, *processor);
        return *processor;
    }

    /** Writes a row as the user-interface application does. */
    void insertRow (int type, const juce::String& xml, int priority)
    {
        QueueFileConnection sqlite (queueFile);
        sqlite.exec (ServerQueueFile::schema);
        ASSERT_TRUE (sqlite.insert (type, xml.toStdString(), priority));
    }

    int rowsAt (int priority)
    {
        QueueFileConnection sqlite (queueFile);
        const auto rows =
            sqlite.rows ("select count(*) from priorityqueue where priority = " + std::to_string (priority));
        return rows.empty() ? -1 : std::stoi (rows[0]);
    }

    /** Polls until the condition holds; false after 20 s. */
    static bool eventually (const std::function<bool()>& condition)
    {
        for (int i = 0; i < 2000; ++i)
        {
            if (condition())
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return condition();
    }

    juce::StringArray logLinesWith (const juce::String& text) { return linesContaining (coreLog.takeLines(), text); }

    TemporaryFolder home;
    juce::File queueFile = home.getChildFile ("server_queue.db");
    juce::File reportFile = home.getChildFile ("cloud_storage_rejected_uploads.txt");
    juce::File centroidSetsFolder = home.getChildFile ("zaziz");
    std::unique_ptr<CoreApi> api;
    std::unique_ptr<LocalSampleDatabase> database;
    StatusRecordingBus bus;
    CoreUserNotifications notifications{bus};
    FastSyncClock clock;
    FakeAccountInfo accountInfo;
    ScriptedInboundPasses* passes = nullptr;
    std::unique_ptr<CoreSyncProcessor> processor;
    std::unique_ptr<CoreServerQueueWriter> writer;
};
} // namespace svtest
