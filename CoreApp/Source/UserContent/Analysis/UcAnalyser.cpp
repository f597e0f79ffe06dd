/*
 * Takes one item from its file to an AnalysisJobResult. analyseAndHash settles the content hash
 * and picks the starting data: the item's own, an archive record or nothing. Audio then waits for
 * the decoder, and the decoded wav passes through the tagger chain and the vector analysis; MIDI
 * goes through the chain without audio. All taggers write to one working archive, so the later
 * ones see what the earlier ones added. Progress keeps the current stage under a lock, and the
 * tracker file names the item being tagged. Cancellation is polled between steps, not within them.
 */
#include "UserContent/Analysis/UcAnalyser.h"

#include "UserContent/Analysis/BPMDeepTagger.h"
#include "UserContent/Analysis/FeatureDeepTagger.h"
#include "UserContent/Analysis/InstrumentDeepTagger.h"
#include "UserContent/Analysis/KeyDeepTagger.h"
#include "UserContent/Rules/DeepTaggerRules.h"

#include "AnalyseProcess/sampleLoading/SampleLoadControllerInterface.h"
#include "AppOptions.h"
#include "Databases/ArchiveDatabase.h"
#include "Features/FeatureExtractor.h"
#include "FastSHA256.h"
#include "Files/SvAssets.h"
#include "Files/SvFileExtensions.h"
#include "Files/SvFileStatus.h"
#include "Files/SvRegularFile.h"
#include "Logging/SvError.h"
#include "Logging/SvLogger.h"
#include "Logging/SvStructuredLogger.h"
#include "SvAttribs.h"
#include "UserContent/Analysis/AIDeepTagger.h"
#include "SvOptionKeys.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <limits>

namespace
{
// One MiB, so that hashing reads the file in large blocks.
constexpr int hashBufferBytes = 1 << 20;
// Requests added when no archived analysis exists: hash, default tempo, key, rule tagging,
// features, classifier and vectors.
constexpr juce::uint64 fullAnalysisRequests = juce::uint64{0xf43} << 32;
// Requests added over an older archived analysis: hash, tempo with the stored tempo as hint,
// features.
constexpr juce::uint64 refreshRequests = juce::uint64{0x221} << 32;

std::unique_ptr<juce::InputStream> openFile (const juce::File& file)
{
    return Sv::openRegularFileForReading (file);
}

// Called only for the four states that end as not loadable, so the default text is the one for
// kBlacklisted.
juce::String notLoadableReason (SampleLoadState state)
{
    switch (state)
    {
    case SampleLoadState::kFailed: return "the decoder failed on it: ";
    case SampleLoadState::kTooLarge: return "it is longer or larger than the decoder takes: ";
    case SampleLoadState::kUnreadable: return "no decoder can read it: ";
    default: return "it crashed or hung the decoder before: ";
    }
}

// True when no byte differs from zero; analyseAndHash then reports the file as not found instead
// of storing such a hash.
bool isAllZero (const tkf::FastSHA256& digest)
{
    const auto raw = digest.getRawData();
    for (size_t i = 0; i < raw.getSize(); ++i)
        if (raw[i] != 0)
            return false;
    return true;
}

} // namespace

//==============================================================================
UcAnalyser::Progress::Progress (std::function<juce::uint32()> clockToUse) : clock (std::move (clockToUse))
{
    // Set in the body because now() reads the clock member, which must be initialised first.
    stageStart = now();
}

juce::uint32 UcAnalyser::Progress::now() const
{
    return clock ? clock() : juce::Time::getMillisecondCounter();
}

void UcAnalyser::Progress::start (const juce::File& file)
{
    const juce::ScopedLock sl (lock);
    fileName = file.getFileName();
    fileSize = Sv::FileStatus::of (file).size;
    stage = starting;
    stageStart = now();
}

void UcAnalyser::Progress::setStage (Stage newStage)
{
    const juce::ScopedLock sl (lock);
    stage = newStage;
    stageStart = now();
}

// The empty file name is what marks the idle state: describe() returns an empty string for it.
void UcAnalyser::Progress::finish()
{
    const juce::ScopedLock sl (lock);
    fileName = {};
    fileSize = 0;
    stage = starting;
}

UcAnalyser::Progress::Stage UcAnalyser::Progress::getStage() const
{
    const juce::ScopedLock sl (lock);
    return stage;
}

juce::String UcAnalyser::Progress::describe() const
{
    const juce::ScopedLock sl (lock);
    if (fileName.isEmpty())
        return {};
    // Whole seconds, rounded down: 2999 ms in a stage reads as 2 s.
    const auto seconds = (now() - stageStart) / 1000;
    return getStageName (stage) + " for " + juce::String (seconds) + " s: " + fileName + ", " +
           juce::String (fileSize / 1048576) + " MB";
}

juce::String UcAnalyser::Progress::getStageName (Stage stage)
{
    // There is no default label, so a compiler can warn when a new stage is not named here; the
    // return after the switch serves values outside the enum.
    switch (stage)
    {
    case starting: return "starting";
    case hashing: return "hashing";
    case lookingUpArchive: return "looking up the archive";
    case waitingForAudio: return "waiting for the decoded audio";
    case tagging: return "tagging";
    case vectorAnalysis: return "vector analysis";
    }
    return "unknown";
}

//==============================================================================
juce::File UcAnalyser::getFileToRead (const CloudItem& item)
{
    const auto path = item.getLocalFileForAnalysis();
    // A path that is not absolute gives an empty File, so it is never resolved against the current
    // working directory.
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

UcAnalyser::UcAnalyser (ArchiveDatabase& archiveDb, SvLogger& log, const juce::File& trackerToUse,
                        Seams seamsToUse, std::function<juce::uint32()> clock,
                        std::unique_ptr<VectorEngine> vectorEngine)
    : archive (archiveDb), logger (log), trackerFile (trackerToUse), seams (std::move (seamsToUse)),
      progress (std::move (clock)), reporter (log),
      featureExtractor (std::make_unique<SvAnalysis::FeatureExtractor> (reporter)),
      vectorAnalyser (std::move (vectorEngine))
{
    // The stream stays open for the analyser's whole life. Analysis does not depend on it: when
    // opening fails, the pointer is reset and both tracker methods return at once.
    tracker = std::make_unique<juce::FileOutputStream> (trackerFile, 1024);
    if (! tracker->openedOk())
    {
        SvError ("UcAnalyser: cannot open the decode tracker " + trackerFile.getFullPathName(), __FILE__, __LINE__,
                 SvStructuredLogger::warning)
            .raise();
        tracker.reset();
    }
}

UcAnalyser::~UcAnalyser() = default;

// The rule and key taggers keep references into the rules object, so it must outlive this
// analyser's taggers.
void UcAnalyser::addTaggers (svsdk::TagManager& tags, tkf::AppOptions& settings, DeepTaggerRules& rules)
{
    // The chain runs in this order: instrument rules, key, tempo, features, instrument
    // classifier. The feature tagger decides loop or one-shot from the tempo tagger's tag.
    installTagger ([&rules] { return std::make_unique<InstrumentDeepTagger> (rules.tagRules); });
    // Capturing by reference is fine here, because installTagger calls the lambda before it
    // returns and does not store it.
    installTagger (
        [&tags, &settings, &rules]
        {
            return std::make_unique<KeyDeepTagger> (
                tags, rules.keyRules,
                KeyDeepTagger::makePitchAnalysis ((bool) settings[Sv::optionDisableTonartAnalysis],
                                                  juce::JUCEApplicationBase::getCommandLineParameterArray()));
        });
    installTagger ([] { return std::make_unique<BPMDeepTagger>(); });
    // Borrows the analyser's own extractor, which the classifier below is given as well, so the
    // extractor must live as long as the chain.
    installTagger ([this] { return std::make_unique<FeatureDeepTagger> (*featureExtractor); });
    installTagger ([&]
    {
        return std::make_unique<AIDeepTagger> (*featureExtractor, tags, Sv::getAsset ("classifiers/instruments", "model.pb"),
                                               Sv::getAsset ("classifiers/instruments", "tags.xml"),
                                               "Instrument_classifier");
    });
}

// Takes a factory instead of a finished tagger so that the constructor runs inside the try block.
// A tagger whose constructor throws a std::exception is reported and left out, and the others are
// still installed in their order.
void UcAnalyser::installTagger (const std::function<std::unique_ptr<DeepTagger>()>& make)
{
    try
    {
        if (auto tagger = make())
            taggers.add (tagger.release());
    }
    catch (const std::exception& e)
    {
        SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::error,
                                         "Error initialising analyser: " + juce::String (e.what()));
    }
}

bool UcAnalyser::shouldBailOut()
{
    // A pool job can be told to stop while its thread lives on, so the thread and the job are both
    // asked. Outside a pool there is no current job and only the thread counts.
    if (juce::Thread::currentThreadShouldExit())
        return true;
    auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    return job != nullptr && job->shouldExit();
}

void UcAnalyser::sleep (int milliseconds) const
{
    if (seams.sleep)
        seams.sleep (milliseconds);
    else
        juce::Thread::sleep (milliseconds);
}

void UcAnalyser::enterStage (Progress::Stage stage) const
{
    // setStage has released its lock by the time the hook runs, so the hook can query the progress
    // without holding it up.
    progress.setStage (stage);
    if (seams.onStage)
        seams.onStage (stage);
}

//==============================================================================
AnalysisJobResult UcAnalyser::analyseAndHash (const CloudItem& item, SampleLoadControllerInterface& decoder) const
{
    // An item without an id gets a default result before any file access.
    if (item.getUuid().isNull())
        return {};

    const auto file = UcAnalyser::getFileToRead (item);
    // Existence is checked before the file type, so a missing file is reported as not found and
    // not as unloadable.
    if (! Sv::FileStatus::of (file).existsAsFile())
        return AnalysisJobResult::fileNotFound (item);
    if (! Sv::isRegularFile (file))
    {
        // A FIFO, socket or device named like a sound: opening it could wait for ever, and
        // nothing in it is a sound file. Marked unloadable, never opened.
        logger.warn ("analyseAndHash: not a regular file, marked unloadable: " + file.getFullPathName());
        return AnalysisJobResult::fileReadError (item, CloudItemArchive::nullItem);
    }
    logger.debug ("analyseAndHash: " + file.getFullPathName());

    const auto storedHash = item.getAttribute (SvAttribs::sha256);
    // An empty attribute and the null item's hash both count as no hash; the file is then hashed
    // even when no hash was requested.
    const bool storedHashValid = storedHash.isNotEmpty() && ! storedHash.equalsIgnoreCase (CloudItemArchive::nullItem.hash);
    const auto flags = item.getFlags();
    const bool hashRequested = flags.test (CloudItemFlags::ANALYSE_HASH);

    auto hash = storedHash;
    if (! storedHashValid || hashRequested)
    {
        enterStage (Progress::hashing);
        auto stream = seams.openForHashing ? seams.openForHashing (file) : openFile (file);
        // The stored hash goes back with the error, because no new one could be computed.
        if (stream == nullptr)
            return AnalysisJobResult::fileReadError (item, {storedHash, 2, {}, {}, {}});
        // Wraps the stream by reference, so the stream must stay alive until the digest is
        // complete.
        juce::BufferedInputStream buffered (*stream, hashBufferBytes);
        const tkf::FastSHA256 digest (buffered, -1);
        bytesHashed += buffered.getPosition();
        // Hashing cannot be interrupted from here, so a stop request made meanwhile takes effect
        // at this point, before the digest is used.
        if (shouldBailOut())
            return AnalysisJobResult::cancelled (item);
        if (isAllZero (digest))
            return AnalysisJobResult::fileNotFound (item);
        hash = digest.toHexString();
        if (storedHash.length() > 7)
            logger.debug ("Replacing old hash: " + storedHash + " with new hash: " + hash);
    }

    // Other content under the same name: what the analysis found in the old content is no
    // longer true of it, so it is analysed as a new file (and the write-back forgets the old
    // analysis before it applies the new one).
    const bool contentChanged = storedHashValid && hashRequested && ! hash.equalsIgnoreCase (storedHash);
    if (contentChanged)
        logger.debug ("analyseAndHash: the content changed, analysed anew: " + file.getFullPathName());

    CloudItemArchive working{hash, 2, {}, {}, {}};
    // Only the request bits inside pendingMask are carried on; the branches below may add more.
    CloudItemFlags workingFlags (flags.toUInt64() & pendingMask);
    // Three cases: a valid stored hash with no hash request, or with a new hash equal to it,
    // continues from the item's own data; a changed hash and a missing one both go to the archive,
    // looked up by the new hash.
    if (storedHashValid && ! contentChanged)
    {
        working = CloudItemArchive::extractArchiveData (item, 2);
        // The two hashes can differ only in letter case here, since any other difference would
        // have set contentChanged.
        if (hashRequested)
            working.hash = hash;
    }
    else
    {
        enterStage (Progress::lookingUpArchive);
        const auto record = archive.getArchiveRecord (hash, 1);
        if (record == CloudItemArchive::nullItem)
        {
            // No record for this content, so everything is requested on top of what the item
            // already asks for.
            workingFlags |= CloudItemFlags (fullAnalysisRequests);
        }
        else if (record.getAnalysisVersion() >= (double) currentAnalysisVersion || ! item.hasAudioFileExtension (true))
        {
            // A record of the current version is complete, and an item without an audio extension
            // takes its record at any version; either way nothing is decoded.
            return AnalysisJobResult::restoredFromArchive (item, record).withContentChanged (contentChanged);
        }
        else
        {
            // The older record is merged before the taggers run, so they start from its tags and
            // attributes and can replace values in them.
            working.mergeTagsAndAttribsFrom (record);
            // The requests sit in the upper half of the 64-bit word: 0x221 shifted by 32 sets bits
            // 32, 37 and 41. They are added to the pending ones and clear none.
            workingFlags |= CloudItemFlags (refreshRequests);
        }
    }

    if (! item.hasAudioFileExtension (true))
    {
        // Presets, kit files and other files that are not sounds: the child would refuse to
        // decode them, which ends their analysis with the hash and the index-time tags. The
        // rules' instrument tags are for sounds: a preset named Hat_o.ds is no hi-hat.
        if (! Sv::hasMidiExtension (file))
            return AnalysisJobResult::completed (item, working, workingFlags).withContentChanged (contentChanged);

        // MIDI files have nothing to decode either, but their taggers read the name (tempo,
        // key) and the rules: the chain gets the path alone.
        const auto path = file.getFullPathName();
        enterStage (Progress::tagging);
        writeTrackerRecord (item.getUuid(), path);
        SvAnalysis::DeepTaggerFileInfo info;
        info.path = path;
        auto result = runTaggers (item, path, working, workingFlags, info);
        clearTrackerRecord();
        return std::move (result).withContentChanged (contentChanged);
    }
    return waitForDecodeAndTag (item, file, working, workingFlags, decoder).withContentChanged (contentChanged);
}

AnalysisJobResult UcAnalyser::waitForDecodeAndTag (const CloudItem& item, const juce::File& file,
                                                   CloudItemArchive& working, CloudItemFlags flags,
                                                   SampleLoadControllerInterface& decoder) const
{
    // Requests the sample once up front and then polls the decoder. The loop has no time limit of
    // its own: it ends with the audio, with a final decoder state or with a stop request.
    enterStage (Progress::waitingForAudio);
    (void) decoder.requestSample (file);
    juce::Thread::yield();

    juce::MemoryBlock wav;
    juce::String formatName;
    bool arrived = false;
    for (int attempt = 1;; ++attempt)
    {
        // Tagging starts one pass after the audio arrives, so the stop check at the end of the
        // loop still runs between the two.
        if (arrived)
            return analyzeTagsAndAttributes (item, file.getFullPathName(), working, flags, std::move (wav), formatName);
        if (juce::Thread::currentThreadShouldExit())
            return AnalysisJobResult::cancelled (item);

        auto outcome = decoder.requestSampleAndGetData (file);
        switch (outcome.status)
        {
        case SampleLoadState::kNotRequested:
            // The decoder does not know the request made above, so it is reported, made again and
            // polling goes on.
            SvError ("sample marked not requested during analysis", __FILE__, __LINE__, SvStructuredLogger::warning)
                .raise();
            (void) decoder.requestSample (file);
            break;
        case SampleLoadState::kLoaded:
            // The wav is moved, not copied, on its way from the decoder to the tagging step.
            wav = std::move (outcome.audio);
            formatName = outcome.formatName;
            arrived = true;
            break;
        case SampleLoadState::kNoDecoder:
            // A core without its analysis child: the file ends analysed without tags.
            return AnalysisJobResult::completed (item, working, flags);
        case SampleLoadState::kFailed:
            // The file went while it was being decoded: that is no fault of its content.
            if (! Sv::FileStatus::of (file).existsAsFile())
                return AnalysisJobResult::fileNotFound (item);
            [[fallthrough]];
        case SampleLoadState::kTooLarge:
        case SampleLoadState::kUnreadable:
        case SampleLoadState::kBlacklisted:
            // The decoder failed on it, it is too long, no decoder reads it, or it crashed or
            // hung the decoder before: it is no sound this program can load, and says so,
            // rather than passing for one analysed without tags.
            logger.warn ("analyseAndHash: marked as not loadable, " + notLoadableReason (outcome.status) +
                         file.getFullPathName());
            return AnalysisJobResult::fileReadError (item, working);
        case SampleLoadState::kRetry:
            return AnalysisJobResult::deferred (item);
        case SampleLoadState::kRequested:
        default:
            break;
        }

        if (shouldBailOut())
            return {};
        // The wait is the square of the attempt in milliseconds, held between 4 and 300: attempts
        // 1 and 2 wait 4 ms, attempt 3 waits 9, attempt 10 waits 100, attempt 17 waits 289, and
        // from attempt 18 on it is 300. Short files are picked up quickly and long ones are not
        // polled hard.
        if (! arrived)
            sleep (juce::jmin (juce::jmax (attempt * attempt, 4), 300));
    }
}

AnalysisJobResult UcAnalyser::analyzeTagsAndAttributes (const CloudItem& item, const juce::String& path,
                                                        CloudItemArchive& working, CloudItemFlags flags,
                                                        juce::MemoryBlock&& wav, juce::String formatName) const
{
    enterStage (Progress::tagging);
    // Written before the wav is parsed, so a crash in the reader or in a tagger leaves this item's
    // id and path on disk.
    writeTrackerRecord (item.getUuid(), path);

    const auto readerFailure = [&] (const juce::String& what)
    {
        SvError ("UcAnalyser::analyzeTagsAndAttributes " + path + what, __FILE__, __LINE__,
                 SvStructuredLogger::warning)
            .raise();
        return AnalysisJobResult::fileReadError (item, working);
    };

    juce::WavAudioFormat wavFormat;
    // The memory stream reads wav in place without a copy, so wav must stay unchanged while the
    // reader exists. The reader takes over the stream, and the last argument has it deleted when
    // no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (
        wavFormat.createReaderFor (new juce::MemoryInputStream (wav, false), true));
    if (reader == nullptr)
        return readerFailure (" failed to create reader for file that was loaded by remote process");
    if (reader->lengthInSamples < 1)
        return readerFailure (" has no audio in the wav loaded by remote process");

    // A header that claims more frames than the bytes hold (truncated or garbage data) is a
    // read failure, not a huge zero-filled buffer.
    const auto frames = reader->lengthInSamples;
    const auto channels = (juce::int64) reader->numChannels;
    // Stereo at 16 bits gives 2 * 2 = 4 bytes per frame, so a header claiming 1000 frames needs at
    // least 4000 bytes. The minimum of 1 keeps a bit depth below 8 from turning the product below
    // into zero.
    const auto bytesPerFrame = juce::jmax ((juce::int64) 1, channels * (juce::int64) (reader->bitsPerSample / 8));
    // The frame count is held to the int range first, because AudioBuffer takes its length as an
    // int and because that keeps the 64-bit product small. The size includes the wav header, so
    // this is an upper bound and not an exact match.
    if (channels < 1 || frames > std::numeric_limits<int>::max() || frames * bytesPerFrame > (juce::int64) wav.getSize())
        return readerFailure (" failed to read wav data for file that was loaded by remote process");
    juce::AudioBuffer<float> buffer ((int) channels, (int) frames);
    if (! reader->read (&buffer, 0, (int) frames, 0, true, true))
        return readerFailure (" failed to read wav data for file that was loaded by remote process");

    SvAnalysis::DeepTaggerFileInfo info;
    // These pointers lead to the wav and to a local buffer, so they are valid only until this
    // method returns; a tagger must not keep them.
    info.fileData = &wav;
    info.buffer = &buffer;
    info.path = path;
    info.format = std::move (formatName);
    info.sampleRate = reader->sampleRate;
    info.metadata = reader->metadataValues;
    bytesDeepTagged += (juce::int64) wav.getSize();

    auto result = runTaggers (item, path, working, flags, info);
    // Vectors are computed only after the chain has completed, never for a failed or cancelled
    // item, and the vector analyser sees the working archive with the tags just added.
    if (result.kind == AnalysisJobResult::Kind::completed &&
        vectorAnalyser.shouldAnalyse (item, path, working, flags, info))
    {
        enterStage (Progress::vectorAnalysis);
        result.vectors = vectorAnalyser.analyse (item, working, info);
    }
    // Cleared only now: an engine call that hangs leaves the item named in the tracker.
    clearTrackerRecord();
    return result;
}

AnalysisJobResult UcAnalyser::runTaggers (const CloudItem& item, const juce::String& path,
                                          CloudItemArchive& working, CloudItemFlags flags,
                                          const SvAnalysis::DeepTaggerFileInfo& file) const
{
    bool failed = false;
    for (auto* tagger : taggers)
    {
        juce::Result outcome = juce::Result::ok();
        try
        {
            // shouldAnalyse is inside the try block too, so an exception from the decision counts
            // as a failure of that tagger. A tagger that declines leaves the outcome at ok.
            if (tagger->shouldAnalyse (item, path, flags))
                outcome = tagger->analyse (item, flags, working, file);
        }
        catch (const std::exception& e)
        {
            outcome = juce::Result::fail (e.what());
        }
        // The stop request is checked before the outcome, so a tagger that fails while the job is
        // being stopped does not mark the file as unreadable.
        if (shouldBailOut())
        {
            logger.debug ("Analysis of " + path + " cancelled.");
            break;
        }
        if (outcome.failed())
        {
            logger.debug ("Analysis of " + path + " failed, " + outcome.getErrorMessage());
            failed = true;
            break;
        }
    }

    // Asked again so that a stop request arriving after the loop also wins over a failure.
    if (shouldBailOut())
        return AnalysisJobResult::cancelled (item);
    if (failed)
        return AnalysisJobResult::fileReadError (item, working);
    return AnalysisJobResult::completed (item, working, flags);
}

//==============================================================================
void UcAnalyser::writeTrackerRecord (const juce::Uuid& uuid, const juce::String& path) const
{
    if (tracker == nullptr)
        return;
    // writeString ends each string with a zero byte. The id's 32 hex digits fill bytes 0 to 31,
    // the separator follows at byte 33, and the path starts at byte 35. The record is written from
    // position 0 over the previous one, so the tail of a longer old record can remain behind the
    // new path's zero byte.
    juce::MemoryOutputStream record;
    record.writeString (uuid.toString());
    record.writeString (" ");
    record.writeString (path);
    (void) tracker->setPosition (0);
    (void) tracker->write (record.getData(), record.getDataSize());
    // Without the flush the record could still sit in the stream's buffer when the process dies.
    tracker->flush();
}

void UcAnalyser::clearTrackerRecord() const
{
    if (tracker == nullptr)
        return;
    // Zeroing the first 16 bytes is enough: the record starts with a zero-terminated id, which now
    // reads as empty, while the rest of the old bytes stay in the file.
    const char zeros[16] = {};
    (void) tracker->setPosition (0);
    (void) tracker->write (zeros, sizeof (zeros));
    tracker->flush();
}
