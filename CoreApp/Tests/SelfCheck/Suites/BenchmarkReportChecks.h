#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <map>
#include <vector>

/** What the tests of the vector index benchmark read from its output and its report. */
namespace svtest::benchmark
{
/** Whether each text occurs in the output after the one before it; a failure names the
    first text missing. */
inline ::testing::AssertionResult inOrder (const juce::String& output, const juce::StringArray& texts)
{
    int at = 0;
    for (const auto& text : texts)
    {
        const auto found = output.indexOf (at, text);
        if (found < 0)
            return ::testing::AssertionFailure() << "\"" << text << "\" not found in order in\n" << output;
        at = found + text.length();
    }
    return ::testing::AssertionSuccess();
}

/** Where the report's fourth table, the searches, begins with its explanation line. */
inline constexpr const char* searchesStart = "The searches, run last on each index: ";

/** The cells of each line of the text that starts with size n, in order. */
inline std::vector<juce::StringArray> linesOfSize (const juce::String& text, int n)
{
    std::vector<juce::StringArray> rows;
    for (const auto& line : juce::StringArray::fromLines (text))
        if (line.startsWith (juce::String (n) + " "))
        {
            auto cells = juce::StringArray::fromTokens (line, " ", "");
            cells.removeEmptyStrings();
            rows.push_back (cells);
        }
    return rows;
}

/** The rows of size n of the report's first three tables, by their number of cells: the
    indexes table has 12, the move table 8 and the top-up table 19 (a top-up's name holds a
    blank). */
inline std::map<int, std::vector<juce::StringArray>> rowsOfSize (const juce::String& report, int n)
{
    std::map<int, std::vector<juce::StringArray>> rows;
    for (auto& cells : linesOfSize (report.upToFirstOccurrenceOf (searchesStart, false, false), n))
        rows[cells.size()].push_back (cells);
    return rows;
}

/** The rows of size n of the report's search table, in order; a failure when the report has
    no search table. */
inline std::vector<juce::StringArray> searchRowsOfSize (const juce::String& report, int n)
{
    EXPECT_TRUE (report.contains (searchesStart)) << report;
    return linesOfSize (report.fromFirstOccurrenceOf (searchesStart, false, false), n);
}

/** The file's text when it has no byte-order mark and every line ends "\r\n"; a failure
    otherwise. */
inline juce::String reportWithCrLf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
    {
        ADD_FAILURE() << "no " << file.getFullPathName();
        return {};
    }
    const juce::String report (juce::CharPointer_UTF8 ((const char*) bytes.getData()), bytes.getSize());
    EXPECT_TRUE (report.startsWith ("Vector index top-up benchmark\r\n")) << report;
    EXPECT_FALSE (report.replace ("\r\n", "").containsChar ('\n')) << "a line end other than CR LF";
    return report;
}
} // namespace svtest::benchmark
