#include "LabelledConfidence.h"

#include <algorithm>
#include <cmath>

juce::String LabelledConfidence::toString() const
{
    // A float times 100 is exact in double, so halves stay halves and nearbyint's default
    // rounding mode takes them to the even neighbour.
    const auto percent = (long long) std::nearbyint ((double) confidence * 100.0);
    return label + " (" + juce::String (percent).paddedLeft ('0', 3) + "%)";
}

bool cmpLabelledConfidence (const LabelledConfidence& a, const LabelledConfidence& b)
{
    return a.confidence > b.confidence;
}

void sortByConfidence (std::vector<LabelledConfidence>& results)
{
    std::sort (results.begin(), results.end(), cmpLabelledConfidence);
}
