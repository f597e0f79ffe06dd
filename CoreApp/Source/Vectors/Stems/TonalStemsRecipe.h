#pragma once

#include "Vectors/VectorEngineFactory.h"

#include <optional>
#include <vector>

/** How a tonal-stems analysis picks its engine for the drum-free part of a sound:

    | kind       | name                 | engine used                                         |
    | standard   | "tstems-standard"    | zezevaru                                            |
    | soundMatch | "tstems-sound-match" | sound-match                                         |
    | selective  | "tstems-selective"   | sound-match when bass is at least 0.8 of the tonal  |
    |            |                      | energy, else zezevaru (also for a share that is NaN) |

    A plain value. */
struct TonalStemsRecipe
{
    enum class Kind
    {
        standard = 0,
        soundMatch = 1,
        selective = 2
    };

    /** The bass share of the tonal part from which the selective recipe uses sound-match. */
    static constexpr double selectiveBassShare = 0.8;

    Kind kind = Kind::standard;

    /** Exactly one of the three names; anything else is none. */
    static std::optional<TonalStemsRecipe> fromName (const juce::String& name);

    juce::String getName() const;
    /** "tStems->Standard", "tStems->sound-match", "tStems->Selective". */
    juce::String getLabel() const;
    std::vector<VectorEngineFactory::Engine> enginesNeeded() const;
    VectorEngineFactory::Engine engineFor (double bassShareOfTonal) const;
    /** The label; for selective followed by "->sound-match" or "->Standard". */
    juce::String describeResult (VectorEngineFactory::Engine engineUsed) const;
};
