#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <set>

/** Where an archived analysis came from. */
using ArchSource = int;

/** The archived analysis of one file content, keyed by its content hash, so unchanged
    content is never analysed twice. The feature map is not stored; records read back
    from the archive have it empty. */
struct CloudItemArchive
{
    juce::String hash;
    ArchSource source = 1;
    std::set<juce::Uuid> tags;
    std::map<juce::String, juce::var> attributes;
    std::map<int, double> features;

    /** The record that stands for nothing archived; callers compare against it. */
    static const CloudItemArchive nullItem;
};

inline const CloudItemArchive CloudItemArchive::nullItem { "NULL HASH", 1, {}, {}, {} };
