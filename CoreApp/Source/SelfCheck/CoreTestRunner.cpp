/*
 * Drives self-check suites as a state machine on a timer. Starting a run sets up the first suite
 * and builds its steps; a tick then starts the current step and polls it, polls it again, or, once
 * the suite has no step left, tears the fixture down and moves to the next suite. A step that ends
 * is counted, logged and torn down in the tick that saw it end, and its successor waits for the
 * next tick. When no suite is left, the timer stops, the totals are logged and the exit status
 * goes to the hook or the application.
 */
#include "CoreTestRunner.h"

#include "Logging/CoreLogger.h"

namespace
{
constexpr const char* hangStepVariable = "SV_SELF_CHECK_HANG_STEP";

void progress (const juce::String& line)
{
    SV_CORE_LOG (info, line);
}

void finishApplication (int status)
{
    if (auto* application = juce::JUCEApplicationBase::getInstance())
    {
        // Set before the quit is requested, so the status is in place when the application shuts
        // down.
        application->setApplicationReturnValue (status);
        application->systemRequestedQuit();
    }
}

juce::String count (size_t n)
{
    return juce::String ((juce::int64) n);
}
} // namespace

CoreTestRunner::CoreTestRunner() : CoreTestRunner (Hooks{}) {}

CoreTestRunner::CoreTestRunner (Hooks h) : hooks (std::move (h)) {}

CoreTestRunner::~CoreTestRunner()
{
    // The timer goes first, so no tick can reach a step while the steps are being deleted.
    stopTimer();
    replaceSteps ({});
}

std::vector<TestSuite*> CoreTestRunner::filterByName (const std::vector<TestSuite*>& suites, const juce::String& text)
{
    // Both sides are lowered, so "DECODE" finds AnalyseDecodePipeSuite.
    const auto wanted = text.toLowerCase();
    std::vector<TestSuite*> found;
    for (auto* suite : suites)
        if (suite->name().toLowerCase().contains (wanted))
            found.push_back (suite);
    return found;
}

std::vector<TestSuite*> CoreTestRunner::defaultSuites (const std::vector<TestSuite*>& suites)
{
    std::vector<TestSuite*> found;
    for (auto* suite : suites)
        if (! suite->isManual())
            found.push_back (suite);
    return found;
}

void CoreTestRunner::run (std::vector<TestSuite*> selected)
{
    // One runner does one run: started and finished are never reset, and this assertion catches a
    // second call in debug builds only.
    jassert (! started);
    suites = std::move (selected);
    started = true;
    runStartTime = now();
    stepThatNeverEnds = juce::SystemStats::getEnvironmentVariable (hangStepVariable, {});
    progress ("[runner] " + count (suites.size()) + " suite(s) - starting");
    if (stepThatNeverEnds.isNotEmpty())
        progress ("[runner] " + juce::String (hangStepVariable) + " is set: steps named \"" + stepThatNeverEnds +
                  "\" never end");
    advanceToNextSuite();
    if (! finished)
        startTimer (tickIntervalMs);
}

void CoreTestRunner::tick()
{
    if (finished || ! started)
        return;

    // A suite that created no steps fails this test at once, so its first tick already tears it
    // down.
    if (currentStep >= 0 && currentStep < (int) steps.size())
    {
        auto& step = *steps[(size_t) currentStep];
        if (stepStarted)
        {
            ++ticks;
        }
        else
        {
            progress ("[step  ] " + step.name() + " - start");
            step.setUp();
            step.start();
            // The clock starts after start() has returned, so time spent in setUp and start is
            // missing from the elapsed time that poll gets and from the logged figure.
            stepStartTime = now();
            stepStarted = true;
            // The first poll follows in this same tick and sees 1; the poll of the next tick sees
            // 2.
            ticks = 1;
        }

        // The unsigned subtraction survives a wrap of the millisecond counter: from 0xFFFFFFF0 to
        // 0x00000010 it still gives 32 ms.
        const auto elapsed = (int) (now() - stepStartTime);
        const auto status = step.name() == stepThatNeverEnds ? TestStep::running : step.poll (ticks, elapsed);
        if (status != TestStep::running)
            retireCurrentStep (status, elapsed);
        return;
    }

    if (currentSuite >= 0 && currentSuite < (int) suites.size())
    {
        auto* suite = suites[(size_t) currentSuite];
        suite->tearDownFixture();
        progress ("[suite ] " + suite->name() + " - done");
    }
    advanceToNextSuite();
}

void CoreTestRunner::advanceToNextSuite()
{
    ++currentSuite;
    if (currentSuite >= (int) suites.size())
    {
        finish();
        return;
    }

    auto* suite = suites[(size_t) currentSuite];
    progress ("[suite ] " + suite->name() + " - start");
    // The fixture comes before the steps because a suite may copy fixture values while it builds
    // them, as AnalyseSampleLoaderSuite does with its work folder.
    suite->setUpFixture();
    // createSteps returns before the old steps are deleted, so the previous suite's steps outlive
    // their fixture and still exist while this suite is set up.
    replaceSteps (suite->createSteps());
    currentStep = 0;
    stepStarted = false;
}

void CoreTestRunner::retireCurrentStep (TestStep::Status status, int elapsedMs)
{
    // This reference stays valid through tearDown: a retired step remains in the list and only the
    // index moves on.
    auto& step = *steps[(size_t) currentStep];
    ++stepsRun;
    const auto head = "[step  ] " + step.name() + " - ";
    const auto time = juce::String (elapsedMs) + " ms";

    if (status == TestStep::succeeded)
    {
        progress (head + "succeeded (" + time + ")");
    }
    else if (status == TestStep::skipped)
    {
        ++stepsSkipped;
        progress (head + "skipped (" + time + ")");
    }
    else
    {
        ++stepsFailed;
        // Read before tearDown, while the step is still as its last poll left it.
        const auto& reason = step.getFailureReason();
        progress (head + "FAILED (" + time + "): " + (reason.isNotEmpty() ? reason : "(no reason given)"));
    }

    step.tearDown();
    advanceToNextStep();
}

void CoreTestRunner::advanceToNextStep()
{
    ++currentStep;
    stepStarted = false;
}

void CoreTestRunner::finish()
{
    finished = true;
    stopTimer();

    // stepsRun counts every retired step, so 10 run with 1 failed and 2 skipped leaves 7 passed.
    const auto passed = stepsRun - stepsFailed - stepsSkipped;
    progress ("[runner] " + count (suites.size()) + " suite(s), " + juce::String (stepsRun) + " step(s), " +
              juce::String (passed) + " passed, " + juce::String (stepsFailed) + " failed, " +
              (stepsSkipped > 0 ? juce::String (stepsSkipped) + " skipped, " : juce::String()) + "total " +
              juce::String ((juce::int64) (now() - runStartTime)) + " ms");

    // Skipped steps leave the status at 0; only a failure makes it 1.
    const int status = stepsFailed > 0 ? 1 : 0;
    if (hooks.finished != nullptr)
        hooks.finished (status);
    else
        finishApplication (status);
}

void CoreTestRunner::replaceSteps (TestSuite::Steps newSteps)
{
    // Last first, so a later step never outlives one it may lean on.
    while (! steps.empty())
        steps.pop_back();
    steps = std::move (newSteps);
}

juce::uint32 CoreTestRunner::now() const
{
    return hooks.now != nullptr ? hooks.now() : juce::Time::getMillisecondCounter();
}
