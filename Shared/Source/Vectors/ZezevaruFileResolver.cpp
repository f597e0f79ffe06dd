/*
 * Checks that a reference file still exists and, when it does not, logs a warning and gives the
 * result its user-facing sentence, leaving its other fields untouched.
 */
#include "Vectors/ZezevaruFileResolver.h"

#include "Logging/SvError.h"

bool ZezevaruFileResolver::checkFileExists (const juce::File& file, Result& result)
{
    // A directory at this path also counts as missing.
    if (file.existsAsFile())
        return true;
    SvError ("Listen reference resolve: file missing", "Shared/Source/ZezevaruFileResolver", __LINE__,
             SvStructuredLogger::warning)
        .withFilename (file.getFullPathName())
        .raise();
    result.message = "The reference audio is no longer available. Choose or record a new reference to match against.";
    return false;
}
