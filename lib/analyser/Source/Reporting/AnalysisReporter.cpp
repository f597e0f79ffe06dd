/*
 * Provides the two ready-made reporters, one that discards everything and one that forwards each
 * kind of message to a function given at construction.
 */
#include "AnalysisReporter.h"

namespace SvAnalysis
{

namespace
{
class SilentReporter final : public AnalysisReporter
{
public:
    void debug (const juce::String&) override {}
    void warn (const juce::String&) override {}
    void reportWarning (const juce::String&, const char*, int) override {}
};
} // namespace

AnalysisReporter& AnalysisReporter::silent()
{
    // Built on the first call and shared by all callers; it has no state, so threads can use it at
    // the same time.
    static SilentReporter reporter;
    return reporter;
}

CallbackAnalysisReporter::CallbackAnalysisReporter (LineCallback debugLineToUse, LineCallback warningLineToUse,
                                                    WarningCallback warningReportToUse)
    : debugLine (std::move (debugLineToUse)), warningLine (std::move (warningLineToUse)),
      warningReport (std::move (warningReportToUse))
{
}

void CallbackAnalysisReporter::debug (const juce::String& text)
{
    // Calling an empty std::function throws, so an output left unbound is tested for first.
    if (debugLine)
        debugLine (text);
}

void CallbackAnalysisReporter::warn (const juce::String& text)
{
    if (warningLine)
        warningLine (text);
}

void CallbackAnalysisReporter::reportWarning (const juce::String& message, const char* sourceFile, int line)
{
    if (warningReport)
        warningReport (message, sourceFile, line);
}

} // namespace SvAnalysis
