#pragma once

#include "Vectors/VectorFeature.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <vector>

class VectorEngine;

/** The clips the shipped centroid sets are made from, handed one at a time to a callback with
    their rate and tempo (0: framed as four bars):
    - the generator's chord progressions across keys, timbres and tempi, one to eight bars;
    - the generator's drum patterns, and the same patterns played on the hits of Debian's
      hydrogen-data kits (GMRockKit, TR808EmulationKit);
    - the loops and one-shots of Debian's sonic-pi-samples.
    Package files are found with dpkg -L; a package that is not installed adds nothing. With
    renderedOnly, a small rendered selection alone (for checks of the tool itself). */
using ClipConsumer = std::function<void (const juce::AudioBuffer<float>& clip, double sampleRate, double bpm)>;

/** The number of clips handed over. */
int forEachTrainingClip (bool renderedOnly, const ClipConsumer& consume);

/** The generator's part of the training clips alone, each with its tempo: 288 chord
    progressions and 36 drum patterns, seeded, so the same every time (with small, a selection
    of six). The number handed over. */
int forEachRenderedClip (bool small, const ClipConsumer& consume);

/** The clip's vector of the feature as the engine computes it at that tempo; empty when the
    engine refuses the clip. */
std::vector<float> clipVector (VectorEngine& engine, const juce::AudioBuffer<float>& clip, double sampleRate,
                               double bpm, VectorFeature feature);

/** The three rendered probe clips whose vectors a set's text keeps. */
void forEachProbeClip (const ClipConsumer& consume);

/** "name version" of the sample packages, "; " between them. */
juce::String getPackageVersions();
