/*
 * Replaces a file's instrument tags with those a neural network picks from its audio features.
 * Construction turns the tag tree and the tags file into lookup tables that later calls only read,
 * and throws when the tags file can't be used. Each analysis then brings the record's features up
 * to date, ends early for a skipped tag, translates the features into network inputs, scores them
 * and lets InstrumentTagChoice turn the scores into tags. The record's tags change only in the
 * last step.
 */
#include "UserContent/Analysis/AIDeepTagger.h"

#include "Features/FeatureExtractor.h"
#include "Files/SvFileExtensions.h"
#include "Logging/SvDebugLogger.h"
#include "Logging/SvError.h"
#include "Tags/CommonTag.h"
#include "Tags/TagManager.h"

#include <stdexcept>

namespace
{
/** How deep below the instruments tag the instrument branch is read. */
constexpr int instrumentBranchDepth = 10;

[[noreturn]] void fail (const juce::String& message)
{
    throw std::runtime_error (message.toStdString());
}

/** Logs the text as an information-level report. */
void report (SvLogger& logger, const juce::String& text)
{
    logger.log (SvError (text));
}
} // namespace

// Members are initialised in the order the header declares them. The translator takes the model's
// address and logger may refer to *ownLogger, so model and ownLogger have to stay declared ahead
// of them.
AIDeepTagger::AIDeepTagger (SvAnalysis::FeatureExtractor& featureExtractor, svsdk::TagManager& tags,
                            const juce::File& networkFile, const juce::File& tagsFile, const juce::String&,
                            SvLogger* log)
    : extractor (featureExtractor),
      tagManager (tags),
      model (networkFile),
      translator (&model),
      ownLogger (log == nullptr ? std::make_unique<SvDebugLogger> ("AI Analyser") : nullptr),
      logger (log == nullptr ? *ownLogger : *log)
{
    translator.populate();
    // Has to run before the loop below, which looks the skip names up in labelTags; with an empty
    // table no file would ever be skipped. A name that has no entry there is passed over silently.
    cacheTags (tagsFile);
    for (const auto& name : getSkipNames())
    {
        const auto found = labelTags.find (name);
        if (found != labelTags.end())
            skipTagIds.push_back (found->second);
    }
}

AIDeepTagger::~AIDeepTagger() = default;

const juce::StringArray& AIDeepTagger::getSkipNames()
{
    static const juce::StringArray names{
        "DOUBLEBASS", "CELLO",   "STRING",   "VIOLIN",    "VIOLA",     "ACCORDION", "BASSOON",   "CLARINET",
        "FLUTE",      "HARMONICA", "HORN",   "OBOE",      "PANPIPE",   "SAXOPHONE", "TROMBONE",  "TRUMPET",
        "TUBA",       "VOCODER", "COWBELL",  "CAJON",     "DJEMBI",    "GONG",      "GUIRO",     "RAINSTICK",
        "TABLA",      "URUMI",   "BANJO",    "HARP",      "KOTO",      "MANDOLIN",  "SITAR",     "UKELELE",
        "GLOCKENSPIEL", "MARIMBA", "VIBRAPHONE", "XYLOPHONE"};
    return names;
}

void AIDeepTagger::cacheTags (const juce::File& tagsFile)
{
    const auto cannotLoad = "Error - can't load XML file " + tagsFile.getFullPathName();
    if (! tagsFile.existsAsFile())
        fail (cannotLoad);
    labelTags.clear();
    ancestors.clear();

    instrumentTagIds = tagManager.getTagIdsWithParentRecursively (CommonTag::instrumentsTag, instrumentBranchDepth);
    for (const auto& tag : instrumentTagIds)
    {
        std::vector<juce::Uuid> above;
        // Keeps the parents listed before the first of the instruments, root or invalid tag and
        // drops whatever follows it. A list of the tag itself, one group, the instruments tag and
        // the root leaves just the group.
        for (const auto& entry : tagManager.getAllParentsFor (tag))
        {
            if (entry == CommonTag::instrumentsTag || entry == CommonTag::rootTagId || entry == CommonTag::invalidTagId)
                break;
            if (entry != tag)
                above.push_back (entry);
        }
        // A tag directly below the instruments tag gets no entry, so a missing key means "no
        // ancestors" and not an error.
        if (! above.empty())
            ancestors[tag] = std::move (above);
    }

    if (const auto read = InstrumentTagChoice::readLabelTags (tagsFile, model.getLabels(), labelTags); read.failed())
        fail (read.getErrorMessage());
}

bool AIDeepTagger::shouldAnalyse (const CloudItem&, const juce::String& path, CloudItemFlags flags)
{
    return flags.test (CloudItemFlags::ANALYSE_AI) && Sv::hasAudioExtension (path, true);
}

juce::Result AIDeepTagger::useFeaturesOfThisVersion (CloudItemArchive& record,
                                                     const SvAnalysis::DeepTaggerFileInfo& info)
{
    // A record without a version counts as outdated. The cast to float matters for the exact
    // comparison: 1.1 as a double differs from 1.1f, but equals it once narrowed.
    const auto version = record.features.find (SvAnalysis::FeatureType::analyserVersion);
    if (version != record.features.end() &&
        (float) (double) version->second == SvAnalysis::FeatureExtractor::analyserVersion)
        return juce::Result::ok();

    // Extracted into a separate map and moved over only on success, so a failed extraction leaves
    // the record's old features in place.
    SvAnalysis::FeatureMap fresh;
    const auto extracted = extractor.analyse (info, fresh, false);
    if (extracted.failed())
    {
        report (logger, extracted.getErrorMessage());
        return extracted;
    }
    record.features = std::move (fresh);
    return juce::Result::ok();
}

juce::Result AIDeepTagger::analyse (const CloudItem&, CloudItemFlags, CloudItemArchive& record,
                                    const SvAnalysis::DeepTaggerFileInfo& info)
{
    if (const auto features = useFeaturesOfThisVersion (record, info); features.failed())
        return features;

    for (const auto& tag : record.tags) // std::set: the uuids' byte order
        if (std::find (skipTagIds.begin(), skipTagIds.end(), tag) != skipTagIds.end())
        {
            report (logger, "\nAI classifier skipped file " + info.path + ", because it had tag " +
                                tagManager.getTagWithId (tag).getCapitalizedName() + "\n");
            // A skip counts as success: the tags stay as they are, and features extracted just
            // above remain in the record.
            return juce::Result::ok();
        }

    std::vector<float> values;
    translator.getModelFeatures (record.features, values);
    const auto results = model.process (values, true);

    // Built before the choice is made, so the scores are logged for a discarded result too.
    auto text = "\nClassifier results for file: " + info.path + "\n";
    for (const auto& result : results)
        text << " " << result.toString();

    const auto choice = InstrumentTagChoice::choose (results, labelTags, ancestors);
    // Logged once per analyser and only for the first such label. The label table is fixed after
    // construction, so the same gap would otherwise be logged again for file after file.
    if (! choice.labelsWithoutTag.isEmpty() && ! reportedLabelWithoutTag)
    {
        reportedLabelWithoutTag = true;
        logger.debug ("AI classifier label without a tag in tags.xml: " + choice.labelsWithoutTag[0]);
    }

    if (choice.tags.empty())
    {
        text = "**Did not find a good enough match, discarding results **\n" + text;
    }
    else
    {
        // The whole cached instrument branch is erased before the insert; the other way round, the
        // tags just chosen would be erased with it. Tags outside the branch, such as a loop tag,
        // survive.
        for (const auto& tag : instrumentTagIds)
            record.tags.erase (tag);
        record.tags.insert (choice.tags.begin(), choice.tags.end());
    }
    report (logger, text);
    return juce::Result::ok();
}
