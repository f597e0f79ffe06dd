#pragma once

#include "Network/CoreEndpoints.h"

#include <juce_core/juce_core.h>

namespace svtest
{
class SharedTestEnvironment;

/** scripts/run-core on free ports with what is built, in the environment's private home. No
    Secret Service is reachable, so the script brings its own bus and keyring; the developer's
    real keyring is never touched. The same environment gives the same home on every run. */
juce::StringArray runCoreCommand (SharedTestEnvironment& environment);

/** The endpoints the core started by the script writes, once written; invalid when they are
    not there within the time. */
CoreEndpoints waitForEndpoints (SharedTestEnvironment& environment, int timeoutMs);
} // namespace svtest
