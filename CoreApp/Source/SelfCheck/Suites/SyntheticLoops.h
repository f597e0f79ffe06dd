#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

/** The synthetic loops the vector self-check suites analyse: 8 s at 44,100 Hz, computed in
    double precision, with seeded noise clicks on every beat at 120 BPM, written as 16-bit WAV.
    Every file has the same bytes on every run. Stateless; any thread. */
namespace SyntheticLoops
{
constexpr double sampleRate = 44100.0;
constexpr int numFrames = 352800;

/** A major chord on the root, alternating every 2 s between the close triad and an open voicing
    (root, third, fifth an octave up, octave), with a click of 0.4 every 22,050 samples. Mono.
    True only when every sample was written. */
bool writeTriadLoop (const juce::File& file, double rootHz);

/** A C-major triad held throughout with a click of 0.6 every 22,050 samples. Mono. */
bool writeHeldChordLoop (const juce::File& file);

/** Two identical channels of the given sine frequencies at one amplitude, with a drum hit of
    2,000 frames every 22,050. */
bool writeStereoDrumLoop (const juce::File& file, const std::vector<double>& frequencies, double amplitude);

/** Writes the buffer as 16-bit WAV through a 16,384-byte file stream, without metadata; true
    only when the stream opened, a writer was made and every sample was written. */
bool writeWav16 (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate);
} // namespace SyntheticLoops
