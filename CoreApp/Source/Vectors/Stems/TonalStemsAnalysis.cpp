/*
 * Runs one analysis from decoded audio to a harmony vector, and looks after the run folders that
 * may be kept on disk. run separates the audio, turns stem energies into shares, and lets those
 * shares decide both whether to analyse and which engine to use. The measures collected on the way
 * feed the decision file, the summary line and the analytics event alike. Failures to write a run
 * folder do not change the outcome. run does not clean up old folders itself; removeOldRuns has to
 * be called separately.
 */
#include "TonalStemsAnalysis.h"

#include "Files/SvContainedDelete.h"
#include "Files/SvFileLocations.h"
#include "Logging/CoreLogger.h"
#include "Logging/SvError.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
using Engine = VectorEngineFactory::Engine;

// Read from the options on each call, so a changed setting counts from the next call on.
bool debugLoggingIsOn()
{
    return (bool) Sv::getAppOptions()[Sv::optionDebugLogging];
}

/** Rounded to the nearest integer, ties to even. */
juce::int64 rounded (double value)
{
    // With the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    return (juce::int64) std::nearbyint (value);
}

// A silent whole gives 0 instead of a division by zero, which would put NaN or infinity into the
// measures.
double shareOf (double part, double whole)
{
    return whole > 0.0 ? part / whole : 0.0;
}

/** What one run measured, for the decision file, the summary and the event. */
struct Measures
{
    // The shares have different bases: drums, tonal and unexplained are parts of a mix, while bass
    // is a part of the tonal energy. They are fractions here and become percentages only in the
    // event and in the message for nothing tonal.
    double seconds = 0.0, drumShare = 0.0, tonalShare = 0.0, bassShare = 0.0, unexplainedShare = 0.0;
    double separateMs = 0.0, analyseMs = 0.0;
    bool nothingTonal = false;
};

// Writes the measures beside the thresholds they were compared with, so that a kept run can be
// understood later from its folder alone. An empty engine name means that no engine analysed the
// audio.
void writeDecision (const juce::File& file, const juce::File& analysedFile, const TonalStemsRecipe& recipe,
                    double bpm, double sampleRate, const Measures& m, const juce::String& engineName,
                    const juce::String& description, const juce::String& stemsVersion, const juce::String& error)
{
    auto* decision = new juce::DynamicObject();
    // The object is reference counted; this var owns it and frees it on return, so decision must
    // not be deleted by hand.
    const juce::var keep (decision);
    decision->setProperty ("source", analysedFile.getFullPathName());
    decision->setProperty ("recipe", recipe.getName());
    decision->setProperty ("bpm", bpm);
    decision->setProperty ("sampleRate", sampleRate);
    decision->setProperty ("seconds", m.seconds);
    decision->setProperty ("drumShareOfMix", m.drumShare);
    decision->setProperty ("tonalShareOfMix", m.tonalShare);
    decision->setProperty ("nothingTonalShare", TonalStemsAnalysis::nothingTonalShare);
    decision->setProperty ("nothingTonal", m.nothingTonal);
    decision->setProperty ("bassShareOfTonal", m.bassShare);
    decision->setProperty ("unexplainedShareOfMix", m.unexplainedShare);
    decision->setProperty ("selectiveBassShare", TonalStemsRecipe::selectiveBassShare);
    decision->setProperty ("engine", engineName);
    decision->setProperty ("result", description);
    decision->setProperty ("separateMs", rounded (m.separateMs));
    decision->setProperty ("analyseMs", rounded (m.analyseMs));
    decision->setProperty ("stemsVersion", stemsVersion);
    decision->setProperty ("error", error);
    // Not reported: the run folder is a debugging aid.
    [[maybe_unused]] const bool written =
        file.replaceWithText (juce::JSON::toString (keep, false, 15), false, false, "\r\n");
}

// Sends the measures as strings, with times in whole milliseconds and shares in whole percent.
void raiseEvent (const TonalStemsRecipe& recipe, const juce::String& engine, const Measures& m, int numSamples,
                 double sampleRate)
{
    juce::StringPairArray data;
    data.set ("recipe", recipe.getName());
    data.set ("engine", engine);
    data.set ("nothing_tonal", m.nothingTonal ? "true" : "false");
    // 24000 samples at 48000 Hz give 500.
    data.set ("audio_ms_int", juce::String (rounded (numSamples * 1000.0 / sampleRate)));
    data.set ("separate_ms_int", juce::String (rounded (m.separateMs)));
    data.set ("analyse_ms_int", juce::String (rounded (m.analyseMs)));
    // A share of 0.456 is sent as 46.
    data.set ("tonal_share_pct_int", juce::String (rounded (m.tonalShare * 100.0)));
    data.set ("bass_share_pct_int", juce::String (rounded (m.bassShare * 100.0)));
    data.set ("drum_share_pct_int", juce::String (rounded (m.drumShare * 100.0)));
    SvError ("tonal_stems_analysis", __FILE__, __LINE__, SvStructuredLogger::info).withStringArray (data).raise();
}
} // namespace

// explicitRoot is taken from the parameter, because outputRoot has already been replaced by the
// default when the parameter was empty. This flag is what keeps a caller's folder from being
// cleaned and makes runs there keep their stems.
TonalStemsAnalysis::TonalStemsAnalysis (const juce::File& root, const StemSplitterLibrary& library, Clock clockToUse)
    : outputRoot (root == juce::File() ? defaultOutputRoot() : root), explicitRoot (root != juce::File()),
      separator (library), clock (std::move (clockToUse))
{
}

juce::File TonalStemsAnalysis::defaultOutputRoot()
{
    return Sv::getSvFilesLocation().getChildFile ("temp").getChildFile ("tonal-stems");
}

juce::Time TonalStemsAnalysis::now() const
{
    // An empty function stands for the system clock and must not be called, hence the test.
    return clock ? clock() : juce::Time::getCurrentTime();
}

bool TonalStemsAnalysis::keepsStems() const
{
    return explicitRoot || debugLoggingIsOn();
}

void TonalStemsAnalysis::removeOldRuns() const
{
    if (explicitRoot)
        return;

    // Without debug logging the cut-off is the present moment, so every run folder last modified
    // before now goes. With it, a folder changed six days ago stays and one changed eight days ago
    // goes.
    auto cutOff = now();
    if (debugLoggingIsOn())
        cutOff -= juce::RelativeTime::days (7);

    // Times are read through links, but deletion never follows one: a link to a folder elsewhere
    // is removed as a link and its target stays as it was.
    juce::StringArray old;
    // Names are gathered first and deleted afterwards, so the folder does not change while it is
    // being iterated. The search is not recursive: only direct children of the root are
    // considered.
    for (const auto& entry : juce::RangedDirectoryIterator (outputRoot, false, "*", juce::File::findDirectories))
        if (entry.getFile().getLastModificationTime() < cutOff)
            old.add (entry.getFile().getFileName());

    int removed = 0;
    // A folder that cannot be deleted is left out of the count and does not stop the others from
    // being removed.
    for (const auto& name : old)
        if (Sv::deleteTreeInFolder (outputRoot, name).wasOk())
            ++removed;

    if (removed > 0)
        SV_CORE_LOG (info, "TonalStemsAnalysis: removed " + juce::String (removed) + " old tonal stems runs from " +
                               outputRoot.getFullPathName());
}

juce::File TonalStemsAnalysis::makeRunFolder (const juce::File& analysedFile) const
{
    // The source "loop.wav" gives the time followed by "-loop". The name is made legal before it
    // is cut, and the limit of 60 applies to the file's part only, not to the time.
    const auto name = now().formatted ("%Y-%m-%d_%H-%M-%S") + "-" +
                      juce::File::createLegalFileName (analysedFile.getFileNameWithoutExtension()).substring (0, 60);
    // Two runs on the same file within one second would get the same name; the added number keeps
    // the second from writing into the first one's folder.
    const auto folder = outputRoot.getNonexistentChildFile (name, {}, false);
    // A failure shows later, as stems that cannot be written; neither is reported.
    [[maybe_unused]] const auto created = folder.createDirectory();
    return folder;
}

void TonalStemsAnalysis::writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    // An output stream on an existing file starts at its end, so without this the new WAV data
    // would be appended to the old.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream (32768);
    if (stream == nullptr)
        return;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 32, {}, 0));
    // A failed createWriterFor does not take the stream, so it still belongs to the unique_ptr,
    // which closes it here. Only after this check may ownership be released.
    if (writer == nullptr)
        return;
    stream.release(); // the writer owns it now
    [[maybe_unused]] const bool written = writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

// Takes the steps in a fixed order: separate, measure, pick the engine, analyse, keep the files,
// report. A failed separation or a missing engine returns early with only the error and perhaps
// nothingTonal set, and then there is no run folder, summary or event. A failed analysis still
// goes through all the reporting, so its folder and event exist.
TonalStemsAnalysis::Outcome TonalStemsAnalysis::run (const TonalStemsRecipe& recipe, const juce::File& analysedFile,
                                                     const juce::AudioBuffer<float>& buffer, double sampleRate,
                                                     double bpm, VectorEngine* zezevaru, VectorEngine* soundMatch)
{
    Outcome outcome;
    Measures m;

    const auto separateStart = juce::Time::getMillisecondCounterHiRes();
    const auto stems = separator.separate (buffer, sampleRate);
    m.separateMs = juce::Time::getMillisecondCounterHiRes() - separateStart;
    if (stems.error.isNotEmpty())
    {
        outcome.error = stems.error;
        return outcome;
    }

    // The mix is every channel given, including any the separation left out.
    const double mixEnergy = TonalStemSeparator::energyOf (buffer);
    const double tonalEnergy = TonalStemSeparator::energyOf (stems.tonal);
    m.seconds = buffer.getNumSamples() / sampleRate;
    // Shares compare energies, not amplitudes, so drums and tonal need not add up to 1. A constant
    // mix of 0.5 with drums at 0.2 leaves tonal at 0.3: the drum share is 0.04 / 0.25 = 0.16 and
    // the tonal share 0.09 / 0.25 = 0.36.
    m.drumShare = shareOf (TonalStemSeparator::energyOf (stems.drums), mixEnergy);
    m.tonalShare = shareOf (tonalEnergy, mixEnergy);
    m.bassShare = shareOf (TonalStemSeparator::energyOf (stems.bass), tonalEnergy);
    m.unexplainedShare = stems.unexplainedShare;
    // The comparison is strict, so a share of exactly 0.02 is still analysed. A silent mix has
    // share 0 and counts as nothing tonal.
    m.nothingTonal = m.tonalShare < nothingTonalShare;
    outcome.nothingTonal = m.nothingTonal;

    // The engine is chosen even when nothing tonal is left, so a missing engine is reported ahead
    // of that finding.
    const auto engineUsed = recipe.engineFor (m.bassShare);
    auto* engine = engineUsed == Engine::soundMatch ? soundMatch : zezevaru;
    if (engine == nullptr)
    {
        outcome.error = "No " + VectorEngineFactory::nameOf (engineUsed) + " vector engine in this build";
        return outcome;
    }

    VectorResult result;
    // Skipping the engine leaves analyseMs at 0 and the result without a vector.
    if (! m.nothingTonal)
    {
        const auto analyseStart = juce::Time::getMillisecondCounterHiRes();
        result = engine->analyse (stems.tonal, sampleRate, bpm, VectorFeature::harmony);
        m.analyseMs = juce::Time::getMillisecondCounterHiRes() - analyseStart;
    }

    const auto description =
        m.nothingTonal ? recipe.getLabel() + " (nothing tonal)" : recipe.describeResult (engineUsed);
    const auto stemsVersion = TonalStemSeparator::getVersion (separator.getLibrary());
    if (result.succeeded())
    {
        // The version text must be built before the next line replaces the engine's name. Engine
        // "sound-match" with version "2" becomes "sound-match 2, stems " and the library's
        // version, while engine then holds the recipe's description.
        result.engineVersion = result.engine + " " + result.engineVersion + ", stems " + stemsVersion;
        result.engine = description;
    }

    // An empty File means that nothing is kept; both the writing below and the end of the summary
    // test for it.
    juce::File runFolder;
    if (keepsStems())
        runFolder = makeRunFolder (analysedFile);
    if (runFolder != juce::File())
    {
        writeWav (runFolder.getChildFile ("vocals.wav"), stems.vocals, sampleRate);
        writeWav (runFolder.getChildFile ("bass.wav"), stems.bass, sampleRate);
        writeWav (runFolder.getChildFile ("drums.wav"), stems.drums, sampleRate);
        writeWav (runFolder.getChildFile ("other.wav"), stems.other, sampleRate);
        writeWav (runFolder.getChildFile ("tonal.wav"), stems.tonal, sampleRate);
        writeDecision (runFolder.getChildFile ("decision.json"), analysedFile, recipe, bpm, sampleRate, m,
                       m.nothingTonal ? juce::String() : VectorEngineFactory::nameOf (engineUsed), description,
                       stemsVersion, result.error);
    }

    // Built before the outcome's error is decided, so a run that found nothing tonal or whose
    // analysis failed has a summary too.
    outcome.summary = description + ": separated " + juce::String (m.seconds, 1) + "s in " +
                      juce::String (rounded (m.separateMs)) + "ms, drums " + juce::String (m.drumShare, 2) +
                      " of mix, tonal " + juce::String (m.tonalShare, 3) + " of mix, bass " +
                      juce::String (m.bassShare, 2) + " of tonal, unexplained " + juce::String (m.unexplainedShare, 3) +
                      ", analysed in " + juce::String (rounded (m.analyseMs)) + "ms, " +
                      (runFolder != juce::File() ? "stems in " + runFolder.getFullPathName() : "stems not kept");
    SV_CORE_LOG (debug, outcome.summary);

    // The event says "none" where the decision file has an empty engine name.
    raiseEvent (recipe, m.nothingTonal ? "none" : VectorEngineFactory::nameOf (engineUsed), m, buffer.getNumSamples(),
                sampleRate);

    // Nothing tonal is tested first because no engine ran in that case, and the message would
    // otherwise blame a failed analysis. With a tonal share of 0.013 it reports 1.3%. Just one of
    // the three branches runs, so an outcome has either an error or a vector.
    if (m.nothingTonal)
        outcome.error = "Nothing tonal: the drum-free audio is " + juce::String (m.tonalShare * 100.0, 1) +
                        "% of the mix's energy";
    else if (! result.succeeded())
        outcome.error = "Analysis failed: " + result.error;
    else
        outcome.vectors.push_back (std::move (result));
    return outcome;
}
