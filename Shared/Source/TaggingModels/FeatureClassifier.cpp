/*
 * Provides the length check that a model runs on its input values, throwing when the count does
 * not fit.
 */
#include "FeatureClassifier.h"

#include <stdexcept>

void FeatureClassifier::checkNumValues (size_t numValues, int numInputs)
{
    // A negative count is refused first, as the cast would turn it into a huge size.
    if (numInputs < 0 || numValues != (size_t) numInputs)
        throw std::runtime_error ("Feature size (" + std::to_string (numValues) + ") does not match input size (" +
                                  std::to_string (numInputs) + ")");
}
