/*
 * Derives a recipe's name, label and engines by switching on its kind, the one thing it stores.
 * fromName turns a name into a recipe, enginesNeeded says which engines must exist before a run,
 * and engineFor chooses among those once the bass share is known. In each switch standard breaks
 * out to the final return, so a value outside the enum would act as standard.
 */
#include "TonalStemsRecipe.h"

using Engine = VectorEngineFactory::Engine;

std::optional<TonalStemsRecipe> TonalStemsRecipe::fromName (const juce::String& name)
{
    // Comparing against getName keeps parsing and naming in step; a new kind is recognised only
    // once it is added to this list.
    for (auto kind : {Kind::standard, Kind::soundMatch, Kind::selective})
        if (name == TonalStemsRecipe{kind}.getName())
            return TonalStemsRecipe{kind};
    return std::nullopt;
}

juce::String TonalStemsRecipe::getName() const
{
    switch (kind)
    {
    case Kind::soundMatch:
        return "tstems-sound-match";
    case Kind::selective:
        return "tstems-selective";
    case Kind::standard:
        break;
    }
    return "tstems-standard";
}

juce::String TonalStemsRecipe::getLabel() const
{
    switch (kind)
    {
    case Kind::soundMatch:
        return "tStems->sound-match";
    case Kind::selective:
        return "tStems->Selective";
    case Kind::standard:
        break;
    }
    return "tStems->Standard";
}

std::vector<Engine> TonalStemsRecipe::enginesNeeded() const
{
    switch (kind)
    {
    case Kind::soundMatch:
        return {Engine::soundMatch};
    case Kind::selective:
        return {Engine::zezevaru, Engine::soundMatch};
    case Kind::standard:
        break;
    }
    return {Engine::zezevaru};
}

Engine TonalStemsRecipe::engineFor (double bassShareOfTonal) const
{
    switch (kind)
    {
    case Kind::soundMatch:
        return Engine::soundMatch;
    // The threshold itself counts as sound-match: a share of 0.8 picks it, 0.79 picks zezevaru.
    case Kind::selective:
        // A share that is not a number fails the comparison and stays with zezevaru.
        return bassShareOfTonal >= selectiveBassShare ? Engine::soundMatch : Engine::zezevaru;
    case Kind::standard:
        break;
    }
    return Engine::zezevaru;
}

juce::String TonalStemsRecipe::describeResult (Engine engineUsed) const
{
    if (kind != Kind::selective)
        return getLabel();
    return getLabel() + (engineUsed == Engine::soundMatch ? "->sound-match" : "->Standard");
}
