#pragma once

#include "VectorEngine.h"

#include <juce_core/juce_core.h>

#include <memory>

/** Makes the similarity-vector engines that this build has and that the command line did
    not withhold. Until the engines land no engine is available, which the optional features
    report. Owned by the service container; any thread. */
class VectorEngineFactory
{
public:
    static constexpr int soundSignatureEngine = 0;
    static constexpr int soundMatchEngine = 1;

    explicit VectorEngineFactory (juce::StringArray withheldNames);

    /** A new engine, or null when the engine is withheld or not in this build. */
    std::unique_ptr<VectorEngine> create (int id) const;

    /** "zezevaru" for 0, "sound-match" for 1, empty otherwise. */
    static juce::String getEngineName (int id);

    bool isWithheld (int id) const { return withheld.contains (getEngineName (id)); }

    /** Whether the outside sound-signature engine can be used here. No build has it yet. */
    bool isSoundSignatureEngineUsable() const { return false; }
    /** Its version text, "<library version>/<configuration version>"; empty while it is not
        usable. The user-content worker uses it as the digest of its vector sweep. */
    juce::String getSoundSignatureEngineVersion() const { return {}; }

private:
    const juce::StringArray withheld;
};
