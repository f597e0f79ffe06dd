#pragma once

#include <juce_core/juce_core.h>

#include <regex>
#include <vector>

/** The instrument model's mapping table: name patterns to instrument labels, and the kit kept
    out of the shipped model for evaluation. See instrument_labels.tsv for the file form.
    Read-only after load(); any thread. */
class InstrumentLabelTable
{
public:
    /** Reads the table; fails naming the line that is not "label<TAB>pattern" or whose
        pattern does not compile. */
    juce::Result load (const juce::File& file);
    juce::Result parse (const juce::String& text);

    /** The label of a kit instrument or sample file name, or empty when no pattern matches or
        patterns of more than one label do. */
    juce::String labelFor (const juce::String& name) const;

    /** The labels in table order. */
    juce::StringArray getLabels() const;
    juce::String getEvaluationKit() const { return evaluationKit; }

    /** A name as the patterns see it: lower case, "_" as a blank, no audio-file extension. */
    static juce::String matchingForm (const juce::String& name);

private:
    struct Rule
    {
        juce::String label;
        std::regex pattern;
    };
    std::vector<Rule> rules;
    juce::String evaluationKit;
};

/** The instrument tags of the repository's tag table (the rows whose parent is "Instrument"):
    name and uuid text, in file order. Fails when the file cannot be read. */
juce::Result readInstrumentTags (const juce::File& tagTable, juce::StringPairArray& nameToUuid);
