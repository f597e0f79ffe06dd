#include "Vectors/VectorsTable.h"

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

std::vector<VectorsTable::WrittenVector> VectorsTable::writeServerVectors (juce::int64 rowId, const juce::Uuid& item,
                                                                           int engine,
                                                                           const std::vector<ServerVector>& vectors)
{
    const std::lock_guard<std::mutex> guard (lock);
    calls.push_back ({"writeServerVectors", rowId, item, engine, vectors.size()});

    std::vector<WrittenVector> written;
    const auto found = enginesById.find (engine);
    if (found == enginesById.end())
        return written;

    for (const auto& vector : vectors)
    {
        const int dimension =
            vector.feature == harmony ? found->second.harmonyDimension : found->second.rhythmDimension;
        if (vector.status == ok && (int) vector.values.size() == dimension)
            written.push_back ({rowId, vector.feature, vector.values});
    }
    return written;
}

void VectorsTable::removeItem (juce::int64 rowId)
{
    const std::lock_guard<std::mutex> guard (lock);
    calls.push_back ({"removeItem", rowId, {}, 0, 0});
}

void VectorsTable::removeAllItems()
{
    const std::lock_guard<std::mutex> guard (lock);
    calls.push_back ({"removeAllItems", 0, {}, 0, 0});
}

std::vector<VectorsTable::Call> VectorsTable::getRecordedCalls() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return calls;
}
