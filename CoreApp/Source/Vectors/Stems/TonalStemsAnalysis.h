#pragma once

#include "TonalStemSeparator.h"
#include "TonalStemsRecipe.h"
#include "Vectors/VectorEngine.h"

#include <functional>
#include <vector>

/** Computes the harmony vector of a sound from its drum-free part: separates the decoded audio
    into stems, measures the energy shares, decides whether anything tonal is left, picks the
    engine by the recipe and analyses the tonal part. Each run reports one outcome, a summary
    line (DEBUG) and the analytics event "tonal_stems_analysis"; with the setting
    "debug_logging" on or a root given by the caller, it keeps the stems and "decision.json" in
    a run folder of its own.

    Lives in the vector analysis jobs and runs on their one thread only; it has no lock. */
class TonalStemsAnalysis
{
public:
    struct Outcome
    {
        std::vector<VectorResult> vectors; ///< one result on success, else empty
        juce::String error;                ///< why there is no vector; empty on success
        bool nothingTonal = false;         ///< the tonal part holds less than nothingTonalShare of the mix's energy
        juce::String summary;              ///< empty when the run stopped early
    };

    /** The clock of the run-folder names and of the old runs' cut-off. */
    using Clock = std::function<juce::Time()>;

    static constexpr double nothingTonalShare = 0.02;

    /** An empty root selects defaultOutputRoot(); any other is the caller's, kept and never
        cleaned. The library and the clock default to the process's and the system's. */
    explicit TonalStemsAnalysis (const juce::File& root, const StemSplitterLibrary& library = StemSplitterLibrary::get(),
                                 Clock clock = {});

    /** The files folder's "temp/tonal-stems". */
    static juce::File defaultOutputRoot();

    const juce::File& getOutputRoot() const noexcept { return outputRoot; }
    bool isExplicitRoot() const noexcept { return explicitRoot; }

    /** The root was given, or "debug_logging" is on. */
    bool keepsStems() const;

    /** Deletes the run folders directly in the default root that are older than now (7 days
        before now with "debug_logging" on). Only real folders are deleted, each within the root;
        a symbolic link is removed as a link and its target is left alone; files are kept. A
        given root is never cleaned. */
    void removeOldRuns() const;

    /** Creates a new run folder for the analysed file: the local time, "-" and the file's name
        (legal, at most 60 characters), with a number added when that folder exists. */
    juce::File makeRunFolder (const juce::File& analysedFile) const;

    /** Writes the buffer as a 32-bit WAV file in place of any earlier file; a failure is
        silent. */
    static void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate);

    /** Either engine may be null; the one the recipe picks must not be. Engines are used only
        during the call. */
    Outcome run (const TonalStemsRecipe& recipe, const juce::File& analysedFile, const juce::AudioBuffer<float>& buffer,
                 double sampleRate, double bpm, VectorEngine* zezevaru, VectorEngine* soundMatch);

private:
    juce::Time now() const;

    const juce::File outputRoot;
    const bool explicitRoot;
    TonalStemSeparator separator;
    const Clock clock;
};
