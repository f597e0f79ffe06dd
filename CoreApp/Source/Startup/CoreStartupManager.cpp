/*
 * Brings a list of agents up one at a time from timer ticks and takes them down in reverse. Each
 * tick walks the list from the front, so an agent started on one tick is first asked whether it is
 * ready on a later one, and an earlier agent that stops being ready holds back those not yet
 * started. The vector agents owns the steps; startedAgents points into it in start order and
 * decides what stopping undoes.
 */
#include "CoreStartupManager.h"

#include "CoreStartupAgents.h"
#include "Logging/CoreLogger.h"

CoreStartupManager::CoreStartupManager (CoreContext& ctx) : CoreStartupManager (ctx, makeCoreAgents()) {}

CoreStartupManager::CoreStartupManager (CoreContext& ctx, std::vector<std::unique_ptr<CoreStartupAgent>> steps)
    : context (ctx), agents (std::move (steps))
{
}

// The raw pointers go before the agents they point to. The agents are popped one by one because a
// vector's own destructor does not promise last-to-first order.
CoreStartupManager::~CoreStartupManager()
{
    stopTimer();
    startedAgents.clear();
    while (! agents.empty())
        agents.pop_back();
}

std::vector<std::unique_ptr<CoreStartupAgent>>
CoreStartupManager::makeCoreAgents (std::function<std::unique_ptr<LocalApi>()> makePluginApi)
{
    std::vector<std::unique_ptr<CoreStartupAgent>> steps;
    steps.push_back (std::make_unique<CoreDatabaseAgent>());
    steps.push_back (std::make_unique<CoreTagManagerAgent>());
    steps.push_back (std::make_unique<CoreSyncProcessorAgent>());
    steps.push_back (std::make_unique<CoreUserContentAgent>());
    steps.push_back (std::make_unique<CoreCloudItemDownloaderAgent>());
    steps.push_back (std::make_unique<CorePreviewAgent>());
    steps.push_back (std::make_unique<CoreWaveformPreviewCacheAgent>());
    steps.push_back (std::make_unique<CoreUserContentEnginesAgent>());
    steps.push_back (std::make_unique<CorePidReaderAgent>());
    steps.push_back (std::make_unique<Core3rdPartyApiAgent> (std::move (makePluginApi)));
    return steps;
}

void CoreStartupManager::start()
{
    SV_CORE_LOG (debug, "CoreStartupManager: start");
    state = running;
    startTimer (tickIntervalMs);
    notifyStateChanged();
}

void CoreStartupManager::stop()
{
    SV_CORE_LOG (debug, "CoreStartupManager: stop");
    stopTimer();
    shutdownAll();
    state = idle;
    notifyStateChanged();
}

// Leaves the timer and the state alone, which is why stop() ends the timer first: a tick while
// still running would start the agents again. A second call finds the list empty and does nothing.
void CoreStartupManager::shutdownAll()
{
    while (! startedAgents.empty())
    {
        auto* agent = startedAgents.back();
        SV_CORE_LOG (debug, "CoreStartupManager: stopping " + agent->getName());
        agent->stop (context);
        agent->started = false;
        startedAgents.pop_back();
    }
}

void CoreStartupManager::step()
{
    if (state != running)
        return;

    // At most one start per tick: three agents that are ready at once start on ticks 1, 2 and 3,
    // and tick 4 settles. An empty list settles on the first tick.
    for (auto& agent : agents)
    {
        if (! agent->started)
        {
            // A refusal is no failure: the same agent is asked again next tick, and no later one
            // overtakes it.
            if (! agent->canStart (context))
                return;

            SV_CORE_LOG (debug, "CoreStartupManager: starting " + agent->getName());
            agent->start (context);
            agent->started = true;
            startedAgents.push_back (agent.get());
            return;
        }

        if (! agent->isReady (context))
            return;
    }

    state = settled;
    stopTimer();
    SV_CORE_LOG (info, "CoreStartupManager: all agents ready");
    notifyStateChanged();
}

// Also empty while the next agent is still waiting for canStart, since only started agents are
// asked.
juce::String CoreStartupManager::getBusyMessage()
{
    for (auto* agent : startedAgents)
        if (! agent->isReady (context))
            return agent->getBusyMessage (context);
    return {};
}

void CoreStartupManager::notifyStateChanged()
{
    if (onStateChanged)
        onStateChanged();
}
