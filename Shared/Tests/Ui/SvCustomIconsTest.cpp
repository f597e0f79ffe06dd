/*
 * Checks the lookup of icon names and the loading of icon files from the folders below
 * XDG_DATA_DIRS. The variable and the log are set up before an SvCustomIcons is built, and the
 * warnings are read from the core log once it is gone. Counting the warnings shows how many icons
 * failed to load, while getDrawable shows what a caller gets, a drawable or null.
 */
#include "Ui/SvCustomIcons.h"

#include "SharedTestEnvironment.h"

#include <gtest/gtest.h>

TEST (SvCustomIconsTest, namesLookUpTheirCodesInAnyCase)
{
    // Unknown and empty names give 0, which cannot be confused with the negative codes of the
    // known ones.
    const std::pair<const char*, SvCustomIcons::Icon> cases[] = {
        {"tick", -928},       {"TICK", -928},    {"cloud", -966},      {"cloudoutline", -988}, {"CloudOutline", -988},
        {"arrow_left", -974}, {"effects", -876}, {"help-video", -976}, {"no such icon", 0},    {"", 0},
    };
    for (const auto& [name, code] : cases)
        EXPECT_EQ (SvCustomIcons::getIconCodeForName (name), code) << name;
}

TEST (SvCustomIconsTest, missingFilesWarnAndDrawNothing)
{
    svtest::SharedTestEnvironment env;
    env.startLogging();
    const auto share = env.getTemporaryFolder().getChildFile ("share");
    const svtest::ScopedEnvironmentVariable dataDirs ("XDG_DATA_DIRS", share.getFullPathName());
    const auto iconsV5 = share.getChildFile ("Stemvault/assets/icons_v5");
    ASSERT_TRUE (iconsV5.createDirectory().wasOk());
    // tick is the only icon with a usable file; pin exists but cannot be parsed, and the rest are
    // absent.
    ASSERT_TRUE (
        iconsV5.getChildFile ("tick.svg")
            .replaceWithText (
                R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20"><rect width="20" height="20" fill="#000"/></svg>)"));
    ASSERT_TRUE (iconsV5.getChildFile ("pin.svg").replaceWithText ("<svg <<"));

    {
        SvCustomIcons icons;
        EXPECT_NE (icons.getDrawable (-928), nullptr);
        EXPECT_EQ (icons.getDrawable (-938), nullptr) << "unparsable";
        EXPECT_EQ (icons.getDrawable (-876), nullptr) << "missing";
        EXPECT_EQ (icons.getDrawable (12345), nullptr) << "unknown code";
    }
    const auto warnings = svtest::linesContaining (env.readCoreLog(), "could not load icon");
    // There are 124 codes, from -999 to -876, and only tick loads, which leaves 123. Four lookups
    // cannot cause that many, so the whole set is loaded at once, and the unknown code adds no
    // warning.
    EXPECT_EQ (warnings.size(), 123);
    // effects (-876) was also asked for above, and that lookup must not warn a second time.
    EXPECT_EQ (svtest::linesContaining (warnings, "icons_v8/effects.svg").size(), 1);
}

TEST (SvCustomIconsTest, everyShippedIconLoadsAndDrawsAndAMissingSetWarnsForEachOfItsIcons)
{
    svtest::SharedTestEnvironment env;
    env.startLogging();
    const juce::File installed (SV_INSTALLED_SHARE);
    const svtest::ScopedEnvironmentVariable dataDirs ("XDG_DATA_DIRS", installed.getFullPathName());
    {
        SvCustomIcons icons;
        int loaded = 0;
        for (SvCustomIcons::Icon code = -999; code <= -876; ++code)
            loaded += icons.getDrawable (code) != nullptr ? 1 : 0;
        EXPECT_EQ (loaded, 124);

        juce::Image image (juce::Image::ARGB, 24, 24, true);
        juce::Graphics g (image);
        icons.getDrawable (-917)->drawWithin (g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
        EXPECT_GT (image.getPixelAt (12, 12).getAlpha(), 200) << "the play triangle";
        EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0);
    }
    // Both halves of the test write to the same log, so it must hold no icon warning yet or the 13
    // counted at the end would be wrong.
    EXPECT_TRUE (svtest::linesContaining (env.readCoreLog(), "could not load icon").isEmpty());

    // The same support files without the "icons_v8" folder.
    const auto share = env.getTemporaryFolder().getChildFile ("share");
    ASSERT_TRUE (installed.getChildFile ("Stemvault/assets/icons")
                     .copyDirectoryTo (share.getChildFile ("Stemvault/assets/icons")));
    ASSERT_TRUE (installed.getChildFile ("Stemvault/assets/icons_v5")
                     .copyDirectoryTo (share.getChildFile ("Stemvault/assets/icons_v5")));
    // Replaces the value set by dataDirs, so the next SvCustomIcons looks in the partial copy.
    const svtest::ScopedEnvironmentVariable partial ("XDG_DATA_DIRS", share.getFullPathName());
    {
        SvCustomIcons icons;
        EXPECT_NE (icons.getDrawable (-928), nullptr);
        EXPECT_NE (icons.getDrawable (-999), nullptr);
        // -888 to -876 are the 13 icons of icons_v8, the folder that the copy lacks.
        for (SvCustomIcons::Icon code = -888; code <= -876; ++code)
            EXPECT_EQ (icons.getDrawable (code), nullptr) << code;
    }
    const auto warnings = svtest::linesContaining (env.readCoreLog(), "could not load icon");
    EXPECT_EQ (warnings.size(), 13);
    EXPECT_EQ (svtest::linesContaining (warnings, "icons_v8/").size(), 13);
}
