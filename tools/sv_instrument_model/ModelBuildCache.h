#pragma once

#include <juce_core/juce_core.h>

/** Writes the bytes to a temporary name in the file's folder and renames it into place, so that
    a reader never sees a half-written file, whoever else writes the same file at once. */
juce::Result replaceAtomically (const juce::File& file, const void* data, size_t size);

/** A name for a temporary sibling of the file, unique to this process and call. */
juce::File uniqueSibling (const juce::File& file, const juce::String& suffix);

/** The build cache that build trees share (outside any of them, like the compiler cache): the
    rendered material and the features of every sound ("material"), and the newest few finished
    models keyed by a hash of everything that decides their bytes ("models/KEY"). An entry is made
    in a temporary folder and renamed into place whole, with a manifest of its files' sizes and
    MD5s written last; an entry whose files do not match its manifest is dropped and made again.
    Safe for several processes at once. */
class ModelBuildCache
{
public:
    /** The files of a finished model, as written into the output folder. */
    static const juce::StringArray modelFiles;
    /** How many models are kept; the least recently used go first. */
    static constexpr int keptModels = 4;

    /** Uses the folder when it can be created and written into; otherwise isUsable() is false and
        getProblem() says why. */
    explicit ModelBuildCache (const juce::File& folder);

    bool isUsable() const noexcept { return problem.isEmpty(); }
    const juce::String& getProblem() const noexcept { return problem; }
    juce::File getMaterialFolder() const { return folder.getChildFile ("material"); }
    juce::File getEntry (const juce::String& key) const { return folder.getChildFile ("models").getChildFile (key); }

    /** Copies the model stored under the key into the output folder (each file atomically) and
        gives back the trainer's output kept with it. False when there is no whole entry; a corrupt
        one is removed. */
    bool fetch (const juce::String& key, const juce::File& out, juce::String& trainerOutput);

    /** Keeps the output folder's model files and the trainer's output under the key, then drops
        the least recently used models beyond keptModels. */
    juce::Result store (const juce::String& key, const juce::File& out, const juce::String& trainerOutput);

private:
    juce::File folder;
    juce::String problem;

    void trim();
};
