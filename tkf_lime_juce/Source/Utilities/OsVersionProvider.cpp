/*
 * Answers each version query with an empty string, asking the system nothing.
 */
#include "Utilities/OsVersionProvider.h"

namespace tkf
{
juce::String OsVersionProvider::getOSXVersion()
{
    return {};
}
} // namespace tkf
