#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** The instrument model's procedural material: drum hits, synthesiser tones and sounds that
    are no instrument at all, each drawn from a recipe with a seed. A recipe is a sound design
    of its own (a sine-sweep kick, a metallic hat, a detuned-saw pad ...) and its sounds form one
    group of the held-out evaluation. Pure functions; any thread. */
namespace OneShotSynthesiser
{
struct Recipe
{
    juce::String name;  // "synth kick sweep": the group of its sounds
    juce::String label; // the label it teaches ("none" for the catch-all)
    int count = 0;      // how many sounds the material takes from it
    bool loop = false;  // bars of a beat or of music rather than one sound
};

/** Every recipe, in a fixed order. */
const std::vector<Recipe>& getRecipes();

/** Sound number index of the recipe at the sample rate, mono or stereo, peak about 0.9: the
    same recipe, index and rate give the same samples. An unknown recipe gives an empty buffer. */
juce::AudioBuffer<float> render (const juce::String& recipe, int index, double sampleRate);
} // namespace OneShotSynthesiser
