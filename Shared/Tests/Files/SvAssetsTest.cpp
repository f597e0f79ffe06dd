/*
 * Builds a data folder in a temporary place, points XDG_DATA_DIRS at it and checks how assets are
 * located and loaded from there. Valid SVG and PNG files give a drawable; missing, malformed or
 * wrongly typed ones give null.
 */
#include "Files/SvAssets.h"

#include "Files/SvFileLocations.h"
#include "SharedTestEnvironment.h"

#include <gtest/gtest.h>

TEST (SvAssetsTest, assetsComeFromTheSupportFolderAndBadOnesGiveNull)
{
    svtest::SharedTestEnvironment env;
    const auto share = env.getTemporaryFolder().getChildFile ("share");
    // The first entry does not exist, so the search has to move on to the second. The variable
    // must be set before the first location is asked for.
    svtest::ScopedEnvironmentVariable dataDirs ("XDG_DATA_DIRS", "/nonexistent:" + share.getFullPathName());
    const auto icons = share.getChildFile ("Stemvault/assets/icons");
    ASSERT_TRUE (icons.createDirectory().wasOk());

    EXPECT_EQ (Sv::getSupportFilesLocation(), share.getChildFile ("Stemvault"));
    // This file is not created: getAsset gives the path without requiring the file to exist.
    EXPECT_EQ (Sv::getAsset ("certificates", "cacert.pem"),
               share.getChildFile ("Stemvault/assets/certificates/cacert.pem"));

    icons.getChildFile ("ok.svg").replaceWithText (
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>)");
    icons.getChildFile ("broken.svg").replaceWithText ("<svg <<");
    icons.getChildFile ("notsvg.svg").replaceWithText ("<html/>");
    icons.getChildFile ("fake.png").replaceWithText ("not an image");
    {
        // The block closes the stream, so the PNG is fully written before it is loaded below.
        juce::Image image (juce::Image::ARGB, 4, 4, true);
        juce::FileOutputStream out (icons.getChildFile ("dot.png"));
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }

    EXPECT_NE (Sv::getDrawableSvgAsset ("icons", "ok.svg"), nullptr);
    for (const auto* name : {"broken.svg", "notsvg.svg", "missing.svg"})
        EXPECT_EQ (Sv::getDrawableSvgAsset ("icons", name), nullptr) << name;
    EXPECT_NE (Sv::getDrawableAsset ("icons", "dot.png"), nullptr);
    EXPECT_EQ (Sv::getDrawableAsset ("icons", "fake.png"), nullptr);
    EXPECT_EQ (Sv::getDrawableAsset ("icons", "missing.png"), nullptr);
}
