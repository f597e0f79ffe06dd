/*
 * Hands callers the SV_BUILD_ID_VALUE macro as a juce::String.
 */
#include "SvBuildId.h"

#include "SvBuildIdValue.h"

namespace Sv
{
juce::String getBuildId()
{
    return SV_BUILD_ID_VALUE;
}
} // namespace Sv
