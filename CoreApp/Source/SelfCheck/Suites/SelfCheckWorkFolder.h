#pragma once

#include "Vectors/AudioFileLoader.h"

#include <juce_core/juce_core.h>

/** The private folders of the self-check suites in the system's temporary folder, and the
    decoding of the files the suites write there. Stateless; any thread. */
namespace SelfCheckWorkFolder
{
/** A new folder named prefix + the first 8 characters of a random uuid's text; a failure to
    create it shows later as the failures of the files the suite writes there. */
juce::File create (const juce::String& prefix);

/** Deletes the folder with everything in it, when it is set, and resets the value. */
void remove (juce::File& folder);

/** AudioFileLoader::load, with an allocation that fails turned into the loader's own
    "read failed for <path>" instead of an exception. */
AudioFileLoader::Loaded load (const juce::File& file);
} // namespace SelfCheckWorkFolder
