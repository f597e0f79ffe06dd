/*
 * Combines the DISPLAY variable with an atomic flag that, once set, is not cleared again here.
 */
#include "SvDisplayPresence.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace Sv
{
namespace
{
std::atomic<bool> displayGone{false};
}

bool canShowWindows()
{
    return ! displayGone.load() && juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

void noteDisplayGone()
{
    displayGone = true;
}
} // namespace Sv
