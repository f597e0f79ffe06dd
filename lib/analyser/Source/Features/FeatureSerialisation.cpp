/*
 * Stores a feature map in two forms and reads each back: a JSON file next to the audio file and a
 * fixed-size binary record in memory. Both JSON directions rely on the groups table, which joins
 * runs of consecutive ids into named arrays. The list from buildBinaryIds fixes the place of each
 * value in the record, for writing and reading alike. The JSON reader replaces the contents of the
 * map it is given, while the binary reader adds to them.
 */
#include "FeatureSerialisation.h"

#include <cstring>
#include <stdexcept>

namespace SvAnalysis
{
namespace
{
// A run of size consecutive ids from first on. Together the runs fill ids 89 to 194 without gap or
// overlap, which the writer and the reader's stepping depend on.
struct Group
{
    int first, size;
    const char* name;
};

// In the order the JSON file lists them.
const Group groups[] = {{107, 13, "MFCCs"},
                        {120, 13, "MFCCs stddev"},
                        {133, 13, "MFCCs periodicity"},
                        {146, 13, "MFCCs RMS delta"},
                        {89, 6, "Energy bands"},
                        {95, 6, "Energy bands stddev"},
                        {101, 6, "Energy bands periodicity"},
                        {159, 12, "Chroma array"},
                        {171, 12, "Chroma array stddev"},
                        {183, 12, "Chroma array periodicity"}};

const Group* findGroup (int id)
{
    for (const auto& group : groups)
        if (id >= group.first && id < group.first + group.size)
            return &group;
    return nullptr;
}

// Has to change whenever the id list does: a record of equal size but another order would be read
// into the wrong features.
constexpr juce::int32 binaryVersion = 1;

// The order is the record's layout: id 5 sits at byte 8, id 21 at byte 72 and id 23 at byte 76.
// Ids 120 to 132, among others, are left out and do not survive a round trip.
std::vector<int> buildBinaryIds()
{
    std::vector<int> ids;
    auto addRange = [&ids] (int from, int to)
    {
        for (int id = from; id <= to; ++id)
            ids.push_back (id);
    };
    addRange (5, 21);
    ids.push_back (23);
    ids.push_back (24);
    ids.push_back (26);
    addRange (29, 33);
    ids.push_back (62);
    ids.push_back (65);
    addRange (68, 119);
    addRange (133, 222);
    return ids;
}
} // namespace

const std::vector<int>& getBinaryFeatureIds()
{
    static const auto ids = buildBinaryIds();
    return ids;
}

// A 4-byte float for each of the 169 ids and an 8-byte header make 684 bytes.
size_t getBinaryRecordSize()
{
    return getBinaryFeatureIds().size() * 4 + 8;
}

juce::String getNameOfFeatureArray (FeatureType id)
{
    if (auto* group = findGroup (static_cast<int> (id)))
        return group->name;
    return getNameOfFeature (id);
}

void writeFeaturesToJSON (const juce::File& audioFile, const FeatureMap& features)
{
    auto* object = new juce::DynamicObject();
    const juce::var root (object);
    // Ids 89 to 194 are left to the group arrays below. A single value is still wrapped in an
    // array of one, the form the reader expects.
    for (const auto& [id, value] : features)
        if (static_cast<int> (id) < 89 || static_cast<int> (id) > 194)
            object->setProperty (getNameOfFeature (id), juce::Array<juce::var>{value});
    for (const auto& group : groups)
    {
        juce::Array<juce::var> values;
        for (int i = 0; i < group.size; ++i)
            values.add (features.at (featureId (group.first + i)));
        object->setProperty (group.name, values);
    }

    const auto target = audioFile.getFullPathName() + ".features.json";
    juce::FileOutputStream stream (juce::File (target), 16384);
    if (! stream.openedOk())
        return;
    // JUCE opens an existing file at its end, so without these two calls the new text would follow
    // the old.
    stream.setPosition (0);
    stream.truncate();
    stream << juce::JSON::toString (root, false, 15);
}

juce::Result readFeaturesFromJSON (const juce::File& audioFile, FeatureMap& features)
{
    const juce::File file (audioFile.getFullPathName() + ".features.json");
    if (! file.existsAsFile())
        return juce::Result::fail ("file not found");
    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return juce::Result::fail ("error opening file");
    const auto text = stream.readEntireStreamAsString();
    if (text.isEmpty())
        return juce::Result::fail ("error reading file");
    juce::var parsed;
    auto result = juce::JSON::parse (text, parsed);
    if (result.failed())
        return result;
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return juce::Result::fail ("invalid data");

    // Cleared only once the text has parsed to an object, so the failures above leave the caller's
    // map alone.
    features.clear();
    // Steps by group: id 89 takes six values at once and the next id is 95. Missing or non-array
    // entries leave no feature; an array of the wrong length throws, with the map partly filled.
    for (int id = 0; id < numFeatureTypes;)
    {
        const auto* group = findGroup (id);
        const int size = group != nullptr ? group->size : 1;
        const auto& value = object->getProperty (getNameOfFeatureArray (featureId (id)));
        if (auto* array = value.getArray())
        {
            if (array->size() != size)
                throw std::runtime_error (
                    ("expected array for feature " + getNameOfFeature (featureId (id))).toStdString());
            for (int i = 0; i < size; ++i)
                if (! array->getReference (i).isVoid())
                    features[featureId (id + i)] = array->getReference (i);
        }
        id += size;
    }
    return juce::Result::ok();
}

juce::MemoryBlock featuresToBinary (const FeatureMap& features)
{
    const auto& ids = getBinaryFeatureIds();
    juce::MemoryBlock block (getBinaryRecordSize(), true);
    auto* bytes = static_cast<char*> (block.getData());
    const juce::int32 channels = (int) features.at (FeatureType::numChannels);
    std::memcpy (bytes, &binaryVersion, 4);
    std::memcpy (bytes + 4, &channels, 4);
    for (size_t i = 0; i < ids.size(); ++i)
    {
        // Narrowed to float, so a value read back may differ slightly from the stored double.
        const float value = (float) (double) features.at (featureId (ids[i]));
        std::memcpy (bytes + 8 + 4 * i, &value, 4);
    }
    return block;
}

juce::Result featuresFromBinary (const juce::MemoryBlock& block, FeatureMap& features)
{
    if (block.getSize() != getBinaryRecordSize())
        return juce::Result::fail ("bad data format");
    const auto* bytes = static_cast<const char*> (block.getData());
    juce::int32 version = 0, channels = 0;
    std::memcpy (&version, bytes, 4);
    if (version != binaryVersion)
        return juce::Result::fail ("wrong feature data version");
    std::memcpy (&channels, bytes + 4, 4);
    features[FeatureType::numChannels] = (int) channels;
    const auto& ids = getBinaryFeatureIds();
    for (size_t i = 0; i < ids.size(); ++i)
    {
        float value = 0;
        std::memcpy (&value, bytes + 8 + 4 * i, 4);
        features[featureId (ids[i])] = (double) value;
    }
    return juce::Result::ok();
}

} // namespace SvAnalysis
