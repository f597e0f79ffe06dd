#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json_fwd.hpp>

#include <map>
#include <vector>

namespace svsdk
{
/** One entry of the sample library, a file or a folder, as the programs of the product exchange
    it: read from the cloud server's XML, written to and read from the local APIs' JSON. A plain
    value, copied and moved freely between threads. */
class Item
{
public:
    /** A similarity vector the server computed, kept in the text form it was sent in. */
    struct Vector
    {
        juce::String name;     // "harmony", "rhythm"
        juce::String status;   // "ok", "pending"
        juce::String digest;
        juce::String encoding; // "f32le+base64"
        juce::String data;     // trimmed; empty while pending
        int32_t dimension = 0;
    };

    /** Reads one item element of a server page. Never fails: missing children take defaults, a
        null element gives a default item. */
    static Item createFromXml (const juce::XmlElement* element);

    /** Reads an attributes block (children with a "name" attribute and a text) into a map; a
        later equal name overwrites an earlier one. */
    static void extractAttributes (const juce::XmlElement& block, std::map<juce::String, juce::var>& into);

    /** The local APIs' JSON object; every key is always present. Vectors are not part of it. */
    nlohmann::json toJson() const;

    /** The inverse of toJson, except that "path" is not read. A missing key or a value of the
        wrong type throws the JSON library's exception (out_of_range or type_error).
        @see parseJson */
    static Item fromJson (const nlohmann::json& json);

    /** fromJson for callers that want a result instead of an exception; the item is only
        assigned on success. */
    static juce::Result parseJson (const nlohmann::json& json, Item& item);

    /** The value stored under the name in attributes, or the default when there is none. */
    juce::var getAttribute (const juce::String& name, const juce::var& defaultValue) const;

    /** The bits of the item's flag word (CloudItemFlags). */
    juce::int64 flags = 0;
    juce::Uuid uuid;
    /** The folder that holds the item. */
    juce::Uuid parentUuid;
    bool isDirectory = false;
    juce::String description;
    /** The tempo exactly as the server sent it. */
    juce::String bpm;
    juce::String name;
    std::vector<juce::Uuid> tags;
    std::map<juce::String, juce::var> attributes;
    std::map<juce::String, juce::var> audioAttributes;
    bool deleted = false;
    std::vector<Vector> vectors;
    /** True when the server sent a vectors block, even an empty one. */
    bool vectorsPresent = false;
    juce::String previewLink;
    juce::String downloadLink;
    /** The item's local path when known; not read from JSON. */
    juce::String path;
    /** Carried along with the record; nothing here reads or writes it. */
    juce::Uuid reservedUuid = juce::Uuid::null();
};
} // namespace svsdk
