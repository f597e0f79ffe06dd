#pragma once

#include "InstrumentLabelTable.h"

#include <vector>

/** One labelled one-shot of the training material. */
struct OneShot
{
    juce::File file;
    juce::String kit;   // the drum kit's name, or the sample package's name
    juce::String label; // a label of the mapping table
};

/** A drum kit or sample pack the material came from, for the provenance file. */
struct MaterialSource
{
    juce::String name, package, licence;
};

/** The labelled one-shots of the drum kits and sample packs of installed Debian packages.
    Problems with single kits or files are collected as report lines, never a failure. */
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

    /** Adds the labelled files of a sample pack, named by file. */
    void addSamplePack (const juce::String& name, const juce::Array<juce::File>& files, const juce::String& package,
                        const juce::String& licence, const InstrumentLabelTable& table);

    /** Leaves out every file whose bytes equal an earlier one's, the evaluation kit's files
        counting first, so that no sound is both trained on and tested (kits share samples).
        One report line per kit that loses files. */
    void dropCopies (const juce::String& evaluationKit);

    /** Drops the labels with material from fewer than minKits kits or fewer than minFiles
        files, with a report line naming each and why. Returns the labels kept, table order. */
    juce::StringArray dropThinLabels (const juce::StringArray& labels, int minKits, int minFiles);
};

/** The files a Debian package installed (dpkg -L), sorted, and its version into versions;
    fails naming the package when it is not installed. */
juce::Result listPackageFiles (const juce::String& package, juce::StringArray& files, juce::StringPairArray& versions);

/** The first "License:" of a Debian copyright file, or empty. */
juce::String readCopyrightLicence (const juce::String& package);
