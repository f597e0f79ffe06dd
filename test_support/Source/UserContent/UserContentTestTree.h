#pragma once

#include <juce_core/juce_core.h>

/** Builds folder trees for the user-content tests and benchmarks below one base folder: real
    WAV, FLAC and Ogg files (short tones, each file's content distinct), plain files such as
    dot-files, and file and folder links. Paths are relative to the base, "/"-separated;
    missing parent folders are made. Any thread, one tree per thread. */
class UserContentTestTree
{
public:
    explicit UserContentTestTree (const juce::File& base);

    const juce::File& getBase() const noexcept { return base; }
    juce::File operator[] (const juce::String& relativePath) const { return base.getChildFile (relativePath); }

    juce::File folder (const juce::String& relativePath) const;
    /** An audio file whose format follows the extension (".wav", ".flac", ".ogg"; any other
        extension is written as WAV data). */
    juce::File audio (const juce::String& relativePath);
    /** A plain file with the given text. */
    juce::File text (const juce::String& relativePath, const juce::String& content = "x") const;
    /** A symbolic link at the path, pointing at the target. */
    juce::File link (const juce::String& relativePath, const juce::File& target) const;
    /** Moves its modification time a minute ahead, as an editor saving it would. */
    static void touch (const juce::File& file);

private:
    juce::File base;
    int filesWritten = 0;
};
