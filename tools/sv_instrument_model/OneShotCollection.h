#pragma once

#include "InstrumentLabelTable.h"

#include <vector>

/** One labelled one-shot of the training material: a file, or a sound of the synthesiser,
    as it is (variation 0) or one of its seeded variations. */
struct OneShot
{
    juce::File file;    // the sound's file; none for a synthesised sound
    juce::String kit;   // its source: the drum kit, sample pack, rendered patch or synthesiser recipe
    juce::String group; // the held-out evaluation's group: the source, or the group the table joins it to
    juce::String label; // a label of the mapping table
    int index = -1;     // a synthesised sound's number within its recipe (the kit)
    int variation = 0;  // 0: the sound as it is; n > 0: its n-th augmented variation
    juce::String name = {};     // a rendered sound's name within its source (its cache folder may lie anywhere)
    juce::String contents = {}; // the MD5 of a file's bytes, once dropCopies has read them
    bool loop = false;          // a loop (bars of music) rather than a one-shot

    bool isSynthesised() const { return index >= 0; }
    /** What the sound is, the same wherever the work folder lies: the seed of its variations and
        its row's name in the feature table. */
    juce::String describe() const;
};

/** A drum kit, sample pack or sound bank the material came from, for the provenance file. */
struct MaterialSource
{
    juce::String name, package, licence;
};

/** The labelled one-shots of the drum kits, sample packs and rendered sound banks of installed
    Debian packages and of the tool's synthesiser. Problems with single kits or files are
    collected as report lines, never a failure. */
struct OneShotCollection
{
    std::vector<OneShot> shots;
    std::vector<MaterialSource> sources;
    juce::StringArray report;
    juce::StringPairArray packageVersions;

    /** Adds the labelled instruments of a Hydrogen kit ("drumkit.xml" and its layer files).
        A kit that does not parse, an instrument without files and a layer file that does
        not exist each add one report line and are left out. */
    void addHydrogenKit (const juce::File& drumkitXml, const juce::String& package, const InstrumentLabelTable& table);

    /** Fails naming the first source that yielded no sound at all (every render refused, every
        file missing), with the first report line that says why: a model trained without a whole
        bank or kit must not ship as if nothing had happened. Single skipped sounds stay lines of
        the report. */
    juce::Result requireSoundOfEverySource() const;

    /** Adds the labelled files of a sample pack, named by file. */
    void addSamplePack (const juce::String& name, const juce::Array<juce::File>& files, const juce::String& package,
                        const juce::String& licence, const InstrumentLabelTable& table);

    /** Adds a file whose label is already known (a rendered sound) as a sound of the source; a
        rendered sound also gets its name within the source (see OneShot::name). */
    void addLabelled (const juce::File& file, const juce::String& source, const juce::String& label,
                      const InstrumentLabelTable& table, const juce::String& name = {});

    /** Adds every synthesiser recipe's sounds, the first `scale` share of each recipe's count
        (1 for all). */
    void addSynthesised (const InstrumentLabelTable& table, double scale);

    /** Leaves out every file whose bytes equal an earlier one's, the evaluation groups' files
        counting first, so that no sound is both trained on and tested (kits share samples).
        One report line per kit that loses files. */
    void dropCopies (const InstrumentLabelTable& table);

    /** Keeps at most `most` sounds of each label within a group (loops and one-shots apart),
        spread evenly over its sounds:
        a source of hundreds of takes of one instrument (strummed chords, voice takes) does not
        outweigh the others of its label in training and in the held-out figures. */
    void limitGroups (int most);

    /** Drops the labels with material from fewer than minKits groups or fewer than minFiles
        files, with a report line naming each and why, and the sounds of a label of two parts
        ("Drums+Bass") when either part is dropped. Returns the labels kept, table order. */
    juce::StringArray dropThinLabels (const juce::StringArray& labels, int minKits, int minFiles);

    /** Adds seeded variations of the sounds outside the evaluation groups: per label, enough
        that each label has about `perLabel` sounds, at least `least` and at most `most` per sound. */
    void addVariations (const InstrumentLabelTable& table, int perLabel, int least, int most);
};

/** The labels a sound teaches: "Drums+Bass" gives Drums and Bass, any other label itself. */
juce::StringArray labelParts (const juce::String& label);

/** The files a Debian package installed (dpkg -L), sorted, and its version into versions;
    fails naming the package when it is not installed. */
juce::Result listPackageFiles (const juce::String& package, juce::StringArray& files, juce::StringPairArray& versions);

/** The first "License:" of a Debian copyright file, or empty. */
juce::String readCopyrightLicence (const juce::String& package);
