#pragma once

#include "Analysis/DeepTaggerFileInfo.h"
#include "Databases/CloudItemArchive.h"
#include "Databases/CloudItemFlags.h"
#include "Databases/Items/CloudItem.h"
#include "Vectors/VectorEngine.h"
#include "Vectors/VectorsTable.h"

#include <atomic>
#include <memory>
#include <vector>

/** The last step of analysing one user-content item: the similarity vectors of a short loop,
    harmony first, then rhythm, computed with the analyser's own vector engine. It also tells
    the pool how long its current engine call has lasted, which is how hanging calls are found.

    Owned by its UcAnalyser; analyse runs only on the analyser's thread. The engine-call start
    and the stall-reported flag are read from other threads (the pool's stall and shutdown
    checks), so they are atomics on the wall clock, which those threads can compare with their
    own. */
class UcVectorAnalyser
{
public:
    /** Sounds longer than this get no vectors. */
    static constexpr int maxSeconds = 60;

    /** @param engine the analyser's engine, or null: then no vectors are ever computed */
    explicit UcVectorAnalyser (std::unique_ptr<VectorEngine> engine);

    /** Whether the item gets vectors: there is an engine, vectors are requested, the path has
        an audio extension of the analysis list, the sound is no one-shot, it has a tempo and
        it lasts at most a minute. The one-shot, tempo and length refusals are logged at
        DEBUG. */
    bool shouldAnalyse (const CloudItem& item, const juce::String& path, const CloudItemArchive& archive,
                        const CloudItemFlags& flags, const SvAnalysis::DeepTaggerFileInfo& file) const;

    /** The tempo the vectors use: the archive's "bpm" above 0, else the item's, else 0. */
    static double bpmFor (const CloudItem& item, const CloudItemArchive& archive);

    /** The vectors the engine gives for the decoded sound; a feature whose call fails costs
        that vector and one warning. An exception from the engine propagates once the call's
        start has been reset. */
    std::vector<VectorsTable::LocalVector> analyse (const CloudItem& item, const CloudItemArchive& archive,
                                                    const SvAnalysis::DeepTaggerFileInfo& file) const;

    /** Wall-clock milliseconds in the current engine call; 0 when none runs. Any thread. */
    juce::int64 millisecondsInEngineCall() const;

    /** Sets the stall-reported flag; true only for the call that set it. Any thread. */
    bool markStallReported() { return ! stallReported.exchange (true); }

    bool hasEngine() const noexcept { return engine != nullptr; }

private:
    std::atomic<bool> stallReported{false};
    const std::unique_ptr<VectorEngine> engine;
    mutable std::atomic<juce::int64> engineCallStart{0};

    JUCE_DECLARE_NON_COPYABLE (UcVectorAnalyser)
};
