#pragma once

#include <juce_core/juce_core.h>

/** One label of a tagging model with the model's confidence in it: the result type of every
    FeatureClassifier. A value type. */
struct LabelledConfidence
{
    juce::String label;
    float confidence = 0.0f;

    /** "KICK (085%)": the confidence in percent, rounded half to even, at least three digits. */
    juce::String toString() const;
};

/** True when a's confidence is strictly greater than b's; sorted results run highest first.
    Results of equal confidence keep no defined order. */
bool cmpLabelledConfidence (const LabelledConfidence& a, const LabelledConfidence& b);

/** Sorts results highest confidence first with cmpLabelledConfidence. */
void sortByConfidence (std::vector<LabelledConfidence>& results);
