#include "VectorEngineFactory.h"

VectorEngineFactory::VectorEngineFactory (juce::StringArray withheldNames) : withheld (std::move (withheldNames)) {}

std::unique_ptr<VectorEngine> VectorEngineFactory::create (int) const
{
    return nullptr;
}

juce::String VectorEngineFactory::getEngineName (int id)
{
    switch (id)
    {
    case soundSignatureEngine:
        return "zezevaru";
    case soundMatchEngine:
        return "sound-match";
    default:
        return {};
    }
}
