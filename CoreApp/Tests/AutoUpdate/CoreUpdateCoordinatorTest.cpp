/*
 * Checks how the coordinator holds back an update install until clients have quit, and how it
 * relaunches the app afterwards. The updater framework is played by a fake backend whose shared
 * state lets a test call the install gate and read what the coordinator passed on. Clients live on
 * a fake bus and leave by a fake clock that advances when the coordinator sleeps, so long waits
 * finish at once; one test uses real time and a second thread. A marker file links the two halves:
 * the gate leaves it, and the next coordinator to be constructed consumes it.
 */
#include "AutoUpdate/CoreUpdateCoordinator.h"

#include "Fakes/FakeUpdaterBackend.h"
#include "Settings/SvOptions.h"
#include "Support/LogMessages.h"
#include "Support/SharedTestEnvironment.h"
#include "SvOptionKeys.h"
#include "notification_bus/NotificationBusTopic.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
/** Bus clients that leave at a given moment of the fake clock. */
class FakeClientBus final : public CoreUpdateCoordinator::ClientBus
{
public:
    struct Client
    {
        juce::String processType;
        // The client counts as gone from this very millisecond on, as present() compares with a
        // strict less-than.
        juce::uint32 leavesAtMs; ///< of the fake clock
    };

    void broadcast (const juce::String& topic, const juce::String& payload, const juce::String& extra) override
    {
        // Empty parts keep their separators, so a topic sent alone is stored as the topic followed
        // by two bars.
        broadcasts.add (topic + "|" + payload + "|" + extra);
    }
    int getNumClientsExcept (const juce::String& processType) const override
    {
        // A client that has not given its type is counted here but left out of
        // getConnectedClients(), so it can hold up an install without being recognised as the app.
        int count = 0;
        for (const auto& client : present())
            count += client.processType != processType ? 1 : 0;
        return count;
    }
    juce::Array<NotificationBus::HandshakeInfo> getConnectedClients() const override
    {
        juce::Array<NotificationBus::HandshakeInfo> result;
        for (const auto& client : present())
            if (client.processType.isNotEmpty())
                result.add ({"8.0.13", "000000000000", "alice", client.processType});
        return result;
    }

    // Worked out afresh on each call, so clients vanish as the clock moves on without the list
    // being edited.
    std::vector<Client> present() const
    {
        std::vector<Client> result;
        for (const auto& client : clients)
            if (*nowMs < client.leavesAtMs)
                result.push_back (client);
        return result;
    }

    std::vector<Client> clients;
    // Points at the fixture's clock and must be set before a bus with clients is queried;
    // makeCoordinator() does this, and a test that builds its own coordinator has to do it by
    // hand.
    const juce::uint32* nowMs = nullptr;
    juce::StringArray broadcasts;
};
} // namespace

class CoreUpdateCoordinatorTest : public ::testing::Test
{
protected:
    CoreUpdateCoordinatorTest() { environment.startLogging(); }

    // Builds a coordinator on the fake clock. Settings, clients and a marker that should affect
    // its construction must be in place before this call.
    std::unique_ptr<CoreUpdateCoordinator> makeCoordinator (CoreUpdateCoordinator::RelaunchEnvironment relaunch = {})
    {
        bus.nowMs = &nowMs;
        CoreUpdateCoordinator::Environment env;
        // The coordinator owns this backend object, but the state behind it is shared, so the test
        // can still drive and inspect it through the backend member.
        env.backend = std::make_unique<FakeUpdaterBackend> (backend);
        env.millisecondCounter = [this] { return nowMs; };
        // Sleeping just moves the clock forward, which is what makes waiting clients leave;
        // without it a wait would never end.
        env.sleep = [this] (int ms) { nowMs += (juce::uint32) ms; };
        env.relaunch = std::move (relaunch);
        return std::make_unique<CoreUpdateCoordinator> (bus, std::move (env));
    }

    /** The relaunch seams: a launcher that counts, an application file inside an outer app. */
    CoreUpdateCoordinator::RelaunchEnvironment relaunchInto (const juce::File& applicationFile)
    {
        CoreUpdateCoordinator::RelaunchEnvironment relaunch;
        relaunch.applicationFile = applicationFile;
        // Records the app and reports success without starting anything.
        relaunch.launch = [this] (const juce::File& app)
        {
            launched.add (app);
            return true;
        };
        return relaunch;
    }

    // The log keeps growing within a test, so a test with several cases sees the lines of earlier
    // cases too.
    juce::StringArray coordinatorLines()
    {
        return svtest::messagesOf (svtest::linesContaining (environment.readCoreLog(), "src=CoreUpdateCoordinator"));
    }

    svtest::SharedTestEnvironment environment;
    std::shared_ptr<FakeUpdaterBackend::State> backend = std::make_shared<FakeUpdaterBackend::State>();
    FakeClientBus bus;
    juce::uint32 nowMs = 1000;
    juce::Array<juce::File> launched;
};

TEST_F (CoreUpdateCoordinatorTest, installWaitsForEveryClientButPluginsAndMarksARelaunchOnlyWhenTheAppWasThere)
{
    struct Case
    {
        const char* name;
        std::vector<FakeClientBus::Client> clients;
        int broadcasts;
        bool marker;
    };
    // The clock starts at 1000, so leaving at 3000 means a stay of 2 s, short of the first
    // reminder at 3 s; hence one broadcast in each case. Plug-ins set to 999999 are still there
    // when the gate opens, which shows that they are not waited for.
    const std::vector<Case> cases{
        {"no clients", {}, 1, false},
        {"only plug-ins", {{"plugin", 999999}, {"plugin", 999999}}, 1, false},
        {"app leaves after 2 s", {{"app", 3000}, {"plugin", 999999}}, 1, true},
        {"other client leaves after 2 s", {{"ui-helper", 3000}}, 1, false},
        {"app before its hello", {{"", 2500}}, 1, false},
    };
    for (const auto& c : cases)
    {
        nowMs = 1000;
        bus.broadcasts.clear();
        bus.clients = c.clients;
        // Must come before the coordinator is built: a marker left by the previous case would be
        // consumed at construction or spoil the check below.
        CoreUpdateCoordinator::getRelaunchMarkerFile().deleteFile();
        auto coordinator = makeCoordinator();

        // The gate returns only once the wait is over; true lets the install go ahead.
        EXPECT_TRUE (backend->gate()) << c.name;
        EXPECT_EQ (bus.broadcasts.size(), c.broadcasts) << c.name;
        EXPECT_EQ (bus.broadcasts[0], NotificationBus::Topic::quitForUpdate + "||") << c.name;
        EXPECT_EQ (CoreUpdateCoordinator::getRelaunchMarkerFile().existsAsFile(), c.marker) << c.name;
    }
    EXPECT_TRUE (coordinatorLines().contains ("All clients quit; proceeding with update install"));
}

TEST_F (CoreUpdateCoordinatorTest, aClientThatStaysIsRemindedAfter3And33And63Seconds)
{
    // The client stays 70 s from the start at 1000. Reminders fall at 3, 33 and 63 s, and another
    // 30 s step would reach 93 s, after it has left.
    bus.clients = {{"app", 1000 + 70000}};
    auto coordinator = makeCoordinator();

    EXPECT_TRUE (backend->gate());

    // The first request to quit plus the three reminders.
    EXPECT_EQ (bus.broadcasts.size(), 4);
    const auto lines = coordinatorLines();
    EXPECT_EQ (svtest::linesContaining (lines, "still waiting").joinIntoString ("\n"),
               "Auto-update still waiting for clients to quit after 3s\n"
               "Auto-update still waiting for clients to quit after 33s\n"
               "Auto-update still waiting for clients to quit after 63s");
    EXPECT_TRUE (CoreUpdateCoordinator::getRelaunchMarkerFile().existsAsFile());
}

TEST_F (CoreUpdateCoordinatorTest, destroyingTheCoordinatorAbandonsAWaitingInstall)
{
    // Real time here: the wait runs on its own thread as the framework's would.
    bus.nowMs = &nowMs;
    // This clock is never advanced, so the client stays for good and only the coordinator's
    // destruction can end the wait.
    nowMs = 0;
    bus.clients = {{"app", 0xffffffff}};
    // No clock or sleep is supplied, so the coordinator falls back on its own.
    CoreUpdateCoordinator::Environment env;
    env.backend = std::make_unique<FakeUpdaterBackend> (backend);
    auto coordinator = std::make_unique<CoreUpdateCoordinator> (bus, std::move (env));

    // Stays at -1 until the gate returns, which keeps "not finished" apart from a refusal (0) and
    // a go-ahead (1).
    std::atomic<int> outcome{-1};
    std::thread framework ([&] { outcome = backend->gate() ? 1 : 0; });
    // The first broadcast shows that the gate has been entered, so the reset below meets an
    // install that is already waiting.
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return bus.broadcasts.size() >= 1; }, 5000));
    // Has to precede the join: the thread is stuck in the gate until the coordinator goes, so
    // joining first would hang.
    coordinator.reset();
    framework.join();

    EXPECT_EQ (outcome.load(), 0);
    EXPECT_TRUE (coordinatorLines().contains ("Auto-update abandoned: Core quit while waiting for clients to quit"));
    // The app was connected, yet an abandoned install must leave no marker, or the next start
    // would relaunch the app without an update.
    EXPECT_FALSE (CoreUpdateCoordinator::getRelaunchMarkerFile().exists());
}

TEST_F (CoreUpdateCoordinatorTest, aMarkerIsHonouredOnlyWhenFreshAndOnlyWithAnOuterApp)
{
    const auto outerApp = environment.getTemporaryFolder().getChildFile ("Stemvault.app");
    const auto inside = outerApp.getChildFile ("Contents/Library/LoginItems/StemvaultCore");
    const auto devBuild = environment.getTemporaryFolder().getChildFile ("build/CoreApp/StemvaultCore");
    const auto missingApp = environment.getTemporaryFolder().getChildFile ("Gone.app/Contents/Library/LoginItems/Core");
    // Only this bundle folder is created. The path inside it need not exist, while Gone.app stays
    // absent for the last case.
    ASSERT_TRUE (outerApp.createDirectory());

    struct Case
    {
        const char* name;
        juce::File applicationFile;
        juce::int64 ageMs;
        int launches;
        const char* line; ///< expected log line, or empty
    };
    // Ten minutes are 600000 ms, so 600001 is just one millisecond too old. The stale marker is
    // dropped without a launch, and its line is left blank because no message is checked.
    const std::vector<Case> cases{
        {"fresh marker, outer app", inside, 1000, 1, "Relaunching Stemvault after update"},
        {"marker older than ten minutes", inside, 600001, 0, ""},
        {"fresh marker, development build", devBuild, 1000, 0,
         "Relaunch marker present but no outer App bundle (dev build) - skipping relaunch"},
        {"fresh marker, app gone", missingApp, 1000, 0, "Relaunch marker present but App not found at "},
    };
    for (const auto& c : cases)
    {
        launched.clear();
        CoreUpdateCoordinator::writeRelaunchMarker();
        const auto marker = CoreUpdateCoordinator::getRelaunchMarkerFile();
        ASSERT_TRUE (marker.existsAsFile());
        auto relaunch = relaunchInto (c.applicationFile);
        // Read before the coordinator is built, because construction deletes the file.
        const auto writtenAt = marker.getLastModificationTime().toMilliseconds();
        // The marker's age is simulated by moving the current time past the file's own timestamp,
        // so the file need not be altered: 1000 gives a marker one second old.
        relaunch.currentTimeMs = [&] { return writtenAt + c.ageMs; };

        auto coordinator = makeCoordinator (relaunch);

        // The marker is used up in every case, launched or not, so it cannot trigger a relaunch at
        // a later start.
        EXPECT_FALSE (marker.exists()) << c.name;
        EXPECT_EQ (launched.size(), c.launches) << c.name;
        if (c.launches > 0)
        {
            // What gets launched is the enclosing bundle, not the application file inside it.
            EXPECT_EQ (launched[0], outerApp) << c.name;
        }
        if (*c.line != 0)
        {
            const auto lines = coordinatorLines();
            // Earlier cases have left lines in the same log, so only the last one is compared. A
            // prefix is enough because the message for a missing app ends in its path.
            EXPECT_TRUE (lines[lines.size() - 1].startsWith (c.line)) << c.name << ": " << lines.joinIntoString ("\n");
        }
    }
}

TEST_F (CoreUpdateCoordinatorTest, aMarkerThatCannotBeWrittenIsReportedWithItsPath)
{
    const auto marker = CoreUpdateCoordinator::getRelaunchMarkerFile();
    // A folder that is not empty where the file should go.
    ASSERT_TRUE (marker.getChildFile ("keep").create());
    // The write fails because a folder occupies the path; the outcome is read from the log.
    CoreUpdateCoordinator::writeRelaunchMarker();

    EXPECT_TRUE (coordinatorLines().contains ("Failed to write relaunch marker: " + marker.getFullPathName()));
    const auto log = environment.readCoreLog().joinIntoString ("\n");
    EXPECT_TRUE (log.contains ("criticality=WARNING")) << log;
}

TEST_F (CoreUpdateCoordinatorTest, theFeedComesFromTheSettingsInTheirOrderElseTheBuiltInOne)
{
    auto& options = Sv::getAppOptions();
    struct Case
    {
        const char* own;
        const char* serverProvided;
        juce::String expected;
    };
    // The user's own feed wins over the server's, and the built-in one is used when neither is
    // set.
    for (const auto& c :
         std::vector<Case>{{"https://a.example/feed.xml", "https://b.example/feed.xml", "https://a.example/feed.xml"},
                           {"", "https://b.example/feed.xml", "https://b.example/feed.xml"},
                           {"", "", "https://www.harrowlight.example/cloud/autoupdate/mac/release/appcast.xml"}})
    {
        // Both options are application-wide, so each pass sets both to keep the previous case from
        // leaking in. They are written before construction, where the coordinator hands the feed
        // to the backend.
        options.setOption (Sv::optionAppCastUrl, c.own);
        options.setOption (Sv::optionServerProvidedAppCastUrl, c.serverProvided);
        auto coordinator = makeCoordinator();
        EXPECT_EQ (backend->feedUrl, c.expected);
    }
}

TEST_F (CoreUpdateCoordinatorTest, checksGoToTheFrameworkAndThisPlatformSaysItHasNone)
{
    auto coordinator = makeCoordinator();
    coordinator->checkNow (false);
    coordinator->checkNow (true);
    // The flag reaches the backend unchanged, and the calls keep their order.
    EXPECT_EQ (backend->checks, juce::Array<bool> (false, true));
    // A framework that is there but fails is a fault worth a warning.
    backend->checkResult = juce::Result::fail ("the feed did not answer");
    coordinator->checkNow (true);
    const auto failed = svtest::linesContaining (environment.readCoreLog(), "the feed did not answer");
    // Exactly one line: the two earlier checks succeeded and must not have logged this message.
    ASSERT_EQ (failed.size(), 1);
    EXPECT_TRUE (failed[0].contains ("criticality=WARNING;;")) << failed[0];

    // The product's backend on this platform: every call fails with the reason, and the
    // coordinator says so in the log instead of passing silently.
    const auto platform = createPlatformUpdaterBackend();
    EXPECT_EQ (platform->checkNow (true).getErrorMessage(), "Updates are not available on this platform");
    EXPECT_TRUE (platform->configure ("https://a.example/feed.xml").failed());
    // A platform without updates is a fact, not a fault: one INFO line at the start, one for each
    // check asked for.
    const auto unavailableLines = [this]
    { return svtest::linesContaining (environment.readCoreLog(), "Updates are not available on this platform"); };
    // Lines already in the log are counted first, so the checks below look only at those added
    // from here on; the first new one sits at index started.
    const auto started = unavailableLines().size();
    // Given no backend, the coordinator takes the platform's own, and the failed setup accounts
    // for the first line.
    CoreUpdateCoordinator real (bus, {});
    auto lines = unavailableLines();
    ASSERT_EQ (lines.size(), started + 1);
    EXPECT_TRUE (lines[started].contains ("criticality=INFO;;")) << lines[started];
    real.checkNow (false);
    lines = unavailableLines();
    // The check adds exactly one more line, again INFO, unlike the WARNING for the fake backend's
    // failure above.
    ASSERT_EQ (lines.size(), started + 2);
    EXPECT_TRUE (lines[started + 1].contains ("criticality=INFO;;")) << lines[started + 1];
    EXPECT_TRUE (lines[started + 1].contains ("AutoUpdater: checkNow: Updates are not available on this platform"))
        << lines[started + 1];
}
