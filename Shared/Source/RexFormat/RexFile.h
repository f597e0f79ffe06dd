#pragma once

#include "RexFormat/RexLibrary.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** One REX loop file read through the REX library: its info record, its slices and a
    rendered preview of the whole loop. Every failure is recorded (hasFailed(),
    getErrorMessage()) and returned as false; nothing throws. Used by one thread at a time.
    The library must be started (a RexFormat must exist) for reads to succeed. */
class RexFile
{
public:
    explicit RexFile (const juce::File& file, int outputSampleRate = 0);
    /** The stream stays the caller's and must outlive this object. */
    explicit RexFile (juce::InputStream* stream, int outputSampleRate = 0);
    ~RexFile();

    /** Opens the file when no stream is set, then readStream(). */
    bool readFile();
    /** Loads the stream's remaining bytes into the library and reads the info record. */
    bool readStream();
    bool parseInfo();
    void error (const juce::String& message);

    /** Renders the whole loop at the file's own tempo. */
    bool generatePreview (juce::AudioBuffer<float>& buffer);
    /** Renders the whole loop at bpm, or at the file's own tempo when bpm is not in (0, 1000). */
    bool generatePreview (float bpm, juce::AudioBuffer<float>& buffer);
    /** Replaces the array's contents with one buffer per slice. */
    bool generateSlices (juce::Array<juce::AudioBuffer<float>>& slices);

    bool hasFailed() const noexcept { return failed; }
    const juce::String& getErrorMessage() const noexcept { return errorMessage; }
    int getOutputSampleRate() const noexcept { return outputSampleRate; }
    int getNumChannels() const noexcept { return numChannels; }
    int getBitDepth() const noexcept { return bitDepth; }
    const juce::String& getTimeSignature() const noexcept { return timeSignature; }
    float getBpm() const noexcept { return bpm; }
    const REX::REXInfo& getInfo() const noexcept { return info; }

private:
    bool record (REX::REXError result);
    bool checkPreviewSize (juce::int64 frames);
    bool renderPreview (juce::int32 tempo, juce::AudioBuffer<float>& buffer);

    bool failed = false;
    juce::File file;
    juce::OptionalScopedPointer<juce::InputStream> input;
    int outputSampleRate = 0;
    int numChannels = 0;
    int bitDepth = 0;
    juce::String timeSignature;
    float bpm = 0.0f;
    REX::REXInfo info;
    juce::String errorMessage;
    REX::REXHandle handle = nullptr;

    JUCE_DECLARE_NON_COPYABLE (RexFile)
};
