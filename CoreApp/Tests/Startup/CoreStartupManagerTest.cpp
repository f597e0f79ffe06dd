#include "Startup/CoreStartupManager.h"

#include "Startup/CoreContext.h"

#include "SvTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
/** A step whose start condition and readiness the test sets, recording every call. */
struct ScriptedAgent : CoreStartupAgent
{
    ScriptedAgent (juce::String agentName, juce::StringArray& journal) : name (std::move (agentName)), calls (journal)
    {
    }

    bool canStart (CoreContext&) override { return startable; }
    void start (CoreContext&) override { calls.add ("start " + name); }
    bool isReady (CoreContext&) override { return started && ready; }
    void stop (CoreContext&) override { calls.add ("stop " + name); }
    juce::String getName() const override { return name; }
    juce::String getBusyMessage (CoreContext&) override { return "busy " + name; }

    juce::String name;
    juce::StringArray& calls;
    bool startable = true;
    bool ready = true;
};

class CoreStartupManagerTest : public ::testing::Test
{
protected:
    CoreStartupManagerTest()
    {
        std::vector<std::unique_ptr<CoreStartupAgent>> steps;
        for (auto name : {"a", "b", "c"})
        {
            auto agent = std::make_unique<ScriptedAgent> (name, calls);
            agents.push_back (agent.get());
            steps.push_back (std::move (agent));
        }
        manager = std::make_unique<CoreStartupManager> (context, std::move (steps));
        manager->onStateChanged = [this] { states.add (manager->getState()); };
    }

    /** Runs ticks until the manager settles; returns how many it took, or -1. */
    int ticksUntilSettled (int limit = 50)
    {
        for (int tick = 1; tick <= limit; ++tick)
        {
            manager->step();
            if (manager->isSettled())
                return tick;
        }
        return -1;
    }

    CoreContext context;
    juce::StringArray calls;
    juce::Array<int> states;
    std::vector<ScriptedAgent*> agents;
    std::unique_ptr<CoreStartupManager> manager;
};

TEST_F (CoreStartupManagerTest, startsOneStepPerTickInOrderAndSettlesOnTheTickAfterTheLast)
{
    manager->start();
    EXPECT_EQ (ticksUntilSettled(), 4);
    EXPECT_EQ (calls, juce::StringArray ({"start a", "start b", "start c"}));
    EXPECT_EQ (states, juce::Array<int> ({CoreStartupManager::running, CoreStartupManager::settled}));

    manager->step(); // a settled manager does nothing more
    EXPECT_EQ (calls.size(), 3);
}

TEST_F (CoreStartupManagerTest, aStepThatCannotStartOrIsNotReadyHoldsEveryLaterStep)
{
    agents[1]->startable = false;
    manager->start();
    for (int i = 0; i < 5; ++i)
        manager->step();
    EXPECT_EQ (calls, juce::StringArray ({"start a"}));

    agents[1]->startable = true;
    agents[1]->ready = false;
    for (int i = 0; i < 5; ++i)
        manager->step();
    EXPECT_EQ (calls, juce::StringArray ({"start a", "start b"}));
    EXPECT_EQ (manager->getBusyMessage(), "busy b");
    EXPECT_EQ (manager->getState(), CoreStartupManager::running);

    agents[1]->ready = true;
    EXPECT_EQ (ticksUntilSettled(), 2);
    EXPECT_EQ (manager->getBusyMessage(), "");
}

TEST_F (CoreStartupManagerTest, stopHalfwayStopsTheStartedStepsLastFirstAndAStartBeginsAgainWithTheFirst)
{
    manager->start();
    manager->step();
    manager->step();
    manager->stop();
    EXPECT_EQ (calls, juce::StringArray ({"start a", "start b", "stop b", "stop a"}));
    EXPECT_EQ (manager->getState(), CoreStartupManager::idle);
    for (auto* agent : agents)
        EXPECT_FALSE (agent->started);

    calls.clear();
    manager->step(); // an idle manager starts nothing
    EXPECT_TRUE (calls.isEmpty());

    manager->start();
    EXPECT_EQ (ticksUntilSettled(), 4);
    manager->stop();
    EXPECT_EQ (calls, juce::StringArray ({"start a", "start b", "start c", "stop c", "stop b", "stop a"}));
    EXPECT_EQ (states.getLast(), CoreStartupManager::idle);
}

TEST_F (CoreStartupManagerTest, theTimerRunsTheSequenceOnTheMessageThread)
{
    manager->start();
    EXPECT_TRUE (svtest::pumpMessagesUntil ([this] { return manager->isSettled(); }, 5000));
    EXPECT_EQ (calls.size(), 3);
}

TEST_F (CoreStartupManagerTest, theCoreHasItsTenStepsInTheirFixedOrder)
{
    juce::StringArray names;
    for (auto& agent : CoreStartupManager::makeCoreAgents())
        names.add (agent->getName());
    EXPECT_EQ (names, juce::StringArray ({"database", "tag manager", "sync processor", "user content",
                                          "cloud item downloader", "preview agent", "waveform preview cache",
                                          "uc/cs engines", "pid reader", "3rd-party LocalAPI"}));
}
} // namespace
