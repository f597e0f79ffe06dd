/*
 * Runs the extension checks and the extension lists against fixed expectations. Names go in both
 * as a juce::File and as plain text, because the two overloads read their argument differently.
 * Each test writes the REX option before the calls that may depend on it, so neither relies on a
 * value the other left behind.
 */
#include "Files/SvFileExtensions.h"

#include "Settings/SvOptions.h"
#include "SharedTestEnvironment.h"
#include "SvOptionKeys.h"

#include <gtest/gtest.h>

class SvFileExtensionsTest : public testing::Test
{
protected:
    svtest::SharedTestEnvironment env;
};

TEST_F (SvFileExtensionsTest, audioAndMidiTestsFollowTheListsAndTheRexSetting)
{
    struct Case
    {
        const char* name;
        bool checkRexSetting;
        bool rexSetting;
        bool asFile;
        bool expected;
    };
    // A file is judged by what follows its last dot, so "kick.aiff.txt" is no audio file. Text is
    // taken as the extension itself, with or without a leading dot: "wav" passes as text but fails
    // as a file. The rx2 rows show that the option counts only when the caller asks for the check.
    const Case cases[] = {
        {"Loop.WAV", true, false, true, true},
        {"loop.rx2", true, false, true, false},
        {"loop.rx2", true, true, true, true},
        {"loop.rx2", false, false, true, true},
        {"wav", false, false, false, true},
        {"wav", false, false, true, false},
        {"kick.aiff.txt", false, false, true, false},
        {".wav", false, false, false, true},
        {"", false, false, false, false},
        {"noextension", false, false, false, false},
    };
    auto& options = Sv::getAppOptions();
    const auto folder = env.getTemporaryFolder().getFolder();
    for (const auto& c : cases)
    {
        options.setOption (Sv::optionAnalyseRexFiles, c.rexSetting);
        const bool result = c.asFile ? Sv::hasAudioExtension (folder.getChildFile (c.name), c.checkRexSetting)
                                     : Sv::hasAudioExtension (juce::String (c.name), c.checkRexSetting);
        EXPECT_EQ (result, c.expected) << c.name << (c.asFile ? " as file" : " as text");
    }

    EXPECT_TRUE (Sv::hasMidiExtension (folder.getChildFile ("Groove.MIDI")));
    EXPECT_TRUE (Sv::hasMidiExtension (juce::String ("beat.mid")));
    EXPECT_FALSE (Sv::hasMidiExtension (folder.getChildFile ("beat.mid.txt")));
    EXPECT_TRUE (Sv::hasMidiExtension (juce::String ("midi")));
}

TEST_F (SvFileExtensionsTest, listsHoldTheirEntriesInOrder)
{
    Sv::getAppOptions().setOption (Sv::optionAnalyseRexFiles, false);
    EXPECT_EQ (Sv::getAudioFileExtensions (false).joinIntoString (" "), "wav aif aiff mp3 ogg m4a flac caf rex rx2");
    EXPECT_EQ (Sv::getAudioFileExtensions (true).joinIntoString (" "), "wav aif aiff mp3 ogg m4a flac caf");
    // Compares addresses, not contents: callers get a reference to one lasting list.
    EXPECT_EQ (&Sv::getAudioFileExtensions (false), &Sv::getAudioFileExtensions (false)) << "built more than once";
    EXPECT_EQ (Sv::getExecutableExtensions().joinIntoString (" "), "pdf alp html txt");
    EXPECT_EQ (Sv::getSynthPresetExtensions().joinIntoString (" "), "nmsv ksd nksf fxp serumpreset fxp h2p phaseplant");
}
