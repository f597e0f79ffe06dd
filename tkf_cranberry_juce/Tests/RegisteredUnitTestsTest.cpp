#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

// The component library's framework unit tests are registered in every program that links
// its two modules; they run only when something hands them to a runner, as here.
namespace
{
const juce::StringArray registeredNames{"AudioStreamFifoInterleaved", "FastSHA256", "BlowFishExtended",
                                        "StoredCredentialsUnitTest"};

juce::Array<juce::UnitTest*> kitTests()
{
    juce::Array<juce::UnitTest*> found;
    for (auto* test : juce::UnitTest::getAllTests())
        if (registeredNames.contains (test->getName()))
            found.add (test);
    return found;
}
} // namespace

TEST (RegisteredUnitTests, allFourAreRegisteredWithAnEmptyCategory)
{
    const auto tests = kitTests();
    juce::StringArray names;
    for (auto* t : tests)
    {
        names.add (t->getName());
        EXPECT_TRUE (t->getCategory().isEmpty()) << t->getName();
    }
    names.sort (false);
    auto expected = registeredNames;
    expected.sort (false);
    EXPECT_EQ (names, expected);
}

TEST (RegisteredUnitTests, runnerReportsNoFailure)
{
    struct QuietRunner : juce::UnitTestRunner
    {
        juce::StringArray messages;
        void logMessage (const juce::String& m) override { messages.add (m); }
    } runner;
    runner.runTests (kitTests());
    // One result a section: five buffers of the SHA-256 test, three FIFO parts, one each for
    // Blowfish and the stored credentials.
    juce::StringArray sections;
    for (int i = 0; i < runner.getNumResults(); ++i)
    {
        const auto* r = runner.getResult (i);
        EXPECT_EQ (r->failures, 0) << r->unitTestName << " / " << r->subcategoryName << ": "
                                   << r->messages.joinIntoString ("; ");
        sections.add (r->unitTestName + "/" + r->subcategoryName);
    }
    EXPECT_EQ (runner.getNumResults(), 10) << sections.joinIntoString (", ");
    for (auto* s : {"AudioStreamFifoInterleaved/fifo test code test", "AudioStreamFifoInterleaved/interleaved fifo",
                    "AudioStreamFifoInterleaved/block fifo", "FastSHA256/exact chunk",
                    "BlowFishExtended/BlowFishExtendedTests", "StoredCredentialsUnitTest/Stored Credentials"})
        EXPECT_TRUE (sections.contains (s)) << s;
}
