/*
 * Pins the exact text that CoreStatus::encode gives: attribute order, flags as 0 or 1, the nested
 * feature list and the escaping. Whole strings are compared, so even a change of attribute order
 * that an XML parser would ignore fails here.
 */
#include "notification_bus/Payloads/CoreStatus.h"

#include <gtest/gtest.h>

using NotificationBus::Payload::CoreStatus;

class CoreStatusTest : public ::testing::Test
{
};

TEST_F (CoreStatusTest, encodesOneLineWithTheFeaturesInOrder)
{
    // With no features the list element is still written, self-closed, and diskFull is left out
    // when its value isn't given.
    EXPECT_EQ ((CoreStatus{0, false, {}, {}, 0, 3}.encode()),
               "<CoreStatus authState=\"0\" startupSettled=\"0\" account=\"\" server=\"0\" localApi=\"3\">"
               "<OptionalFeatures/></CoreStatus>");

    // The reason and the account hold characters that XML must escape, and the ids are not in
    // alphabetical order, which shows that the list isn't sorted. The e with diaeresis is U+00EB,
    // hence the numeric reference 235.
    const CoreStatus status{2,
                            true,
                            {{"tonal-stems", false, "needs <AVX2> & more"}, {"sound-match", true, {}}},
                            juce::String (juce::CharPointer_UTF8 ("Zo\xc3\xab \"z\"")),
                            1,
                            2};
    EXPECT_EQ (status.encode(),
               "<CoreStatus authState=\"2\" startupSettled=\"1\" account=\"Zo&#235; &quot;z&quot;\" server=\"1\" "
               "localApi=\"2\"><OptionalFeatures><Feature id=\"tonal-stems\" available=\"0\" "
               "reason=\"needs &lt;AVX2&gt; &amp; more\"/><Feature id=\"sound-match\" available=\"1\" "
               "reason=\"\"/></OptionalFeatures></CoreStatus>")
        << "the framework's XML writer escapes non-ASCII characters as numeric references";
    EXPECT_FALSE (status.encode().containsAnyOf ("\r\n"));

    // A full disk adds its attribute, only then.
    EXPECT_EQ ((CoreStatus{1, true, {}, "a", 3, 1, true}.encode()),
               "<CoreStatus authState=\"1\" startupSettled=\"1\" account=\"a\" server=\"3\" localApi=\"1\" "
               "diskFull=\"1\"><OptionalFeatures/></CoreStatus>");
}
