#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <set>

/** Who produced an archived analysis; part of the archive's keys. The core writes and reads
    user-content analysis (1) only. */
using ArchSource = int;

/** The archived analysis of one file content, keyed by its content hash (lower-case hex
    SHA-256), so unchanged content is never analysed twice. The feature map is not stored;
    records read back from the archive have it empty. A plain value; any thread. */
struct CloudItemArchive
{
    juce::String hash;
    ArchSource source = 1;
    std::set<juce::Uuid> tags;
    std::map<juce::String, juce::var> attributes;
    std::map<int, double> features;

    /** The record that stands for nothing archived; callers compare against it. */
    static const CloudItemArchive nullItem;

    /** Attribute values compare as juce::var does: the text "120" equals the number 120. */
    bool operator== (const CloudItemArchive& other) const
    {
        return hash == other.hash && source == other.source && tags == other.tags && attributes == other.attributes &&
               features == other.features;
    }

    bool operator!= (const CloudItemArchive& other) const { return ! operator== (other); }
};

inline const CloudItemArchive CloudItemArchive::nullItem { "NULL HASH", 1, {}, {}, {} };
