#pragma once

#include "Features/FeatureType.h"

#include <juce_core/juce_core.h>

#include <map>
#include <set>

class CloudItem;

/** Who produced an archived analysis; part of the archive's keys. The core writes and reads
    user-content analysis (1) only; records built from a live item carry 2. */
using ArchSource = int;

/** The analysis of one file content, keyed by its content hash (lower-case hex SHA-256), so
    unchanged content is never analysed twice. The archive database stores the hash, tags and
    attributes; the feature map lives only while an analysis runs, so records read back from
    the archive have it empty. A plain value; any thread. */
struct CloudItemArchive
{
    juce::String hash;
    ArchSource source = 1;
    std::set<juce::Uuid> tags;
    std::map<juce::String, juce::var> attributes;
    SvAnalysis::FeatureMap features;

    /** The record that stands for nothing archived; callers compare against it. */
    static const CloudItemArchive nullItem;

    /** Hash, source, tags and attributes; the features are not compared. Attribute values
        compare as juce::var does: the text "120" equals the number 120. */
    bool operator== (const CloudItemArchive& other) const
    {
        return hash == other.hash && source == other.source && tags == other.tags && attributes == other.attributes;
    }

    bool operator!= (const CloudItemArchive& other) const { return ! operator== (other); }

    /** The "audio_analysisVersion" attribute as a number; 0 when absent. */
    double getAnalysisVersion() const;

    /** Adds the other record's tags and the attributes this one lacks (existing values stay);
        nothing for the null record. Features are not merged. */
    void mergeTagsAndAttribsFrom (const CloudItemArchive& other);

    /** The record of a live item: its "fingerprint", selected tags, its named attributes but
        "localUserContentRoot", "fingerprint" and the measured audio attributes, plus "bpm"
        unless the tempo reads "0". A copy of the null record when the item has no hash. */
    static CloudItemArchive extractArchiveData (const CloudItem& item, ArchSource source);
};

inline const CloudItemArchive CloudItemArchive::nullItem{"NULL HASH", 1, {}, {}, {}};
