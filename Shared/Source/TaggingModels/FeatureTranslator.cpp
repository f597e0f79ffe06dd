/*
 * Turns a feature map into the flat list of floats a model takes as input. populate() asks the
 * model for its features once and stores the resulting ids and binned blocks; getModelFeatures()
 * then reads only that stored layout, so populate() has to run again after a change of model. Both
 * walk binned features first and plain ones second, which keeps the list in step with the expected
 * count.
 */
#include "FeatureTranslator.h"

#include "FeatureClassifier.h"

#include <stdexcept>

namespace
{
struct FeatureGroup
{
    const char* name;
    int first;
    int last;
};

// Both ends of a run are inclusive: "MFCCs", 107 to 119, expands to 13 ids.
const FeatureGroup groups[] = {
    {"Energy bands", 89, 94},          {"Energy bands stddev", 95, 100}, {"Energy bands periodicity", 101, 106},
    {"MFCCs", 107, 119},               {"MFCCs stddev", 120, 132},       {"MFCCs periodicity", 133, 145},
    {"MFCCs RMS delta", 146, 158},     {"Chroma", 159, 170},             {"Chroma stddev", 171, 182},
    {"Chroma periodicity", 183, 194},
};

float valueOf (const SvAnalysis::FeatureMap& features, SvAnalysis::FeatureType id)
{
    const auto found = features.find (id);
    if (found == features.end())
        throw std::runtime_error (("missing feature " + SvAnalysis::getNameOfFeature (id)).toStdString());
    return (float) (double) found->second;
}
} // namespace

// Only stores the pointer, which is not owned; the layout stays empty until populate() runs.
FeatureTranslator::FeatureTranslator (const FeatureClassifier* classifier) : model (classifier)
{
}

void FeatureTranslator::populate()
{
    featureIds.clear();
    binnedFeatures.clear();
    expectedInputs = 0;
    if (model == nullptr)
        return;

    binnedFeatures = model->getBinnedFeatures();
    for (const auto& name : model->getFeatureNames())
    {
        bool isGroup = false;
        for (const auto& group : groups)
            if (name.equalsIgnoreCase (group.name))
            {
                for (int id = group.first; id <= group.last; ++id)
                    featureIds.push_back (SvAnalysis::featureId (id));
                isGroup = true;
                break;
            }
        SvAnalysis::FeatureType id;
        if (! isGroup && SvAnalysis::stringToFeature (name, id))
            featureIds.push_back (id);
    }

    expectedInputs = (int) featureIds.size();
    // A feature with n splits has n + 1 bins, so 3 splits beside the 13 ids of "MFCCs" make 17
    // inputs.
    for (const auto& binned : binnedFeatures)
        expectedInputs += (int) binned.splits.size() + 1;
}

void FeatureTranslator::getModelFeatures (const SvAnalysis::FeatureMap& features, std::vector<float>& values) const
{
    values.clear();
    values.reserve ((size_t) expectedInputs);
    for (const auto& binned : binnedFeatures)
    {
        const auto start = values.size();
        values.resize (start + binned.splits.size() + 1, 0.0f);
        // With 3 splits and bin 2 the block reads 0, 0, 1, 0. The write is unchecked, so getBin()
        // must not exceed the number of splits.
        values[start + binned.getBin (valueOf (features, binned.feature))] = 1.0f;
    }
    for (auto id : featureIds)
        values.push_back (valueOf (features, id));
}
