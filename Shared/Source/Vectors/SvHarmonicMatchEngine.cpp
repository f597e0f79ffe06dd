#include "SvHarmonicMatchEngine.h"

#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

namespace Sv
{
int harmonicMatchSettingFromOption (const juce::var& option)
{
    const auto text = option.toString().trim();
    const auto position = text.getIntValue();
    return text == juce::String (position) && position >= 1 && position <= 5 ? position : 0;
}
} // namespace Sv

namespace SvHarmonicMatchEngine
{
Sv::HarmonicMatchEngine fromName (const juce::String& name)
{
    using E = Sv::HarmonicMatchEngine;
    if (name == "sound-match")
        return E::soundMatch;
    if (name == "tstems-standard")
        return E::tstemsStandard;
    if (name == "tstems-sound-match")
        return E::tstemsSoundMatch;
    if (name == "tstems-selective")
        return E::tstemsSelective;
    return E::standard;
}

Sv::HarmonicMatchEngine fromSettingPosition (int position)
{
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
