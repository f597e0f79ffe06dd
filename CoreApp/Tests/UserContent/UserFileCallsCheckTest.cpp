// scripts/check-user-file-calls over a copy of the sources: clean as they are, failing with the
// line's place for each kind of call that reaches a user's file past the file-name mapping, when
// one is added to a handler.
#include "Processes/ChildProcessRunner.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

using namespace svtest;

namespace
{
const juce::File sources (SV_SOURCE_DIR);
// Relative to the root of the tree: it finds the file in the copy and is also the path the script
// is expected to print.
const juce::String handler ("CoreApp/Source/3rdPartyApi/Handlers/CorePreviewHandlers.cpp");

class UserFileCallsCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const auto* folder : {"CoreApp/Source", "Shared/Source"})
            ASSERT_TRUE (sources.getChildFile (folder).copyDirectoryTo (copy.getChildFile (folder)));
    }

    // Runs the script of the real source tree with the root of the copy as its argument. Gives
    // back its output; the exit code goes to status.
    juce::String check (int& status) const
    {
        return ChildProcessRunner::run ({sources.getChildFile ("scripts/check-user-file-calls").getFullPathName(),
                                         copy.getFullPathName()},
                                        &status);
    }

    TemporaryFolder temp;
    // Initialised from temp, so it must stay declared after it.
    juce::File copy = temp.getChildFile ("tree");
};
} // namespace

TEST_F (UserFileCallsCheckTest, aCallPastTheMappingAddedToAHandlerFailsTheCheck)
{
    // Neither of the two results expected below, so a status that was never written cannot pass
    // for one.
    int status = -1;
    const auto clean = check (status);
    // The unchanged copy has to pass first, or a later failure could come from the sources and not
    // from the added line.
    ASSERT_EQ (status, 0) << clean;

    const auto file = copy.getChildFile (handler);
    const auto original = file.loadFileAsString();
    const auto added = original.retainCharacters ("\n").length() + 1; // the appended line
    struct Case
    {
        const char* code;
        const char* reported; // empty: no call
    };
    const Case cases[] = {
        {"bool probe (const juce::File& f) { return f.existsAsFile(); }", "existsAsFile"},
        {"bool probe (const juce::String& p) { return juce::File (p).exists(); }", "exists"},
        {"bool probe (const juce::File& f) { return f.isDirectory(); }", "f.isDirectory"},
        {"void probe (const juce::File& f) { juce::FileInputStream in (f); }", "juce::FileInputStream"},
        {"void probe (juce::AudioFormatManager& m, const juce::File& f) { delete m.createReaderFor (f); }",
         "createReaderFor (f)"},
        {"bool probe (const std::string& p) { return std::filesystem::exists (p); }", "std::filesystem::exists"},
        {"bool probe (const juce::File& f) { return f.moveFileTo (f.getSiblingFile (\"x\")); }", "moveFileTo"},
        // What goes through the mapping, or only looks like a call, passes.
        {"bool probe (const juce::File& f) { return Sv::FileStatus::of (f).existsAsFile(); }", ""},
        {"bool probe (const CloudItem& item) { return item.isDirectory(); }", ""},
        {"// f.existsAsFile() in a comment", ""},
        {"const char* probe = \"juce::FileInputStream\";", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.code);
        // Written from the original text each time, so the file holds one probe at once and its
        // line number stays the same for every case.
        ASSERT_TRUE (file.replaceWithText (original + c.code + "\n"));
        const auto output = check (status);
        if (*c.reported == 0)
        {
            EXPECT_EQ (status, 0) << output;
            continue;
        }
        EXPECT_EQ (status, 1) << output;
        // The expected text is the place and then the call, as in path:121: existsAsFile. Other
        // output around it does not matter.
        EXPECT_TRUE (output.contains (handler + ":" + juce::String (added) + ": " + c.reported)) << output;
    }
}
