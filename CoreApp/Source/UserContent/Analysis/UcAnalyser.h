#pragma once

#include "UserContent/Analysis/UcVectorAnalyser.h"
#include "UserContent/Analysis/AnalysisJobResult.h"
#include "UserContent/Analysis/DeepTagger.h"
#include "UserContent/Analysis/SvLoggerAnalysisReporter.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

class ArchiveDatabase;
class DeepTaggerRules;
class SampleLoadControllerInterface;
class SvLogger;

namespace SvAnalysis
{
class FeatureExtractor;
}
namespace svsdk
{
class TagManager;
}
namespace tkf
{
class AppOptions;
}

/** Analyses one item of the user's library at a time: makes sure its content hash is known,
    reuses an archived analysis of the same content when it is recent enough, and otherwise has
    the analysis child decode the file and runs the tagger chain over the audio. It never
    writes the item database; everything goes into the returned AnalysisJobResult.

    The analysis pool owns one per thread and lends it to one job at a time; only the progress
    record is read by other threads. While a tagger runs, the tracker file names the item, so
    that a crash in the middle of tagging is known at the next start. */
class UcAnalyser
{
public:
    /** What the analyser is doing, for crash and shutdown reports. Any thread.

        Stages move starting -> hashing (only when hashing) -> looking up the archive (only when
        it is consulted) -> waiting for the decoded audio -> tagging -> vector analysis; finish()
        returns to starting with no file. */
    class Progress
    {
    public:
        enum Stage : int
        {
            starting = 0,
            hashing = 1,
            lookingUpArchive = 2,
            waitingForAudio = 3,
            tagging = 4,
            vectorAnalysis = 5
        };

        /** @param clock milliseconds, the millisecond counter unless a test gives another */
        explicit Progress (std::function<juce::uint32()> clock = {});

        void start (const juce::File& file);
        void setStage (Stage stage);
        void finish();
        Stage getStage() const;
        /** "tagging for 2 s: kick.wav, 3 MB", rounded down; empty between items. */
        juce::String describe() const;
        static juce::String getStageName (Stage stage);

    private:
        juce::uint32 now() const;

        const std::function<juce::uint32()> clock;
        juce::CriticalSection lock;
        Stage stage = starting;
        juce::uint32 stageStart = 0;
        juce::String fileName;
        juce::int64 fileSize = 0;
    };

    /** Where the analyser meets the clock and the disk, replaceable by tests. */
    struct Seams
    {
        std::function<void (int milliseconds)> sleep;
        /** The stream the hash reads, or null when the file cannot be opened. */
        std::function<std::unique_ptr<juce::InputStream> (const juce::File&)> openForHashing;
        /** Told of every stage the analysis enters, on the analysing thread. */
        std::function<void (Progress::Stage)> onStage;
    };

    /** @param vectorEngine the engine of the vector step, or null: then no vectors are computed */
    UcAnalyser (ArchiveDatabase& archive, SvLogger& logger, const juce::File& trackerFile,
                Seams seams = {}, std::function<juce::uint32()> clock = {},
                std::unique_ptr<VectorEngine> vectorEngine = {});
    ~UcAnalyser();

    /** Installs the taggers whose classes this build has, in their fixed running order. Once,
        before any analysis. */
    void addTaggers (svsdk::TagManager& tags, tkf::AppOptions& settings, DeepTaggerRules& rules);
    /** Appends the tagger the factory makes; a factory that throws leaves it out and raises
        "Error initialising analyser: " with the exception's text. */
    void installTagger (const std::function<std::unique_ptr<DeepTagger>()>& make);
    int getNumTaggers() const { return taggers.size(); }

    /** The whole analysis of one item; the decoder is shared by every analyser. */
    AnalysisJobResult analyseAndHash (const CloudItem& item, SampleLoadControllerInterface& decoder) const;

    /** The tagging step on decoded WAV bytes, read in place. */
    AnalysisJobResult analyzeTagsAndAttributes (const CloudItem& item, const juce::String& path,
                                                CloudItemArchive& archive, CloudItemFlags flags,
                                                juce::MemoryBlock&& wav, juce::String formatName) const;

    /** The file an analysis reads: the donor file of an item waiting for Cloud Storage, else
        the local file; a non-existent file when the item has no usable path. */
    static juce::File getFileToRead (const CloudItem& item);

    /** The calling thread was asked to exit, or its pool job to stop. */
    static bool shouldBailOut();

    Progress& getProgress() const noexcept { return progress; }
    UcVectorAnalyser& getVectorAnalyser() noexcept { return vectorAnalyser; }
    const UcVectorAnalyser& getVectorAnalyser() const noexcept { return vectorAnalyser; }
    const juce::File& getTrackerFile() const noexcept { return trackerFile; }
    SvAnalysis::FeatureExtractor& getFeatureExtractor() noexcept { return *featureExtractor; }

    /** The bytes read through the hash and the WAV bytes handed to the taggers since the last
        call; both counters restart at 0. */
    juce::int64 takeBytesHashed() noexcept { return bytesHashed.exchange (0); }
    juce::int64 takeBytesDeepTagged() noexcept { return bytesDeepTagged.exchange (0); }

    /** The pending-analysis requests (bits 1, 32-44 and 49). */
    static constexpr juce::uint64 pendingMask = CloudItemFlags::analysisFlags;
    /** The analysis version below which an archived audio analysis is done again. */
    static constexpr float currentAnalysisVersion = 0.21f;

private:
    AnalysisJobResult waitForDecodeAndTag (const CloudItem& item, const juce::File& file, CloudItemArchive& archive,
                                           CloudItemFlags flags, SampleLoadControllerInterface& decoder) const;
    /** Runs the chain on the file info; the caller has written the tracker record. */
    AnalysisJobResult runTaggers (const CloudItem& item, const juce::String& path, CloudItemArchive& archive,
                                  CloudItemFlags flags, const SvAnalysis::DeepTaggerFileInfo& file) const;
    void writeTrackerRecord (const juce::Uuid& uuid, const juce::String& path) const;
    void clearTrackerRecord() const;
    void sleep (int milliseconds) const;
    void enterStage (Progress::Stage stage) const;

    ArchiveDatabase& archive;
    SvLogger& logger;
    const juce::File trackerFile;
    const Seams seams;
    std::unique_ptr<juce::FileOutputStream> tracker;
    mutable std::atomic<juce::int64> bytesHashed{0};
    mutable std::atomic<juce::int64> bytesDeepTagged{0};
    mutable Progress progress;
    juce::OwnedArray<DeepTagger> taggers;
    SvLoggerAnalysisReporter reporter;
    std::unique_ptr<SvAnalysis::FeatureExtractor> featureExtractor;
    UcVectorAnalyser vectorAnalyser;

    JUCE_DECLARE_NON_COPYABLE (UcAnalyser)
};
