#pragma once

#include "Reporting/AnalysisReporter.h"

class SvLogger;

/** Binds the analysis library's reports to the core's logging: progress and warning lines go
    to an SvLogger, warning reports become WARNING SvErrors at the library's file and line.
    Owned beside the analysers that use it; any thread, as the logger allows. */
class SvLoggerAnalysisReporter final : public SvAnalysis::AnalysisReporter
{
public:
    explicit SvLoggerAnalysisReporter (SvLogger& logger) : logger (logger) {}

    void debug (const juce::String& text) override;
    void warn (const juce::String& text) override;
    void reportWarning (const juce::String& message, const char* sourceFile, int line) override;

private:
    SvLogger& logger;
};
