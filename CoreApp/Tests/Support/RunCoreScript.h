#pragma once

#include "Network/CoreEndpoints.h"
#include "SvTestHelpers.h"

#include <juce_core/juce_core.h>

// scripts/run-core as the end-to-end tests start it: on free ports of the development cloud,
// with what is built, in the environment's private home.
namespace svtest
{
class SharedTestEnvironment;

/** The command line. No Secret Service is reachable, so the script brings its own bus and
    keyring; the developer's real keyring is never touched. Each of extraEnvironment
    ("NAME=value") is set for the script and what it starts. */
juce::StringArray runCoreCommand (SharedTestEnvironment& environment, const juce::StringArray& extraEnvironment = {});

/** The endpoints the core started by the script writes, once written; invalid when they are
    not there within the time. */
CoreEndpoints waitForEndpoints (SharedTestEnvironment& environment, int timeoutMs);

/** Folders "Kit00", "Kit01", ... below the root, each of files "loop_0000.wav", ... holding
    one byte of text; false when one cannot be written. */
bool writePlaceholderKits (const juce::File& root, int folders, int filesPerFolder);

/** The first column of the query's first row in the core's database file, as a number; -1
    when the file is not there yet. */
int countIn (const juce::File& database, const std::string& sql);
} // namespace svtest
