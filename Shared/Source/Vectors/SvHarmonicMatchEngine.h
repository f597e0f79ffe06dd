#pragma once

#include <juce_core/juce_core.h>

namespace Sv
{
/** The engine behind a harmonic sound match, as the server numbers it. */
enum class HarmonicMatchEngine : int
{
    standard = 0,
    soundMatch = 1,
    tstemsStandard = 2,
    tstemsSoundMatch = 3,
    tstemsSelective = 4
};

/** The position 0-5 chosen by the setting "harmonic_match_engine": "1" to "5" (text or
    number) give 1 to 5, anything else 0. */
int harmonicMatchSettingFromOption (const juce::var& option);
} // namespace Sv

/** How a similar-sound search picks its engine. */
namespace SvHarmonicMatchEngine
{
/** "sound-match" 1, "tstems-standard" 2, "tstems-sound-match" 3, "tstems-selective" 4, any
    other name 0. */
Sv::HarmonicMatchEngine fromName (const juce::String& name);

/** The name the vectors routes accept: the names above for 1 to 4, "zezevaru" for 0 and any
    other value. */
juce::String toName (Sv::HarmonicMatchEngine engine);
/** The engine of a setting position 0-5: 3, 1, 0, 2, 0, 4; 0 outside. */
Sv::HarmonicMatchEngine fromSettingPosition (int position);
/** The named engine when the name is not empty, otherwise the setting's. */
Sv::HarmonicMatchEngine forSpec (const juce::String& engineName);
} // namespace SvHarmonicMatchEngine
