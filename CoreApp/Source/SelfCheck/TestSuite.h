#pragma once

#include "TestStep.h"

#include <memory>
#include <vector>

/** A group of self-check steps with a shared fixture. The registry owns every suite; the
    runner calls setUpFixture and createSteps when the suite becomes current, and
    tearDownFixture after its last step retired (not when a run is cut short, so a suite's
    destructor cleans up what its fixture left). Message thread. */
class TestSuite
{
public:
    using Steps = std::vector<std::unique_ptr<TestStep>>;

    virtual ~TestSuite() = default;

    /** The class name; the text that --suite= matches. */
    virtual juce::String name() const = 0;
    /** A manual suite runs only when --suite= names it. */
    virtual bool isManual() const { return false; }
    /** Has no result: a fixture that cannot be made shows in its steps' failures. */
    virtual void setUpFixture() = 0;
    virtual void tearDownFixture() = 0;
    virtual Steps createSteps() = 0;
};
