#pragma once

#include "RexFormat/RexLibrary.h"

#include <memory>

class RexFile;

/** Starts the REX library up for as long as it exists and knows the REX file extensions.
    Held process-wide through juce::SharedResourcePointer<RexFormat>: the first holder starts
    the library and the last one shuts it down. Its members may be used from any thread. */
class RexFormat
{
public:
    RexFormat();
    ~RexFormat();

    /** True when the file exists and its lower-cased extension is one of the REX ones. */
    bool canOpen (const juce::File& file) const;

    /** A REX file object for the file, rendering at the given rate (truncated to whole Hz);
        null when canOpen() is false. Nothing is read yet. */
    std::unique_ptr<RexFile> createRexFile (const juce::File& file, double sampleRate) const;

    /** The library's text for an error code; empty for codes that have none. */
    static juce::String errorToString (REX::REXError const& error);

    bool isInitialised() const noexcept { return initialised; }
    const juce::StringArray& getExtensions() const noexcept { return extensions; }

    /** Held around every call into the library (recursive). */
    static juce::CriticalSection dllMutex;

    /** The library backend in use: the platform's, unless a test replaced it. */
    static RexLibrary& library();

    /** Puts a different backend in place and returns the previous one. Only for tests, and
        only while no RexFormat and no REX object exists. */
    static std::unique_ptr<RexLibrary> replaceLibraryForTesting (std::unique_ptr<RexLibrary> replacement);

private:
    bool initialised = false;
    juce::StringArray extensions;

    JUCE_DECLARE_NON_COPYABLE (RexFormat)
};
