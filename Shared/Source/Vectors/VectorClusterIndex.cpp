#include "Vectors/VectorClusterIndex.h"

juce::String VectorClusterIndex::Progress::describe() const
{
    juce::StringArray parts;
    if (rowsToppedUp > 0)
        parts.add ("topped up " + juce::String (rowsToppedUp) + " rows");
    if (rowsAssignedToBuildingSet > 0)
        parts.add ("assigned " + juce::String (rowsAssignedToBuildingSet) + " rows to the set being built");
    if (activeSetSwitched)
        parts.add ("switched the active set");
    return parts.joinIntoString ("; ");
}

VectorClusterIndex::VectorClusterIndex (VectorsTable& vectorStore, SqliteDB& db) : vectors (vectorStore), database (db)
{
}

int VectorClusterIndex::assign (int, const std::vector<VectorsTable::WrittenVector>&)
{
    return 0;
}

void VectorClusterIndex::rebuildDirtyClusters() {}

VectorClusterIndex::Progress VectorClusterIndex::maintain (int, Budget, const std::function<bool()>&)
{
    return {};
}
