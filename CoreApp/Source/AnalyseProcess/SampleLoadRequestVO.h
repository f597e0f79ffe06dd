#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

/** Body of a "requestFile" message: the file the core wants decoded and when it asked. */
struct SampleLoadRequestVO
{
    juce::File sampleFile;
    juce::int64 requestTime = juce::Time::currentTimeMillis(); ///< ms since 1970

    /** {"requestTime": integer, "sampleFile": full path}. */
    nlohmann::json toJson() const;
    /** Reads both keys; a missing or mistyped one raises the JSON library's type error. */
    static SampleLoadRequestVO fromJson (const nlohmann::json& json);
};
