/*
 * Checks that turning launch at login on writes two files, a property list under
 * Library/LaunchAgents and a desktop entry in the autostart folder, and that turning it off
 * removes both. The fixture points HOME into a temporary folder, so the helper's real file code
 * runs on paths that belong to the test. The cases cover the exact text, the escaping each format
 * needs, a path that is refused and the moved autostart folder.
 */
#include "LaunchAtLogin/LaunchAtLoginHelper.h"

#include "LaunchAtLogin/LoginItem.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

class LaunchAtLoginHelperTest : public ::testing::Test
{
protected:
    juce::File autostartEntry() const
    {
        return temp.getChildFile ("home/.config/autostart/com.harrowlight.StemvaultCore.desktop");
    }

    // Must stay above home: members are built in declaration order, and home's initialiser asks
    // this folder for its path.
    svtest::TemporaryFolder temp;
    svtest::ScopedEnvironmentVariable home{"HOME", temp.getChildFile ("home").getFullPathName()};
    // Overrides any value of the surrounding session, which would otherwise move the entry away
    // from the place autostartEntry() looks at.
    svtest::ScopedEnvironmentVariable configHome{"XDG_CONFIG_HOME", ""};
};

TEST_F (LaunchAtLoginHelperTest, enablingWritesTheExactPropertyListAndAnAutostartEntry)
{
    const juce::File executable ("/opt/Stemvault/StemvaultCore");
    ASSERT_TRUE (LaunchAtLoginHelper::setEnabled (true, executable).wasOk());

    const auto plist = temp.getChildFile ("home/Library/LaunchAgents/com.harrowlight.StemvaultCore.plist");
    EXPECT_EQ (LaunchAtLoginHelper::getLaunchAgentFile(), plist);
    EXPECT_TRUE (LaunchAtLoginHelper::isEnabled());
    juce::MemoryBlock bytes;
    ASSERT_TRUE (plist.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\r\n"
                                 "<plist version=\"1.0\">\r\n"
                                 "<dict>\r\n"
                                 "  <key>Label</key>\r\n"
                                 "  <string>com.harrowlight.StemvaultCore</string>\r\n"
                                 "  <key>ProgramArguments</key>\r\n"
                                 "  <array>\r\n"
                                 "    <string>/opt/Stemvault/StemvaultCore</string>\r\n"
                                 "  </array>\r\n"
                                 "  <key>RunAtLoad</key>\r\n"
                                 "  <true/>\r\n"
                                 "</dict>\r\n"
                                 "</plist>\r\n");
    EXPECT_NE (bytes[0], (char) 0xef); // no byte-order mark

    // The line breaks at both ends pin the whole line, so an Exec with an added argument would not
    // match.
    EXPECT_TRUE (autostartEntry().loadFileAsString().contains ("\nExec=\"/opt/Stemvault/StemvaultCore\"\n"));

    ASSERT_TRUE (LaunchAtLoginHelper::setEnabled (false, executable).wasOk());
    EXPECT_FALSE (plist.exists());
    EXPECT_FALSE (autostartEntry().exists());
    EXPECT_TRUE (LaunchAtLoginHelper::setEnabled (false, executable).wasOk()) << "nothing left to remove";
}

TEST_F (LaunchAtLoginHelperTest, specialCharactersOfThePathAreEscapedInBothFiles)
{
    struct Case
    {
        const char* path;
        const char* plistString;
        const char* exec;
    };
    // Exec is escaped twice, for the quoted argument and then for the string value: a dollar sign
    // becomes \$ and then \\$, and one backslash ends up as four. A percent sign is doubled
    // because a lone one starts a field code. The property list needs only the XML entities, so
    // the dollar path goes in unchanged.
    const std::vector<Case> cases{
        {"/Apps/Drum & Bass <1>/Core", "/Apps/Drum &amp; Bass &lt;1&gt;/Core", "\"/Apps/Drum & Bass <1>/Core\""},
        {"/a/\"q\" 'x'/Core", "/a/&quot;q&quot; &apos;x&apos;/Core", "\"/a/\\\\\"q\\\\\" 'x'/Core\""},
        {"/a/$HOME`id`/100%/Core", "/a/$HOME`id`/100%/Core", "\"/a/\\\\$HOME\\\\`id\\\\`/100%%/Core\""},
        {"/a/back\\slash/Core", "/a/back\\slash/Core", "\"/a/back\\\\\\\\slash/Core\""},
    };
    for (const auto& c : cases)
    {
        // Each case enables on top of the previous one's files, so this also needs enabling to
        // replace an existing entry.
        ASSERT_TRUE (LaunchAtLoginHelper::setEnabled (true, juce::File (c.path)).wasOk()) << c.path;

        const auto plist = LaunchAtLoginHelper::getLaunchAgentFile().loadFileAsString();
        EXPECT_TRUE (plist.contains (juce::String ("    <string>") + c.plistString + "</string>\r\n")) << plist;
        // The property list stays well-formed XML and gives the path back unchanged.
        const auto xml = juce::parseXML (plist);
        ASSERT_NE (xml, nullptr) << c.path;
        EXPECT_EQ (xml->getChildByName ("dict")->getChildByName ("array")->getChildElement (0)->getAllSubText(),
                   c.path);

        EXPECT_TRUE (autostartEntry().loadFileAsString().contains (juce::String ("\nExec=") + c.exec + "\n"))
            << autostartEntry().loadFileAsString();
    }
}

TEST_F (LaunchAtLoginHelperTest, aPathWithALineBreakCannotBeWrittenIntoTheAutostartEntry)
{
    // A line break would end the Exec line and turn the rest of the path into a line of its own.
    const auto result = LaunchAtLoginHelper::setEnabled (true, juce::File ("/a/line\nbreak/Core"));
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains ("control character")) << result.getErrorMessage();
    EXPECT_FALSE (autostartEntry().exists());
}

TEST_F (LaunchAtLoginHelperTest, theAutostartFolderFollowsXdgConfigHome)
{
    // Set before the item is created, so the test holds whether the item reads the variable then
    // or in getFile().
    svtest::ScopedEnvironmentVariable config{"XDG_CONFIG_HOME", temp.getChildFile ("cfg").getFullPathName()};
    const auto item = createPlatformLoginItem();
    EXPECT_EQ (item->getFile(), temp.getChildFile ("cfg/autostart/com.harrowlight.StemvaultCore.desktop"));
    ASSERT_TRUE (item->enable (juce::File ("/opt/Core")).wasOk());
    EXPECT_TRUE (item->isEnabled());
}
