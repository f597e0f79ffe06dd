/*
 * Reads one binned feature from a model's description and later maps a value to its bin. The
 * constructor checks the definition from the outside in, so each element is read only after its
 * presence is known, and the first failure throws.
 */
#include "BinnedFeature.h"

#include <stdexcept>

namespace
{
[[noreturn]] void fail (const juce::String& message)
{
    throw std::runtime_error (message.toStdString());
}

bool isNumber (const juce::var& value)
{
    // Booleans and numbers written as text are refused, although var would convert both.
    return value.isInt() || value.isInt64() || value.isDouble();
}
} // namespace

BinnedFeature::BinnedFeature (const juce::var& definition)
{
    const auto* parts = definition.getArray();
    if (parts == nullptr)
        fail ("binned feature definition is not an array");
    if (parts->size() != 2)
        fail ("binned feature definition expected two elements, has " + juce::String (parts->size()));
    if (! parts->getReference (0).isString())
        fail ("binned feature definition missing feature name");
    const auto* values = parts->getReference (1).getArray();
    if (values == nullptr)
        fail ("binned feature definition expected value split array");
    const auto name = parts->getReference (0).toString();
    if (! SvAnalysis::stringToFeature (name, feature))
        fail ("unknown feature name " + name);
    for (const auto& value : *values)
    {
        if (! isNumber (value))
            fail ("binned feature split array contains a non-numerical value");
        splits.push_back ((float) (double) value);
    }
}

size_t BinnedFeature::getBin (float value) const
{
    // With splits 0.5, 2, 8, a value of 0.5 lands in bin 1 and 9 in bin 3. NaN fails each
    // comparison and also gets the last bin.
    for (size_t i = 0; i < splits.size(); ++i)
        if (value < splits[i])
            return i;
    return splits.size();
}

int BinnedFeatureSort::compareElements (const BinnedFeature& a, const BinnedFeature& b)
{
    return SvAnalysis::getNameOfFeature (a.feature).compare (SvAnalysis::getNameOfFeature (b.feature));
}
