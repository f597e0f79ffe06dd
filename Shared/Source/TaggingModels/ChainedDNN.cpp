/*
 * Loads a folder tree of networks and runs them in two stages. The constructor files each network
 * under its folder's name; process then runs the root and uses its labels as keys to pick the
 * sub-networks, so a folder name must equal a root label exactly to be reached.
 */
#include "ChainedDNN.h"

ChainedDNN::ChainedDNN (juce::StringRef root, juce::StringRef pattern)
{
    auto folder = juce::File (juce::String (root));
    if (folder.existsAsFile())
        folder = folder.getParentDirectory();
    for (const auto& file :
         folder.findChildFiles (juce::File::findFiles, true, juce::String (pattern), juce::File::FollowSymlinks::yes))
    {
        const auto parent = file.getParentDirectory();
        // Only the nearest folder's name counts, so a/Kick and b/Kick share the key "Kick".
        const auto key = parent.getFullPathName() == folder.getFullPathName() ? juce::String (rootKey)
                                                                               : parent.getFileName();
        // Checked before building, so a duplicate file is never loaded and can't throw.
        if (models.find (key) == models.end())
            models.emplace (key, std::make_unique<DNN> (file));
    }
}

ChainedDNN::~ChainedDNN() = default;

DNN* ChainedDNN::getRoot() const
{
    const auto found = models.find (rootKey);
    return found == models.end() ? nullptr : found->second.get();
}

int ChainedDNN::getNumInputs() const
{
    const auto* root = getRoot();
    return root != nullptr ? root->getNumInputs() : 0;
}

int ChainedDNN::getNumOutputs() const
{
    int total = 0;
    // Counts sub-networks that no root label selects too, so the total can exceed the number of
    // labels.
    for (const auto& [key, model] : models)
        if (key != rootKey)
            total += model->getNumOutputs();
    return total;
}

juce::StringArray ChainedDNN::getFeatureNames() const
{
    const auto* root = getRoot();
    return root != nullptr ? root->getFeatureNames() : juce::StringArray();
}

juce::StringArray ChainedDNN::getLabels() const
{
    juce::StringArray labels;
    if (const auto* root = getRoot())
        for (const auto& label : root->getLabels())
        {
            const auto found = models.find (label);
            if (found != models.end())
                labels.addArray (found->second->getLabels());
        }
    labels.sort (true);
    return labels;
}

std::vector<LabelledConfidence> ChainedDNN::process (std::vector<float>& features, bool sort)
{
    return process (features, sort, true);
}

std::vector<LabelledConfidence> ChainedDNN::process (std::vector<float>& features, bool sort, bool chain)
{
    auto* root = getRoot();
    if (root == nullptr)
        return {};
    if (features.size() != (size_t) getNumInputs())
        throw "Feature size does not match input size";

    // Sorted even when the caller wants no sorting, which groups the unsorted chained results by
    // falling root confidence.
    auto rootResults = root->process (features, true);
    if (! chain)
        return rootResults;

    std::vector<LabelledConfidence> results;
    for (const auto& [label, confidence] : rootResults)
    {
        const auto found = models.find (label);
        if (found == models.end() || found->first == rootKey)
            continue;
        // Left unsorted because scaling changes the ranking across sub-networks: a root 0.5 with a
        // sub 0.8 gives 0.4, below 0.9 with 0.6, which gives 0.54.
        for (const auto& sub : found->second->process (features, false))
            results.push_back ({sub.label, confidence * sub.confidence});
    }
    if (sort)
        sortByConfidence (results);
    return results;
}
