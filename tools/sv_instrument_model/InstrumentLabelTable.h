#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <regex>
#include <vector>

/** The instrument model's mapping table: name patterns to instrument labels, the kits that
    teach one label whole, the General MIDI programs and drum notes of rendered patch banks,
    which sources count as one group, and the groups kept out of the shipped model for
    evaluation. See instrument_labels.tsv for the file form. Read-only after load(); any thread. */
class InstrumentLabelTable
{
public:
    /** The label of the catch-all class: sounds that are none of the instruments. It maps to no
        tag; the model files leave its output out. */
    static constexpr const char* catchAll = "none";
    /** The label of loops with drums: the parent of the drum labels. */
    static constexpr const char* loopDrums = "Drums";

    /** A General MIDI program rendered from a patch bank: its label and the notes it is played at. */
    struct Program
    {
        juce::String label;
        int lowestNote = 48, highestNote = 72;
    };

    /** An instrument of the Synthesis ToolKit played note by note: its class, a preset (the
        class's own number; -1 for none), its label and the notes it is played at. */
    struct StkInstrument
    {
        juce::String className;
        int preset = -1;
        juce::String label;
        int lowestNote = 48, highestNote = 72;
    };

    /** Reads the table; fails naming the line that does not parse or whose pattern does not
        compile. */
    juce::Result load (const juce::File& file);
    juce::Result parse (const juce::String& text);

    /** The label of a kit instrument or sample file name, or empty when no pattern matches or
        patterns of more than one label do. */
    juce::String labelFor (const juce::String& name) const;

    /** The label every instrument of the kit teaches, or empty. */
    juce::String labelForKit (const juce::String& kit) const;

    /** The labels in table order (the catch-all among them when the table names it). */
    juce::StringArray getLabels() const;

    /** The drum labels, as the "drums" line lists them. */
    juce::StringArray getDrumLabels() const { return drumLabels; }

    /** The groups kept out of the shipped model and scored against it, one per family at most. */
    juce::StringArray getEvaluationGroups() const { return evaluationGroups; }
    bool isEvaluationGroup (const juce::String& group) const { return evaluationGroups.contains (group); }

    /** The group a source belongs to: the one a "group" line names for it, else the source itself. */
    juce::String groupFor (const juce::String& source) const;

    /** The programs and drum notes of the rendered patch bank. */
    const std::map<int, Program>& getPrograms() const { return programs; }
    const std::map<int, juce::String>& getDrumNotes() const { return drumNotes; }
    /** The Synthesis ToolKit instruments, in table order. */
    const std::vector<StkInstrument>& getStkInstruments() const { return stkInstruments; }

    /** A name as the patterns see it: lower case, "_" as a blank, no audio-file extension. */
    static juce::String matchingForm (const juce::String& name);

private:
    struct Rule
    {
        juce::String label;
        std::regex pattern;
    };
    std::vector<Rule> rules;
    juce::StringArray labelOrder, drumLabels, evaluationGroups;
    std::map<juce::String, juce::String> kitLabels, groups;
    std::map<int, Program> programs;
    std::map<int, juce::String> drumNotes;
    std::vector<StkInstrument> stkInstruments;
};

/** The instrument tags of the repository's tag table (the rows whose parent is "Instrument"):
    name and uuid text, in file order. Fails when the file cannot be read. */
juce::Result readInstrumentTags (const juce::File& tagTable, juce::StringPairArray& nameToUuid);
