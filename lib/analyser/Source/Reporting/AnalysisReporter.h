#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace SvAnalysis
{

/** Where the analysis library sends its progress lines and warning reports.

    The library never writes to the application's log: its owner (a tagger in the core)
    hands each analyser a reporter bound to its own logger and error reports. Analysers
    keep a reference and never own the reporter; it must outlive them. Calls come on the
    analysing thread.
*/
class AnalysisReporter
{
public:
    virtual ~AnalysisReporter() = default;

    /** A progress line, of interest only while debugging. */
    virtual void debug (const juce::String& text) = 0;

    /** A line about something that went wrong but was handled. */
    virtual void warn (const juce::String& text) = 0;

    /** A report of criticality WARNING, with the place in the source that raised it.
        @see SV_ANALYSIS_WARNING
    */
    virtual void reportWarning (const juce::String& message, const char* sourceFile, int line) = 0;

    /** A reporter that drops everything: the default where an owner gives none. */
    static AnalysisReporter& silent();
};

/** A reporter whose three outputs are functions, so that an owner can bind them without
    writing a class. An empty function drops what would have gone to it.
*/
class CallbackAnalysisReporter final : public AnalysisReporter
{
public:
    using LineCallback = std::function<void (const juce::String& text)>;
    using WarningCallback = std::function<void (const juce::String& message, const char* sourceFile, int line)>;

    CallbackAnalysisReporter (LineCallback debugLine, LineCallback warningLine, WarningCallback warningReport);

    void debug (const juce::String& text) override;
    void warn (const juce::String& text) override;
    void reportWarning (const juce::String& message, const char* sourceFile, int line) override;

private:
    const LineCallback debugLine;
    const LineCallback warningLine;
    const WarningCallback warningReport;
};

} // namespace SvAnalysis

/** Raises a WARNING report at the caller's file and line. */
#define SV_ANALYSIS_WARNING(reporter, message) (reporter).reportWarning ((message), __FILE__, __LINE__)
