/*
 * Checks that a reporter built from three callbacks sends each kind of message to its own
 * callback, that the warning macro adds the file and line of its call, and that empty callbacks
 * and the shared silent reporter accept messages without effect.
 */
#include "Reporting/AnalysisReporter.h"

#include <gtest/gtest.h>

using namespace SvAnalysis;

TEST (AnalysisReporterTest, callbacksReceiveLinesAndWarningsWithTheirPlace)
{
    // One list collects all three kinds, so the prefixes show which callback ran and the order
    // shows when.
    juce::StringArray lines;
    juce::String reportedFile;
    int reportedLine = 0;

    CallbackAnalysisReporter reporter ([&] (const juce::String& t) { lines.add ("debug: " + t); },
                                       [&] (const juce::String& t) { lines.add ("warn: " + t); },
                                       [&] (const juce::String& message, const char* file, int line)
                                       {
                                           lines.add ("report: " + message);
                                           reportedFile = file;
                                           reportedLine = line;
                                       });

    reporter.debug ("frame 1");
    reporter.warn ("odd block");
    // The macro call must stay on the line directly below; anything put between them, even a
    // comment, makes the expected line wrong.
    const int expectedLine = __LINE__ + 1;
    SV_ANALYSIS_WARNING (reporter, "bad value");

    EXPECT_EQ (lines, juce::StringArray ({"debug: frame 1", "warn: odd block", "report: bad value"}));
    EXPECT_TRUE (reportedFile.endsWith ("AnalysisReporterTest.cpp"));
    EXPECT_EQ (reportedLine, expectedLine);
}

TEST (AnalysisReporterTest, missingCallbacksAndTheSilentReporterDropEverything)
{
    CallbackAnalysisReporter partial (nullptr, nullptr, nullptr);
    partial.debug ("x");
    partial.warn ("y");
    SV_ANALYSIS_WARNING (partial, "z");

    auto& silent = AnalysisReporter::silent();
    silent.debug ("x");
    SV_ANALYSIS_WARNING (silent, "z");
    // Repeated calls return the same object, so references to it can be compared and kept.
    EXPECT_EQ (&silent, &AnalysisReporter::silent());
}
