#pragma once

#include "SvTestHelpers.h"

#include <gtest/gtest.h>

namespace svtest
{
/** The four configuration files in a folder of their own, as the stand-in signature libraries
    of Support/FaultSignatureLibrary.cpp read them. */
struct SignatureConfigFolder
{
    TemporaryFolder temp;
    SignatureConfigFolder()
    {
        for (const auto* name : {"xpx.temporal.harmony.buffer.cfg.dat", "zaziz.temporal.harmony.cfg.dat"})
            EXPECT_TRUE (temp.getChildFile (name).replaceWithText ("harmony"));
        for (const auto* name : {"xpx.rhythm.buffer.cfg.dat", "zaziz.rhythm.distance.cfg.dat"})
            EXPECT_TRUE (temp.getChildFile (name).replaceWithText ("rhythm"));
    }
    juce::File operator/ (const char* name) const { return temp.getChildFile (name); }
    const juce::File& folder() const { return temp.getFolder(); }
};
} // namespace svtest
