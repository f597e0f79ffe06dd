// Bus clients accepted while the core local API does not listen: each asks for a core status
// broadcast, which the service container limits to one per 200 ms plus a trailing one.
// Burst: 1,000 clientAccepted calls back to back, then 1 s of message loop; reported: the cost
// of one call and the broadcasts an accepted client received. Spread: one call per message-loop
// turn for 2 s; reported: broadcasts per second.
#include "Network/RawHttpClient.h"
#include "CoreServices.h"
#include "Settings/SvOptions.h"
#include "SvBuildId.h"
#include "SvProcessInstance.h"
#include "notification_bus/NotificationBusTopic.h"
#include "notification_bus/RawBusPeer.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

namespace
{
NotificationBus::HandshakeInfo identityOf (const juce::String& processType)
{
    return {Sv::appVersion, Sv::getBuildId(), juce::SystemStats::getLogonName(), processType};
}

/** The services with the API port taken and no fallback, and one accepted client. */
struct WorldUnderTest
{
    WorldUnderTest()
    {
        CoreServices::Environment env;
        env.bus.preferredPort = 0;
        env.localApi = {blocker.getPort(), 600000.0, false};
        services = std::make_unique<CoreServices> (identityOf ("core"), juce::StringArray{}, std::move (env));
        peer = std::make_unique<svtest::RawBusPeer> (services->getBusServer().getBoundPort());
        peer->sendHello (identityOf ("app"));
        countStatuses (300);
    }

    int countStatuses (int quietMs)
    {
        int count = 0;
        while (auto message = peer->read (quietMs))
            count += message->topic == NotificationBus::Topic::coreStatus ? 1 : 0;
        return count;
    }

    svtest::PortBlocker blocker;
    std::unique_ptr<CoreServices> services;
    std::unique_ptr<svtest::RawBusPeer> peer;
};

void clientAcceptedBurst (benchmark::State& state)
{
    WorldUnderTest world;
    int broadcasts = 0, rounds = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < 1000; ++i)
            world.services->clientAccepted();
        state.PauseTiming();
        broadcasts += world.countStatuses (1000);
        ++rounds;
        state.ResumeTiming();
    }
    state.SetItemsProcessed (state.iterations() * 1000);
    state.counters["broadcasts_per_burst"] = (double) broadcasts / rounds;
}

void clientAcceptedSpread (benchmark::State& state)
{
    WorldUnderTest world;
    double broadcastsPerSecond = 0;
    for (auto _ : state)
    {
        int broadcasts = 0;
        const auto end = juce::Time::getMillisecondCounter() + 2000;
        while (juce::Time::getMillisecondCounter() < end)
        {
            world.services->clientAccepted();
            while (auto message = world.peer->read (1))
                broadcasts += message->topic == NotificationBus::Topic::coreStatus ? 1 : 0;
        }
        broadcasts += world.countStatuses (400);
        broadcastsPerSecond = broadcasts / 2.0;
    }
    state.counters["broadcasts_per_s"] = broadcastsPerSecond;
}
} // namespace

BENCHMARK (clientAcceptedBurst)->Unit (benchmark::kMicrosecond)->Iterations (5);
BENCHMARK (clientAcceptedSpread)->Unit (benchmark::kMillisecond)->Iterations (1);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto world = benchsupport::makePrivateWorld ("core-services-bench");
    Sv::setProcessType (Sv::ProcessType::core);
    const auto result = benchsupport::runBenchmarks (argc, argv);
    Sv::shutdownAppOptions();
    world.deleteRecursively();
    return result;
}
