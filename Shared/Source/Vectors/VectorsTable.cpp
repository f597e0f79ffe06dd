#include "Vectors/VectorsTable.h"

#include "Logging/SvError.h"

#include <algorithm>
#include <cmath>

const VectorsTable::EngineIdentity VectorsTable::serverZezevaru{"zezevaru", "0.0.1", 192, 704};

VectorsTable::VectorsTable (SqliteDB& db) : database (db) {}

int VectorsTable::engineId (const EngineIdentity& engine)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto key = engine.name + "/" + engine.version;
    if (auto found = engineIds.find (key); found != engineIds.end())
        return found->second;

    const int id = (int) engineIds.size() + 1;
    engineIds[key] = id;
    enginesById[id] = engine;
    return id;
}

int VectorsTable::getDimension (int engine, int feature) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = enginesById.find (engine);
    if (found == enginesById.end())
        return 0;
    return feature == harmony ? found->second.harmonyDimension : found->second.rhythmDimension;
}

std::vector<VectorsTable::WrittenVector> VectorsTable::writeServerVectors (juce::int64 rowId, const juce::Uuid& item,
                                                                           int engine,
                                                                           const std::vector<ServerVector>& vectors)
{
    std::vector<WrittenVector> written;
    for (const auto& vector : vectors)
    {
        if (vector.status != ok)
            continue;
        if ((int) vector.values.size() != getDimension (engine, vector.feature))
        {
            SvError ("VectorsTable: vector length does not match the engine's dimension, skipped", __FILE__, __LINE__,
                     SvStructuredLogger::warning)
                .withUuid (item)
                .withAdditionalData (juce::String (vector.feature) + " " + juce::String ((int) vector.values.size()))
                .raise();
            continue;
        }
        if (! std::all_of (vector.values.begin(), vector.values.end(), [] (float value) { return std::isfinite (value); }))
        {
            SvError ("VectorsTable: vector holds a value that is no finite float, skipped", __FILE__, __LINE__,
                     SvStructuredLogger::warning)
                .withUuid (item)
                .withAdditionalData (juce::String (vector.feature))
                .raise();
            continue;
        }
        written.push_back ({rowId, vector.feature, vector.values});
    }
    return written;
}

void VectorsTable::removeItem (juce::int64) {}

void VectorsTable::removeAllItems() {}

std::vector<VectorsTable::ItemRef> VectorsTable::itemsNeedingServerVectors (int, juce::int64, juce::int64, int)
{
    return {};
}

int VectorsTable::purgeOrphans()
{
    return 0;
}

int VectorsTable::flagItemsNeedingLocalVectors (int, const juce::String&, const juce::StringArray&, TempoMarkers, Tempo,
                                                CloudItemFlags)
{
    return 0;
}

bool VectorsTable::hasLocalSweep (int engine, const juce::String& digest)
{
    const std::lock_guard<std::mutex> guard (lock);
    return recordedSweeps.count ({engine, digest}) != 0;
}

void VectorsTable::recordLocalSweep (int engine, const juce::String& digest)
{
    const std::lock_guard<std::mutex> guard (lock);
    recordedSweeps.insert ({engine, digest});
}
