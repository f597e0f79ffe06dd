#include "Vectors/VectorClusterIndex.h"

VectorClusterIndex::VectorClusterIndex (VectorsTable& vectorStore, SqliteDB& db) : vectors (vectorStore), database (db)
{
}

int VectorClusterIndex::assign (int, const std::vector<VectorsTable::WrittenVector>& written)
{
    vectorsOffered += (int) written.size();
    return 0;
}

void VectorClusterIndex::rebuildDirtyClusters()
{
    ++rebuilds;
}
