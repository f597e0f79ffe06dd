/*
 * Checks that a font's style name picks one of six embedded faces. The match is exact and
 * case-sensitive, the unlisted styles tried here fall back to the regular face, and a different
 * family name still gets the same face. Separate holders share one set of faces.
 */
#include "Ui/BeVietnamProFont.h"

#include <gtest/gtest.h>

TEST (BeVietnamProFontTest, picksTheEmbeddedFaceByExactStyleName)
{
    const juce::SharedResourcePointer<BeVietnamProFont> fonts;
    const auto faceFor = [&] (const char* style)
    { return fonts->getTypefaceFor (juce::Font ("StemvaultVietnam", style, 14.0f)); };

    const auto regular = faceFor ("Regular");
    ASSERT_NE (regular, nullptr);
    EXPECT_EQ (regular->getName(), "Inter");
    // Distinct pointers are counted, so two styles served by one face would give fewer than six.
    juce::Array<juce::Typeface*> faces;
    for (const auto* style : {"Regular", "Medium", "Semibold", "Bold", "Italic", "Bold Italic"})
    {
        ASSERT_NE (faceFor (style), nullptr) << style;
        faces.addIfNotAlreadyThere (faceFor (style).get());
    }
    EXPECT_EQ (faces.size(), 6);
    EXPECT_EQ (faceFor ("Bold")->getStyle(), "Bold");
    EXPECT_EQ (faceFor ("Bold Italic")->getStyle(), "Bold Italic");

    for (const auto* other : {"SemiBold", "bold", "Light", ""})
        EXPECT_EQ (faceFor (other), regular) << other;

    // Another holder shares the same faces.
    const juce::SharedResourcePointer<BeVietnamProFont> second;
    EXPECT_EQ (second->getTypefaceFor (juce::Font ("x", "Medium", 10.0f)), faceFor ("Medium"));
}
