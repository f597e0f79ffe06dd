#include "CoreTestRunner.h"

#include "Logging/CoreLogger.h"

#include <juce_gui_basics/juce_gui_basics.h>

CoreTestRunner::CoreTestRunner (std::function<void (int)> finished) : onFinished (std::move (finished))
{
    if (! onFinished)
        onFinished = [] (int status)
        {
            juce::JUCEApplicationBase::getInstance()->setApplicationReturnValue (status);
            juce::JUCEApplicationBase::quit();
        };
}

CoreTestRunner::~CoreTestRunner()
{
    stopTimer();
}

std::vector<CoreTestSuite*> CoreTestRunner::filterByName (const std::vector<CoreTestSuite*>& suites,
                                                          const juce::String& text)
{
    std::vector<CoreTestSuite*> found;
    for (auto* suite : suites)
        if (suite->getName().containsIgnoreCase (text))
            found.push_back (suite);
    return found;
}

std::vector<CoreTestSuite*> CoreTestRunner::defaultSuites (const std::vector<CoreTestSuite*>& suites)
{
    std::vector<CoreTestSuite*> found;
    for (auto* suite : suites)
        if (! suite->isManual())
            found.push_back (suite);
    return found;
}

void CoreTestRunner::run (std::vector<CoreTestSuite*> suites)
{
    queue = std::move (suites);
    current = 0;
    failures = 0;
    SV_CORE_LOG (info, "[runner] " + juce::String ((int) queue.size()) + " suite(s) - starting");
    startTimer (tickIntervalMs);
}

void CoreTestRunner::timerCallback()
{
    if (current >= queue.size())
    {
        finish();
        return;
    }

    auto* suite = queue[current];
    const auto result = suite->runStep();
    if (result == CoreTestSuite::StepResult::more)
        return;

    if (result == CoreTestSuite::StepResult::failed)
        ++failures;
    SV_CORE_LOG (info, "[runner] " + suite->getName() +
                           (result == CoreTestSuite::StepResult::passed ? " passed" : " FAILED"));
    ++current;
}

void CoreTestRunner::finish()
{
    stopTimer();
    const int status = failures == 0 ? 0 : 1;
    SV_CORE_LOG (info, "[runner] " + juce::String (failures) + " of " + juce::String ((int) queue.size()) +
                           " suite(s) failed - exiting with status " + juce::String (status));
    onFinished (status);
}
