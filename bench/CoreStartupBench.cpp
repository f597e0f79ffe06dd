// The core's start-up and shutdown: the time from starting the ten start-up steps to the
// settled state (over fake outside services; at least eleven 25 ms ticks by design), and the
// time the real executable takes from SIGTERM to its exit (services, analysis child, settings).
#include "BenchSupport.h"
#include "Fakes/FakeAccountInfo.h"
#include "Fakes/FakeCoreApi.h"
#include "Settings/SvOptions.h"
#include "Startup/CoreContext.h"
#include "Startup/CoreStartupManager.h"
#include "SvOptionKeys.h"
#include "SvProcessInstance.h"
#include "Tags/CommonTag.h"
#include "Tags/TagManager.h"
#include "UserNotifications/CoreUserNotifications.h"
#include "notification_bus/NotificationBusServer.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

// Measures two intervals by hand with the millisecond clock and reports them through
// SetIterationTime, so set-up and tear-down stay out of the figures. One benchmark runs the
// start-up manager in this process against fakes and polls it until it has settled. The other
// spawns the real executable, takes the appearance of its endpoints file as the sign that it is
// up, then signals it and waits for its end. Each works in a private folder that it deletes
// afterwards.
extern char** environ;

namespace
{
using benchsupport::pumpUntil;

void startToSettled (benchmark::State& state)
{
    const auto world = benchsupport::makePrivateWorld ("sv-startup-bench");
    Sv::setProcessType (Sv::ProcessType::core);
    Sv::getAppOptions().setOption (Sv::optionUsername, "bench");

    // Declared outside the loop because every iteration's context holds raw pointers to these
    // objects.
    FakeCoreApi api;
    FakeAccountInfo accountInfo;
    NotificationBusServer bus;
    CoreUserNotifications notifications{bus};

    for (auto _ : state)
    {
        CoreContext context;
        context.api = &api;
        context.accountInfo = &accountInfo;
        context.busServer = &bus;
        context.userNotifications = &notifications;
        CoreStartupManager manager{context};

        const auto start = juce::Time::getMillisecondCounterHiRes();
        manager.start();
        // The condition also does work: the benchmark never sets tagManager itself, so each poll
        // tests for null and feeds one tag while the manager is not ready.
        const bool settled = pumpUntil (
            [&]
            {
                // The tag download a signed-in core would make.
                if (context.tagManager != nullptr && ! context.tagManager->isReady())
                    context.tagManager->updateTag (
                        svsdk::SvTag (juce::Uuid(), CommonTag::rootTagId, "Kick", juce::Colours::red, false));
                return manager.isSettled();
            },
            10000);
        state.SetIterationTime ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);
        // Stopping comes before the check, so a run that timed out is also stopped before its
        // manager is destroyed.
        manager.stop();
        if (! settled)
        {
            state.SkipWithError ("the start-up did not settle");
            break;
        }
    }

    Sv::shutdownAppOptions();
    world.deleteRecursively();
}
BENCHMARK (startToSettled)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);

void shutdownOfTheCore (benchmark::State& state)
{
    const auto world = benchsupport::makePrivateWorld ("sv-shutdown-bench");
    const auto endpoints = world.getChildFile ("Stemvault/core_endpoints.json");

    for (auto _ : state)
    {
        char* arguments[] = {const_cast<char*> (SV_STEMVAULT_CORE), nullptr};
        pid_t pid = -1;
        if (::posix_spawn (&pid, SV_STEMVAULT_CORE, nullptr, nullptr, arguments, environ) != 0)
        {
            state.SkipWithError ("the core could not be started");
            break;
        }
        const bool listening = pumpUntil ([&] { return endpoints.existsAsFile(); }, 15000);

        // The signal goes out even if the wait above timed out; otherwise waitpid would block on a
        // core that nobody asked to end.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        ::kill (pid, SIGTERM);
        int status = 0;
        ::waitpid (pid, &status, 0);
        state.SetIterationTime ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);
        // WEXITSTATUS is only meaningful after a normal exit, hence the order. A core that dies
        // from the signal itself counts as a failure.
        if (! listening || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        {
            state.SkipWithError ("the core did not start or did not end cleanly");
            break;
        }
    }
    world.deleteRecursively();
}
BENCHMARK (shutdownOfTheCore)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
} // namespace
