/*
 * Checks that the build id is exactly twelve lower-case hexadecimal digits.
 */
#include "SvBuildId.h"

#include <gtest/gtest.h>

TEST (SvBuildIdTest, isTwelveLowerCaseHexDigits)
{
    const auto id = Sv::getBuildId();
    EXPECT_EQ (id.length(), 12);
    EXPECT_TRUE (id.containsOnly ("0123456789abcdef")) << id;
}
