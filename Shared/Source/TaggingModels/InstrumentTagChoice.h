#pragma once

#include "LabelledConfidence.h"

#include <map>
#include <vector>

/** The choice of instrument tags from a model's sorted results, shared by the instrument
    classifier tagger and the tools that check a model offline, so that all run the same
    rule. Pure functions; any thread. */
namespace InstrumentTagChoice
{
/** Label text as the tag look-up compares it: upper case, keeping only blanks, digits,
    capital letters and hyphens ("Double-bass 2!" gives "DOUBLE-BASS 2"). */
juce::String normalise (const juce::String& text);

/** Tag id by normalised label. */
using LabelTags = std::map<juce::String, juce::Uuid>;
/** A tag's ancestors within the instrument branch, nearest first. */
using Ancestors = std::map<juce::Uuid, std::vector<juce::Uuid>>;

/** Pairs each label with the tag of the first entry of "tags.xml" (children of the root with
    "uuid" and "name" attributes) whose name normalises to the label's normal form; labels
    without one get no entry. Fails with "Error - can't load XML file <path>" for a missing or
    unparsable file and "Error loading analyser labels from <path>" for one without entries. */
juce::Result readLabelTags (const juce::File& tagsFile, const juce::StringArray& labels, LabelTags& labelTags);

struct Choice
{
    /** The chosen tags, in result order. */
    std::vector<juce::Uuid> tags;
    /** Labels that met the rule but have no tag, in result order; they were passed over. */
    juce::StringArray labelsWithoutTag;
};

constexpr size_t maxTags = 4;
constexpr float threshold = 0.25f;
constexpr double fallbackThreshold = 0.1;

/** Walks the results (highest first): each with confidence >= threshold is taken while fewer
    than maxTags are; a taken tag that is an ancestor of another taken tag is dropped; when
    nothing was taken, the first result is taken if its confidence is above the fallback
    threshold. A label is looked up by its normalised form; one without a tag is not taken
    and the walk goes on. */
Choice choose (const std::vector<LabelledConfidence>& sortedResults, const LabelTags& labelTags,
               const Ancestors& ancestors);
} // namespace InstrumentTagChoice
