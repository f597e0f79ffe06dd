#pragma once

#include "CoreStartupAgent.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <vector>

class LocalApi;
struct CoreContext;

/** Runs the core's start-up steps in their fixed order on a 25 ms message-thread timer: at
    most one step starts per tick, each only when it can start and after the one before it
    reports ready; stopping stops the started steps, the last started first.

    States: idle (0) -start-> running (1) -every step ready-> settled (2); stop returns to idle
    from either. The timer runs only while running. Owned by CoreServices, which stops it
    before destroying it. Message thread. */
class CoreStartupManager : private juce::Timer
{
public:
    enum State
    {
        idle = 0,
        running = 1,
        settled = 2
    };

    static constexpr int tickIntervalMs = 25;

    /** With the ten steps of the core. */
    explicit CoreStartupManager (CoreContext& context);
    /** With the given steps, in order. */
    CoreStartupManager (CoreContext& context, std::vector<std::unique_ptr<CoreStartupAgent>> agents);
    /** Destroys the steps, the last first, without stopping them. */
    ~CoreStartupManager() override;

    void start();
    void stop();
    /** Stops the started steps, the last started first. */
    void shutdownAll();

    /** One tick of the start sequence; the timer calls it. */
    void step();

    State getState() const noexcept { return state; }
    bool isSettled() const noexcept { return state == settled; }
    /** The busy message of the first started step that is not ready, or empty. */
    juce::String getBusyMessage();
    const std::vector<std::unique_ptr<CoreStartupAgent>>& getAgents() const noexcept { return agents; }

    /** Called after start, stop and settling; CoreServices broadcasts the core status. */
    std::function<void()> onStateChanged;

    /** The ten steps of the core, in their fixed order.
        @param makePluginApi the plug-in API server of the last step; empty: the product's,
                             on its fixed ports (tests give free ones). */
    static std::vector<std::unique_ptr<CoreStartupAgent>>
    makeCoreAgents (std::function<std::unique_ptr<LocalApi>()> makePluginApi = {});

private:
    void timerCallback() override { step(); }
    void notifyStateChanged();

    CoreContext& context;
    std::vector<std::unique_ptr<CoreStartupAgent>> agents;
    std::vector<CoreStartupAgent*> startedAgents;
    State state = idle;

    JUCE_DECLARE_NON_COPYABLE (CoreStartupManager)
};
