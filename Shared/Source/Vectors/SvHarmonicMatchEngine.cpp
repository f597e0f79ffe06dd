/*
 * Turns an engine name or the harmonic match setting into an engine number, and a number back into
 * a name. A given name wins; only an empty one falls through to the option, whose text becomes a
 * position and then an engine.
 */
#include "SvHarmonicMatchEngine.h"

#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

namespace Sv
{
int harmonicMatchSettingFromOption (const juce::var& option)
{
    const auto text = option.toString().trim();
    const auto position = text.getIntValue();
    // Comparing with the number printed again rejects text that getIntValue would half accept:
    // "3x" and "03" both read as 3 but give 0.
    return text == juce::String (position) && position >= 1 && position <= 5 ? position : 0;
}
} // namespace Sv

namespace SvHarmonicMatchEngine
{
namespace
{
// The names of engines 1 to 4, by number.
const char* const names[] = {"sound-match", "tstems-standard", "tstems-sound-match", "tstems-selective"};
} // namespace

Sv::HarmonicMatchEngine fromName (const juce::String& name)
{
    for (int i = 0; i < 4; ++i)
        if (name == names[i])
            return (Sv::HarmonicMatchEngine) (i + 1);
    return Sv::HarmonicMatchEngine::standard;
}

juce::String toName (Sv::HarmonicMatchEngine engine)
{
    const auto index = (int) engine - 1;
    return index >= 0 && index < 4 ? names[index] : "zezevaru";
}

Sv::HarmonicMatchEngine fromSettingPosition (int position)
{
    // Position 0, which an absent or unusable option yields, means engine 3 and not standard.
    static constexpr int engines[] = {3, 1, 0, 2, 0, 4};
    return position >= 0 && position < 6 ? (Sv::HarmonicMatchEngine) engines[position]
                                         : Sv::HarmonicMatchEngine::standard;
}

Sv::HarmonicMatchEngine forSpec (const juce::String& engineName)
{
    if (engineName.isNotEmpty())
        return fromName (engineName);
    const auto* options = Sv::getAppOptionsIfExists();
    return fromSettingPosition (
        options != nullptr ? Sv::harmonicMatchSettingFromOption ((*options)[Sv::optionHarmonicMatchEngine]) : 0);
}
} // namespace SvHarmonicMatchEngine
