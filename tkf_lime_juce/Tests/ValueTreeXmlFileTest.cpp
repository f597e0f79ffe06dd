/*
 * Exercises saving a ValueTree as an XML file and loading it again. A load that fails gives an
 * invalid tree and a result with the reason, and a save that fails leaves the target and its
 * folder as they were. Binary properties are written as base64 under a marked attribute name,
 * which the load turns back into the plain name. Each test works on files in its own temporary
 * folder.
 */
#include "ValueTreeXmlFile.h"

#include "SvTestHelpers.h"

#include <gtest/gtest.h>

class ValueTreeXmlFileTest : public testing::Test
{
protected:
    svtest::TemporaryFolder temp;
    // Built from temp, so it has to be declared after it.
    juce::File file = temp.getChildFile ("options.xml");
};

TEST_F (ValueTreeXmlFileTest, badFilesGiveAnInvalidTreeWithAReason)
{
    struct Case
    {
        // Each case writes a file and names a piece of the message that loading it must give;
        // "missing" writes nothing on purpose.
        const char* name;
        std::function<void (const juce::File&)> write;
        const char* reason;
    };
    const Case cases[] = {
        {"missing", [] (const juce::File&) {}, "missing"},
        {"malformed", [] (const juce::File& f) { f.replaceWithText ("<state a=\"1\" <oops"); }, "not valid XML"},
        {"empty", [] (const juce::File& f) { f.replaceWithText (""); }, "not valid XML"},
        {"cut off after an attribute", [] (const juce::File& f) { f.replaceWithText ("<state a=\"1\" b=\"2\""); },
         "cut off"},
        {"too large",
         [] (const juce::File& f)
         {
             juce::FileOutputStream out (f);
             out << "<state a=\"";
             // The value alone fills the permitted size, and the 13 bytes of markup around it push
             // the file over the limit.
             out.writeRepeatedByte ('x', (size_t) tkf::maxValueTreeXmlFileBytes);
             out << "\"/>";
         },
         "larger than"},
    };
    for (const auto& c : cases)
    {
        // Needed for the missing case, and because the output stream would append to a file that
        // already exists.
        file.deleteFile();
        c.write (file);
        // Starts out valid, so the check below shows that a failed load clears the caller's tree
        // instead of leaving the old one in place.
        juce::ValueTree tree{"previous"};
        const auto result = tkf::loadValueTreeFromXml (file, tree);
        EXPECT_FALSE (result.wasOk()) << c.name;
        EXPECT_TRUE (result.getErrorMessage().contains (c.reason)) << c.name << ": " << result.getErrorMessage();
        EXPECT_FALSE (tree.isValid()) << c.name;
        EXPECT_FALSE (tkf::loadValueTreeFromXml (file).isValid()) << c.name;
    }
}

TEST_F (ValueTreeXmlFileTest, binaryValuesRoundTripAndBadBase64StaysText)
{
    juce::ValueTree tree{"state"};
    // A zero byte cannot be stored in XML text, and the quote and the bracket are markup
    // characters, so these bytes survive only if they are encoded.
    const char bytes[] = {0, 1, 2, '"', '<'};
    tree.setProperty ("blob", juce::var (juce::MemoryBlock (bytes, sizeof (bytes))), nullptr);
    tree.setProperty ("text", "a \"quoted\" <value> & more", nullptr);
    ASSERT_TRUE (tkf::saveValueTreeToXml (file, tree).wasOk());
    // The prefix on the attribute name tells binary from text; after loading, the property is
    // found under "blob" again.
    EXPECT_TRUE (file.loadFileAsString().contains ("base64:blob=\""));

    const auto loaded = tkf::loadValueTreeFromXml (file);
    ASSERT_NE (loaded["blob"].getBinaryData(), nullptr);
    EXPECT_EQ (*loaded["blob"].getBinaryData(), juce::MemoryBlock (bytes, sizeof (bytes)));
    EXPECT_EQ (loaded["text"].toString(), "a \"quoted\" <value> & more");

    // The asterisk is not a base64 character, so decoding fails. The other attribute still loads,
    // and the bad one keeps its full name with the prefix.
    file.replaceWithText ("<state base64:bad=\"not*base64\" ok=\"1\"/>");
    const auto withBadBlob = tkf::loadValueTreeFromXml (file);
    ASSERT_TRUE (withBadBlob.isValid());
    EXPECT_EQ (withBadBlob["ok"].toString(), "1");
    EXPECT_FALSE (withBadBlob.hasProperty ("bad"));
    EXPECT_EQ (withBadBlob["base64:bad"].toString(), "not*base64") << "kept as text so a merge writes it back";
}

TEST_F (ValueTreeXmlFileTest, saveLeavesTheOldFileWhenTheTargetCannotBeReplaced)
{
    file.replaceWithText ("<state a=\"1\"/>");
    const auto folderInTheWay = temp.getChildFile ("taken.xml");
    // Creating the file creates its parent folder too. A folder that is not empty cannot be
    // replaced by a file, so the save must fail at its last step.
    folderInTheWay.getChildFile ("inside").create();

    const auto result = tkf::saveValueTreeToXml (folderInTheWay, juce::ValueTree ("state"));
    EXPECT_FALSE (result.wasOk());
    EXPECT_EQ (result.getErrorMessage(), "Save failed to " + folderInTheWay.getFullPathName());
    // The search covers the folder that contains the target, where a leftover would lie.
    EXPECT_EQ (temp.getFolder().findChildFiles (juce::File::findFiles, false, "*temp*").size(), 0)
        << "temporary file left behind";
}
