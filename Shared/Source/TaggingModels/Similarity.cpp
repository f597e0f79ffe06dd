/*
 * Rates a file by its distance from a reference file's values. The reference and each file to be
 * rated take the same path through toModelSpace(), scaler first and projection second, so their
 * coordinates can be compared. setReference() stores the converted reference, and process()
 * converts only the new values.
 */
#include "Similarity.h"

#include "ModelDescription.h"

#include <cmath>

Similarity::Similarity (const juce::File& description, const juce::String& modelName) : name (modelName)
{
    readMetaFile (description);
}

void Similarity::readMetaFile (const juce::File& file)
{
    const auto description = ModelDescription::read (file);
    // The input count is read first because the scaler and the projection are both checked against
    // it.
    numInputs = ModelDescription::readInt (description, "numInputs");
    scaler = ModelDescription::readScaler (description, numInputs);

    const auto& projection = description["pca"];
    if (projection.isObject())
    {
        std::vector<std::vector<float>> rows;
        if (const auto* vectors = projection["eigenvectors"].getArray())
            for (int i = 0; i < std::min (vectors->size(), (int) maxProjectionRows); ++i)
                rows.push_back (ModelDescription::readFloats (vectors->getReference (i)));
        pca.initialise (ModelDescription::readFloats (projection["means"]), std::move (rows));
        // A projection emptied by initialise() is let through here and then changes nothing.
        if (! pca.isEmpty() && pca.getNumInputs() != (size_t) std::max (numInputs, 0))
            ModelDescription::failMalformed();
    }

    featureNames = ModelDescription::readTexts (description["features"]);
    // The names are sorted ignoring case, so the input order is this one and not that of the
    // description.
    featureNames.sort (true);
    if (featureNames.isEmpty())
        ModelDescription::failMalformed();
}

std::vector<float> Similarity::toModelSpace (const std::vector<float>& values) const
{
    return pca.project (scaler.transform (values));
}

void Similarity::setReference (const std::vector<float>& values)
{
    if (values.size() == (size_t) numInputs)
        reference = toModelSpace (values);
}

std::vector<LabelledConfidence> Similarity::process (std::vector<float>& features, bool)
{
    // A missing reference is answered before the length check, so it gives no result rather than
    // an exception.
    if (numInputs < 1 || reference.empty())
        return {};
    checkNumValues (features.size(), numInputs);
    const auto y = toModelSpace (features);
    float squaredDistance = 0.0f;
    for (size_t i = 0; i < y.size(); ++i)
    {
        const auto difference = y[i] - reference[i];
        squaredDistance += difference * difference;
    }
    // Distance 0 gives confidence 1; differences of 3 and 4 give distance 5 and 1.2^-5, about
    // 0.40.
    return {{getLabels()[0], std::pow (1.2f, -std::sqrt (squaredDistance))}};
}
