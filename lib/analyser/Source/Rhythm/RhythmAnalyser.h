#pragma once

#include "Analysis/DeepTaggerFileInfo.h"
#include "Reporting/AnalysisReporter.h"
#include "Rhythm/TempoDetector.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace juce::dsp
{
class FFT;
}

#include <array>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace SvAnalysis
{

/** Decides whether a decoded sound is a loop or a one-shot and, for a loop, finds its tempo,
    groove (the finest subdivision its onsets fall on), swing and onset density.

    Candidate tempi come from the file name or folder, the length read as whole bars, a scan of
    every tempo 40..240 against the onsets, and the detector's own estimate; each is scored
    against the onsets. One analyser per analysis thread, reused file after file; the detector
    instance is kept across files. Results are public members read after a successful analysis.
    Any number of threads may make, use and destroy their own analysers at once: nothing is
    shared between objects but FFTW's planner, which is thread-safe in every program of this
    library (Spectral/ThreadSafeFFTWPlanner.cpp). One object serves one thread at a time.
*/
class RhythmAnalyser
{
public:
    struct TempoOptions
    {
        float min = 0.0f;     // slowest allowed tempo; below 40 counts as 40
        float max = 0.0f;     // fastest allowed; 0 or less, or 240 and above, count as 240
        bool whole = true;    // length and detector tempi rounded to whole BPM
        bool bars = true;     // the file length is trusted
        bool names = true;    // the file name is searched for tempi
        bool folders = false; // the parent folder's path is searched for tempi

        /** Reads the JSON object of an item's tempo options; anything else gives the defaults. */
        static TempoOptions fromAttributeString (const juce::String& text);
    };

    /** 1 slow, 2 medium, 3 fast; anything else is the default weighting. */
    using AnalysisConfig = int;

    enum GrooveType
    {
        none = 0,
        quarter = 1,
        eighth = 2,
        sixteenth = 3,
        eighthTriplet = 4,
        sixteenthTriplet = 5
    };

    struct GrooveInfo
    {
        bool isLoop = false;
        float correlation = 0.0f;
        float bpm = 0.0f;
        float onsetsPerBeat = 0.0f;
        int swing = 0;
        int offGridOnsets = 0;
        int grooveType = quarter;
    };

    struct AudioFileProperties
    {
        juce::String path, format;
        float duration = 0.0f;
        float sampleRate = 0.0f;
        int numChannels = 0;
    };

    /** The detector instance and what it was made for; kept across files. */
    struct Auftakt
    {
        bool valid = false;
        std::unique_ptr<TempoDetector> instance;
        int channels = 0;
        int sampleRate = 0;
        bool beatMusic = true;
    };

    explicit RhythmAnalyser (TempoDetectorFactory detectorFactory = makePlatformTempoDetectorFactory());
    ~RhythmAnalyser();

    // Configuration ---------------------------------------------------------------------------
    void setLogging (AnalysisReporter* reporter, bool verbose);
    void setSimpleConfig (AnalysisConfig config);
    void setTempoOptions (const TempoOptions& newOptions);
    void setBpmWeighting (float centre, float tolerance);
    void resetBpmWeighting();
    void resetAllScoring();
    void setSelectiveness (float newSelectiveness);

    // One file --------------------------------------------------------------------------------
    /** Takes the decoded buffer (borrowed until the analysis ends); fails without a buffer or rate. */
    juce::Result openAudioFile (const DeepTaggerFileInfo& info);
    void readFileInfo (const DeepTaggerFileInfo& info);
    juce::Result doTempoAnalysis (bool assumeFirstBeatAtStart, int bpmHint);
    juce::Result doTempoAnalysis (float centre, float tolerance, bool assumeFirstBeatAtStart);
    bool checkAnalysis();
    AudioFileProperties getAudioFileProperties() const;
    void resetResults();

    // Scoring ---------------------------------------------------------------------------------
    float getSlowestAllowedTempo() const;
    float getFastestAllowedTempo() const;
    bool isAllowedTempo (float bpm) const;
    float foldIntoAllowedRange (float bpm) const;
    static std::vector<float> makeGroove (int grooveType, float swing);
    static juce::String getGrooveName (int grooveType);
    /** (mean distance weight at the best phase, onsets off the grid there). */
    std::pair<float, int> testGroove (float bpm, const std::vector<float>& groove, int maxOnsets, int phaseSteps) const;
    GrooveInfo analyseOnsets (float bpm) const;
    float bpmWeight (float bpm) const;
    float lengthWeighting (float bpm) const;
    float filenameWeighting (float bpm) const;
    static float grooveTypeWeighting (int grooveType);
    float scoreBpm (float bpm) const;
    float scoreResult (const GrooveInfo& groove) const;
    bool wasAlreadyTested (float bpm) const;
    bool evaluateBpms (const std::vector<float>& candidates);
    /** Moves the tempo to a file-name tempo that is one of its aliases (octaves, thirds, and
        where the onsets divide the beat in three the compound-metre 2/3, 4/3, 3/2, 3/4), or else
        to one the name marks with "bpm" and the onsets fit. */
    void checkForAlias();
    /** What the metre decision knows of one reading of the loop's beat. */
    static constexpr int metreFeatureCount = 18;
    using MetreFeatures = std::array<float, metreFeatureCount>;
    struct MetricalLevel
    {
        float bpm = 0.0f;
        GrooveInfo fit;
        MetreFeatures features{};
        float score = 0.0f;
    };

    /** Moves a loop's tempo to the reading of its beat the onsets and their accents support best:
        its half or double, or, for a beat that divides in three, the quarter-note tempo of a
        compound metre (3/2 of a dotted beat) and back; a file-name tempo is kept. A beat
        tracker's tempo the onsets fit only loosely first gives way to one of the onsets' own
        tempi that they fit exactly on a straight grid and that scores better. */
    void checkMetricalLevel();
    /** The readings of bpm the metre decision weighs (bpm itself first), each with its fit,
        features and score; readings the onsets do not fit are left out. */
    std::vector<MetricalLevel> getMetricalLevels (float bpm) const;
    /** The evidence for one reading: the tempo prior, the grid fit, how the onsets' strengths fall
        on the beats and half-beats, whether the length is whole bars of four or of three beats,
        where the strong and the bright strong onsets (snares, claps) lie, the log of the
        reading's score, how many onsets and strong onsets a beat holds, and the backbeat: how
        much more of the bright strong onsets are on the beats than on those of half the tempo
        (snares on two and four are on every beat of the right reading, half of them on none).
        Then whether the reading (bpm over the tempo the decision starts from) moves between a
        dotted beat and quarter notes, and whether the grid the onsets fit best at bpm divides
        its beat in six (a triplet groove in simple metre rather than a compound metre's beat of
        three eighths). The beat divided in three eighths is feature 3. Then the weak bright
        onsets' (hats') density per beat, and, for a move between a dotted beat and quarter
        notes only, how evenly the reading's beats and half-beats are articulated: a compound
        metre's quarter notes stand out from the eighths between them, while even eighths (a
        triplet groove's) support no quarter-note reading. */
    MetreFeatures getMetreFeatures (float bpm, const GrooveInfo& fit, float reading = 1.0f) const;
    /** How strong, relative to the others, the weaker half of the positions of the grid at
        twice bpm is (0 empty .. 1 as strong); -1 without the evidence. */
    float alternatePositionStrength (float bpm) const;
    /** The share of the strong onsets' strength (only bright ones when asked) that falls on the
        beats of bpm, at the phase that puts most strong onsets on them; -1 without strong
        (bright) onsets. */
    float strongOnsetsOnBeats (float bpm, bool brightOnly) const;
    /** Onsets below half the strongest and bright (hats, shakers) per beat at bpm; 0 with too few. */
    float weakBrightOnsetsPerBeat (float bpm) const;
    /** Whether the first bar of four beats at the tempo has an onset at least this share of the
        strongest onset's strength. */
    bool opensOnAnAccent (float bpm, float share) const;

    // Whether the onsets show a beat ----------------------------------------------------------
    /** A sound is a loop only where its onsets show a beat: besides the first, at least two of
        them are attacks (the level climbs within a few milliseconds, in the whole sound or in its
        highs, or notes start that did not sound before), loud enough not to be the flutter of a
        decaying ring, and those attacks fit a grid of the tempo better than onsets at random
        times would; many attacks keep some tempo's grid clearly. A hit that rings out, a held,
        swelling, trembling or vibrating note or chord, crackle and pulses that speed up or slow
        down all the way show none, whatever the length and the name say. */
    bool showsABeat (float bpm);
    /** The onsets that are attacks, the first onset always among them: times in seconds. */
    std::vector<float> getBeatOnsets();
    /** As getBeatOnsets, with how many of them are hits (a steep rise of 10 dB or more) or new
        notes, and whether they are no more than a tremolo's: shallow swells at one rate of a few
        a second. */
    std::vector<float> getBeatOnsets (bool& onlyATremolo, int& distinctAttacks);
    /** How unlikely it is that onsets at random times fit the tempo's best grid (quarters,
        eighths, eighth triplets or sixteenths) as well as these do: -log10 of that chance. */
    float beatEvidence (const std::vector<float>& beatOnsets, float bpm, float* onGridShare = nullptr) const;
    /** Whether the onsets fit more than half of the tempi from 40 to 240 BPM with less evidence
        than typicalBelow: the tempo they were chosen for stands out among the others. */
    bool picksOutItsTempo (const std::vector<float>& beatOnsets, float typicalBelow) const;
    /** The tempo (whole BPM, 40 to 240) whose grid the attacks fit best, where they show a beat
        there that stands out among the tempos swept and the sound lasts a whole number of its
        beats; 0 where there is none. For a loop whose candidates led elsewhere: a bar or two of
        a steady pattern has few attacks, but they keep a grid. */
    float tempoTheAttacksKeep();
    /** The tempo of the sweep (whole BPM) whose grid the attacks fit best, that fit's evidence and
        the share of the attacks on that grid. */
    struct SweptFit
    {
        float bpm = 0.0f, evidence = 0.0f, onGridShare = 0.0f;
    };
    SweptFit bestSweptTempo (const std::vector<float>& beatOnsets) const;
    /** Whether nearly every step between the attacks is shorter than the one before, or longer:
        pulses that speed up or slow down. */
    bool speedsUpOrSlowsDown (const std::vector<float>& beatOnsets) const;
    /** Whether one of the sound's lengths (the file, its sounding part, the part before a tail)
        is a whole number of beats at the tempo that whole bars of four or three beats make. */
    bool lastsWholeBeats (float bpm) const;
    /** The level across each onset and how steeply it climbs there (onsetLevels, onsetAttacks). */
    void measureOnsetAttacks();

    // Onsets and candidates -------------------------------------------------------------------
    bool calculateOnsets (int blockSize, bool beatMusic, int silentBlocks);
    /** Bright onsets have most of their level above about 1.5 kHz (snares, claps, hats rather
        than kicks, bass notes and the dark onsets a decaying tail sets off). */
    static constexpr float brightOnsetHz = 1500.0f;
    /** Where the detector (which listens for bright attacks) found fewer than four onsets, adds
        the rises in level it missed: soft attacks of chords, pads and bass notes. A rise counts
        when the level climbs well above the dip before it and most of the way to the sound's
        peak; the level must fall again before the next one counts. */
    void addLevelRiseOnsets();
    /** One strength per onset (the rise in level across it) and one brightness (the share of
        its level above about 2 kHz). */
    void measureOnsetStrengths();
    /** Drops a run of onsets a decaying tail set off after the loop, then sets tailTrimmedLength
        from the onsets. */
    void measureTailTrimmedLength();
    bool getPossibleFileNameBpms();
    std::vector<float> getPossibleBpmsForLength (float length) const;
    bool getBpmUsingFilenameAndLength();
    std::vector<int> getPossibleBpmsForOnsets() const;
    bool getBpmUsingOnsets();
    bool getBpmUsingBeatTracker();
    bool getBpmUsingMetadata();

    // Results of the current file (read after a successful analysis) ---------------------------
    juce::String path, format;
    std::vector<float> onsetTimes;
    std::vector<float> onsetStrengths;
    std::vector<float> onsetBrightness;
    std::vector<float> onsetLevels;  // RMS across each onset
    std::vector<float> onsetAttacks; // dB the level climbs within 10 ms of each onset, the sound's or its highs'
    std::vector<MetricalLevel> metricalLevels; // the readings the last metre decision weighed
    juce::StringPairArray metadata;
    int numChannels = 0;
    juce::int64 numSamples = 0;
    float selectiveness = 0.9f;
    float acceptanceThreshold = 0.828f;
    float sampleRate = 0.0f;
    float duration = 0.0f;
    float nonSilentLength = 0.0f;
    /** Where the last onset's step ends when a long tail (reverb, a ringing note) follows it;
        0 without such a tail. Read as a third length of the loop. */
    float tailTrimmedLength = 0.0f;
    float bestScore = 0.0f;
    float bpmCentre = 120.0f;
    TempoOptions options;
    float initialBpmEstimate = 0.0f;
    std::vector<std::pair<int, bool>> fileNameBpms;
    /** Tempi of the name that the onsets did not support at a simple ratio: left out of fileNameBpms. */
    std::vector<int> unsupportedNameBpms;
    /** The grooves that check fitted, reused by the candidate stages that follow it. */
    std::vector<GrooveInfo> nameCheckGrooves;
    std::vector<GrooveInfo> testedGrooves;
    GrooveInfo result;

private:
    void logAlways (const juce::String& text) const;
    void logVerbose (const juce::String& text) const;
    void warn (const juce::String& text) const;
    float distanceWeight (float distance) const;
    bool isConclusive (const GrooveInfo& groove) const;
    /** The candidate stages: name and length then onsets, or the beat tracker. */
    void findCandidateTempo();
    /** Finds the name's tempi that the onsets contradict (unsupportedNameBpms). */
    void checkFileNameBpms();
    /** (tight, loose) fit of the lengths to whole bars of beatsPerBar beats, each 0..1; the
        loose one only for the allowed bar counts. */
    std::pair<float, float> wholeBarsFit (float bpm, int beatsPerBar) const;

    static constexpr int weightTableSize = 64;
    const std::array<int, 11> allowedBarCounts{{1, 2, 4, 8, 16, 32, 48, 64, 80, 96, 128}};
    const juce::AudioBuffer<float>* buffer = nullptr;
    AnalysisReporter* reporter = nullptr;
    bool assumedFirstBeatAtStart = false;
    bool verbose = false;
    bool analysisDone = false;
    float steepness = 0.0f;
    std::array<float, weightTableSize> distanceWeights{};
    TempoDetectorFactory detectorFactory;
    Auftakt auftakt;
    /** Whether notes start at the onset that did not sound before it (see getBeatOnsets). */
    bool startsNewNotes (float time);
    std::unique_ptr<juce::dsp::FFT> noveltyTransform; // made at the first use, for one rate class
    int noveltyOrder = 0;
    std::pair<float, float> lastNovelty; // the last check's share of new bands and its most emerging band
    std::tuple<std::vector<float>, std::vector<float>, std::vector<float>, std::vector<float>> noveltyWork;
};

} // namespace SvAnalysis
