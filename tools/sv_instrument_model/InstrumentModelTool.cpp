/*
 * Turns a command line into a finished instrument model folder. run parses the options, loads the
 * label, input and tag tables, and has collect fill one OneShotCollection, which it then thins and
 * extends with variations. The surviving sounds go through feature extraction into a table, and
 * the Python trainer turns that table into weights that become the model files. extracted[i]
 * belongs to shots[i] throughout, so the shots must keep their order and number once extraction
 * has run. Two caches shorten a repeat run: one for rendered sounds and features, one for whole
 * models, looked up by a hash of what decides their bytes. Failures travel up as juce::Result and
 * end the run with status 1.
 */
#include "InstrumentModelTool.h"

#include "InstrumentModelFiles.h"
#include "InstrumentTagChoice.h"
#include "LoopMaterial.h"
#include "ModelBuildCache.h"
#include "OneShotSynthesiser.h"
#include "RenderedMaterial.h"
#include "SoundShaping.h"
#include "StkMaterial.h"
#include "ToolProcess.h"

#include <juce_cryptography/juce_cryptography.h>

#include <sched.h>

#include <algorithm>
#include <limits>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

namespace
{
// collect asks for the file list of each of these and gives up at the first that cannot be listed,
// so a name added here becomes a package the hydrogen material needs.
const char* const hydrogenPackages[] = {"hydrogen-drumkits", "hydrogen-data", "hydrogen-drumkits-effects"};
const char* const samplePackage = "sonic-pi-samples";
const char* const samplePackName = "sonic-pi-samples";
// Serves as the default of --material, the list its values are checked against and the text of the
// usage message. collect compares with the same names as literals, so a new kind needs an entry
// here and a branch there.
const juce::StringArray allMaterial{"hydrogen", "samples", "avldrums", "freepats", "banks", "stk", "voices", "synth", "loops"};

/** The cores this process may run on (taskset and cgroups narrow them), at least 1. */
int availableCores()
{
    cpu_set_t set;
    if (sched_getaffinity (0, sizeof (set), &set) == 0)
        return juce::jmax (1, CPU_COUNT (&set));
    // hardware_concurrency may return 0 when the count is unknown, hence the lower bound.
    return (int) std::max (1u, std::thread::hardware_concurrency());
}

struct Options
{
    // An empty File means the option was not given: parse refuses a missing out, run replaces a
    // missing work folder with a temporary one, and a missing buildCache turns sharing off.
    juce::File out, work, buildCache;
    juce::StringArray kits;
    juce::StringArray material = allMaterial;
    // How many labelled sample-pack files to take: -1 is no limit, 0 leaves the pack out.
    int samples = -1;
    // What a label needs to stay in the model; run hands both to dropThinLabels.
    int minKits = 3, minFiles = 40;
    // Every sound outside the evaluation groups gets one variation, those of a label of fewer
    // than 150 sounds up to three: more variations of the larger labels cost a rebuild far more
    // than they add to the held-out figures.
    int perLabel = 300, leastVariations = 1, mostVariations = 3, mostPerGroup = 100;
    double synthScale = 1.0;
    int threads = availableCores();
    // This path and the ones below have no command line option; the folders are fixed when the
    // tool is built.
    juce::File labels{SV_INSTRUMENT_MODEL_DIR "/instrument_labels.tsv"};
    juce::File inputs{SV_INSTRUMENT_MODEL_DIR "/instrument_model_inputs.json"};
    juce::File script{SV_INSTRUMENT_MODEL_DIR "/train_instrument_model.py"};
    juce::File tagTable{SV_TAG_TABLE};
    juce::String python{"/usr/bin/python3"};
};

int usage (std::ostream& err)
{
    err << "usage: sv-instrument-model (--out DIR | --install SUPPORT_FOLDER) [--work DIR] [--cache DIR] [--material A,B,...]\n"
           "                           [--kits A,B,...] [--samples N] [--synth-scale X] [--per-label N]\n"
           "                           [--min-kits N] [--min-files N] [--threads N]\n"
           "       material: " << allMaterial.joinIntoString (",") << std::endl;
    return 2;
}

// Reads the arguments as pairs of name and value. An unknown name, a name without a value or a
// value of the wrong form makes it return false, which run answers with the usage text. When an
// option is repeated, the later value replaces the earlier one, and --out and --install share one
// field in the same way.
bool parse (const juce::StringArray& arguments, Options& options)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& name = arguments[i];
        if (i + 1 >= arguments.size())
            return false;
        // Steps onto the value; the loop's own increment then steps onto the next name.
        const auto value = arguments[++i];
        // containsOnly is also true of an empty string, so emptiness is tested separately. A minus
        // sign fails the test, so "-1" is refused and the unlimited default of samples cannot be
        // typed.
        const bool isCount = value.containsOnly ("0123456789") && value.isNotEmpty();
        if (name == "--out")
            options.out = cwd.getChildFile (value);
        else if (name == "--install")
            options.out = cwd.getChildFile (value).getChildFile ("assets/classifiers/instruments");
        else if (name == "--work")
            options.work = cwd.getChildFile (value);
        else if (name == "--cache")
            options.buildCache = cwd.getChildFile (value);
        else if (name == "--kits")
            options.kits = juce::StringArray::fromTokens (value, ",", "");
        else if (name == "--material")
        {
            // Replaces the full default list. The parts are not trimmed, so "synth, loops" is
            // refused because " loops" with its space is no known kind.
            options.material = juce::StringArray::fromTokens (value, ",", "");
            for (const auto& kind : options.material)
                if (! allMaterial.contains (kind))
                    return false;
        }
        else if (name == "--samples" && isCount)
            options.samples = value.getIntValue();
        else if (name == "--synth-scale" && value.containsOnly ("0123456789.") && value.getDoubleValue() > 0.0)
            options.synthScale = value.getDoubleValue();
        else if (name == "--per-label" && isCount)
            options.perLabel = value.getIntValue();
        else if (name == "--min-kits" && isCount)
            options.minKits = value.getIntValue();
        else if (name == "--min-files" && isCount)
            options.minFiles = value.getIntValue();
        else if (name == "--threads" && isCount && value.getIntValue() > 0)
            options.threads = value.getIntValue();
        else
            return false;
    }
    // A target folder is the one thing without a default.
    return options.out != juce::File();
}

/** Writes the line to the output and keeps it for the report file. */
struct Report
{
    std::ostream& out;
    // run joins these into report.txt at the end of a successful run; text sent straight to the
    // output stream does not get there.
    juce::StringArray lines;

    void add (const juce::String& line)
    {
        out << line << std::endl;
        lines.add (line);
    }
};

// Fills the collection kind by kind and returns the first failure, leaving what was gathered so
// far in place. The order matters where one kind builds on another: the loops need the one-shots
// already there. The cache folder must exist before the call, which run sees to.
juce::Result collect (const Options& options, const InstrumentLabelTable& table, const juce::File& cache,
                      OneShotCollection& collection)
{
    auto wanted = [&options] (const char* kind) { return options.material.contains (kind); };
    // Remembers which kits turned up, so that a name in --kits that matches nothing can be
    // reported after all packages have been searched.
    juce::StringArray kitsFound;
    if (wanted ("hydrogen"))
        for (const auto* package : hydrogenPackages)
        {
            juce::StringArray files;
            if (auto listed = listPackageFiles (package, files, collection.packageVersions); listed.failed())
                return listed;
            for (const auto& path : files)
            {
                const juce::File file (path);
                // A kit is recognised by its definition file; the other files of the package are
                // passed over here.
                if (file.getFileName() != "drumkit.xml")
                    continue;
                // The kit's name is that of the folder holding the definition:
                // "SomeKit/drumkit.xml" is matched by --kits SomeKit. An empty list lets every kit
                // through.
                if (! options.kits.isEmpty() && ! options.kits.contains (file.getParentDirectory().getFileName()))
                    continue;
                kitsFound.add (file.getParentDirectory().getFileName());
                collection.addHydrogenKit (file, package, table);
            }
        }
    // A mistyped kit name stops the run instead of quietly shrinking the material. Without the
    // hydrogen material --kits has no effect, so it is not checked either.
    if (wanted ("hydrogen"))
        for (const auto& kit : options.kits)
            if (! kitsFound.contains (kit))
                return juce::Result::fail ("the kit " + kit + " that --kits names is in no installed Hydrogen package");

    if (wanted ("samples"))
    {
        juce::StringArray files;
        if (auto listed = listPackageFiles (samplePackage, files, collection.packageVersions); listed.failed())
            return listed;
        juce::Array<juce::File> samples;
        for (const auto& path : files)
        {
            if (! path.endsWithIgnoreCase (".flac") && ! path.endsWithIgnoreCase (".wav"))
                continue;
            // The limit counts labelled files, not files looked at. With --samples 2 the loop goes
            // on past unlabelled files until two are in the list, then stops at the next audio
            // file.
            if (options.samples >= 0 && samples.size() >= options.samples)
                break;
            // An empty label means the table has no use for a file of this name.
            if (table.labelFor (juce::File (path).getFileName()).isNotEmpty())
                samples.add (juce::File (path));
        }
        // With --samples 0 the pack is not added at all, rather than added with an empty list; the
        // package must still be installed, since it was listed above.
        if (options.samples != 0)
            collection.addSamplePack (samplePackName, samples, samplePackage, readCopyrightLicence (samplePackage), table);
    }

    if (wanted ("avldrums"))
        if (auto r = RenderedMaterial::addDrumSoundFonts (collection, table, cache); r.failed())
            return r;
    if (wanted ("freepats"))
        if (auto r = RenderedMaterial::addFreepats (collection, table, cache, options.threads); r.failed())
            return r;
    if (wanted ("banks"))
        if (auto r = RenderedMaterial::addSoundFontBanks (collection, table, cache, options.threads); r.failed())
            return r;
    if (wanted ("stk"))
        if (auto r = StkMaterial::add (collection, table, cache); r.failed())
            return r;
    if (wanted ("voices"))
        if (auto r = RenderedMaterial::addVoices (collection, table, cache, options.threads); r.failed())
            return r;
    // The loops sequence the kits' one-shots collected above.
    if (wanted ("loops"))
        if (auto r = LoopMaterial::add (collection, table, cache, options.threads); r.failed())
            return r;
    if (wanted ("synth"))
        collection.addSynthesised (table, options.synthScale);
    return juce::Result::ok();
}

/** The label as the model names it; each part of a label of two ("DRUMS+BASS"). */
juce::String normalisedLabel (const juce::String& label)
{
    juce::StringArray parts;
    for (const auto& part : labelParts (label))
        parts.add (InstrumentTagChoice::normalise (part));
    return parts.joinIntoString ("+");
}

// Nine significant digits are enough to read back the same float, so the text table loses nothing.
// The longest results, such as "-1.17549435e-38", fit the buffer easily.
juce::String formatValue (float value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.9g", (double) value);
    return text;
}

// Writes one row for each sound that could be analysed, evaluation groups included. The table is
// both the trainer's input and part of modelKey, so any change to its text also means a new model
// in the build cache.
juce::Result writeFeatureTable (const juce::File& file, const std::vector<OneShot>& shots,
                                const std::vector<ExtractedOneShot>& extracted, const InstrumentLabelTable& table,
                                Report& report)
{
    juce::MemoryOutputStream out;
    // The header names the five leading columns; the feature values follow them in each row
    // without names.
    out << "label\tgroup\tpath\tvariation\tkind\n";
    int rows = 0;
    for (size_t i = 0; i < shots.size(); ++i)
    {
        if (extracted[i].error.isNotEmpty())
        {
            // A sound's failure is reported for the unvaried sound alone, so that its variations
            // do not repeat the message; failed variations are left out without a line.
            if (shots[i].variation == 0)
                report.add ("skipped " + shots[i].describe() + ": " + extracted[i].error);
            continue;
        }
        // The prefix "eval:" marks the rows of evaluation groups. Tabs and line breaks in the
        // description become spaces because they separate columns and rows here.
        out << normalisedLabel (shots[i].label) << "\t" << (table.isEvaluationGroup (shots[i].group) ? "eval:" : "")
            << shots[i].group << "\t" << shots[i].describe().replaceCharacters ("\t\n", "  ") << "\t"
            << shots[i].variation << "\t" << (shots[i].loop ? "loop" : "one-shot");
        for (auto value : extracted[i].values)
            out << "\t" << formatValue (value);
        out << "\n";
        ++rows;
    }
    // A header without rows would give the trainer nothing to work on, so the run ends here with a
    // clear message.
    if (rows == 0)
        return juce::Result::fail ("no one-shot could be analysed");
    return file.replaceWithData (out.getData(), out.getDataSize()) ? juce::Result::ok()
                                                                   : juce::Result::fail ("cannot write " + file.getFullPathName());
}

/** The evaluation groups' sounds as WAV files under the folder, with "sounds.tsv" naming each
    file's label, group and kind ("one-shot" or "loop"): what the checks of the shipped model and
    its end-to-end test play. */
juce::Result writeEvaluationSounds (const juce::File& folder, const std::vector<OneShot>& shots,
                                    const std::vector<ExtractedOneShot>& extracted, const InstrumentLabelTable& table)
{
    // Removes the sounds of an earlier run in the same work folder, which could otherwise lie
    // beside a list that no longer names them.
    folder.deleteRecursively();
    if (! folder.createDirectory())
        return juce::Result::fail ("cannot create " + folder.getFullPathName());
    AudioFileDecoder decoder;
    juce::StringArray lines;
    // One running number per group, shared by its one-shots and loops.
    std::map<juce::String, int> numbers;
    for (size_t i = 0; i < shots.size(); ++i)
    {
        const auto& shot = shots[i];
        if (! table.isEvaluationGroup (shot.group) || shot.variation != 0 || extracted[i].error.isNotEmpty())
            continue;
        // For a group "My Kit" whose first sound is a one-shot and whose second is a loop, the
        // names are "My_Kit-001.wav" and "My_Kit-loop-002.wav". From the thousandth sound on the
        // number simply grows to four digits.
        const auto name = juce::File::createLegalFileName (shot.group.replaceCharacter (' ', '_')) +
                          (shot.loop ? "-loop-" : "-") + juce::String (++numbers[shot.group]).paddedLeft ('0', 3) + ".wav";
        DecodedAudioFile sound;
        // The extraction results are used here for their errors alone, so the audio is made anew
        // from the shot.
        if (auto r = makeSound (shot, decoder, sound); r.failed())
            return r;
        // A synthesised shot already carries its WAV bytes; the other sounds are encoded from the
        // decoded buffer.
        const auto bytes = shot.isSynthesised() ? sound.wavBytes : SoundShaping::toWav (sound.buffer, sound.sampleRate);
        if (! folder.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize()))
            return juce::Result::fail ("cannot write " + folder.getChildFile (name).getFullPathName());
        // The label is written as the label table spells it, not normalised as in the feature
        // table.
        lines.add (name + "\t" + shot.label + "\t" + shot.group + "\t" + (shot.loop ? "loop" : "one-shot"));
    }
    return folder.getChildFile ("sounds.tsv").replaceWithText (lines.joinIntoString ("\n") + "\n", false, false, "\n")
               ? juce::Result::ok()
               : juce::Result::fail ("cannot write the evaluation list");
}

/** The trainer's arguments after the files, apart from how many processes it may use (which
    changes nothing it writes). */
juce::StringArray trainingParameters (const InstrumentLabelTable& table)
{
    // Both train and modelKey call this, so a changed drum label or catch-all name reaches the
    // trainer and changes the cache key together. An argument that affects the weights belongs
    // here; one added in train alone would leave old cached models in use.
    juce::StringArray drums;
    for (const auto& label : table.getDrumLabels())
        drums.add (InstrumentTagChoice::normalise (label));
    return {"--drums", drums.joinIntoString (","), "--catch-all", InstrumentTagChoice::normalise (InstrumentLabelTable::catchAll),
            "--loop-drums", InstrumentTagChoice::normalise (InstrumentLabelTable::loopDrums)};
}

// Runs the Python script on the feature table and leaves its weights in the given file. The
// script's printed text is handed back in output so that run can store it with the model and
// repeat it when the model later comes from the cache.
juce::Result train (const Options& options, const InstrumentLabelTable& table, const juce::File& features,
                    const juce::File& weights, Report& report, juce::String& output)
{
    juce::StringArray command{options.python, options.script.getFullPathName(), features.getFullPathName(),
                              weights.getFullPathName()};
    command.addArray (trainingParameters (table));
    command.addArray ({"--jobs", juce::String (options.threads)});
    ToolProcess process;
    if (! process.start (command))
        return juce::Result::fail ("cannot start " + options.python);
    process.finish (std::numeric_limits<int>::max());
    output = process.getOutputText().trimEnd();
    // The lines are reported before the exit status is looked at, so the script's own error
    // messages show up when it fails.
    for (const auto& line : juce::StringArray::fromLines (output))
        report.add (line);
    if (process.getExitStatus() != 0)
        return juce::Result::fail ("training failed (python3-numpy and python3-sklearn are needed)");
    return juce::Result::ok();
}

// Describes the packages, labels and sources behind the model. The text is shipped with the model
// and also hashed into modelKey, so it must come out the same for the same material: a time or a
// folder path in it would defeat the cache.
juce::String provenance (const OneShotCollection& collection, const juce::StringArray& labels,
                         const InstrumentLabelTable& table)
{
    juce::String text;
    text << "Instrument model of the project, made by tools/sv_instrument_model from the one-shots of these Debian "
            "packages and from its own synthesiser.\n\nPackages:\n";
    for (const auto& package : collection.packageVersions.getAllKeys())
        text << "  " << package << " " << collection.packageVersions[package] << " (licence in its copyright file: "
             << readCopyrightLicence (package) << ")\n";
    text << "\nLabels: " << labels.joinIntoString (", ") << " (" << InstrumentLabelTable::catchAll
         << ": the catch-all, no tag)\n\nSources (licence as the source declares it):\n";
    // Gathered from the shots that remain after thinning, so a source whose sounds were all
    // dropped is not listed below.
    std::set<juce::String> used, evaluation;
    for (const auto& shot : collection.shots)
    {
        used.insert (shot.kit);
        if (table.isEvaluationGroup (shot.group))
            evaluation.insert (shot.kit);
    }
    for (const auto& source : collection.sources)
    {
        juce::StringArray held;
        bool isUsed = false;
        // A kit belongs to a source if it has the source's name or that name followed by a space
        // and more: source "Bank" covers "Bank Piano" but not "Bankers". One source can thus stand
        // for several kits.
        for (const auto& kit : used)
            if (kit == source.name || kit.startsWith (source.name + " "))
            {
                isUsed = true;
                // A kit is held out in this list as soon as one of its sounds is in an evaluation
                // group.
                if (evaluation.count (kit) != 0)
                    held.add (kit);
            }
        if (isUsed)
            text << "  " << source.name << " (" << source.package << "): "
                 << (source.licence.isEmpty() ? juce::String ("no licence declared") : source.licence)
                 << (held.isEmpty() ? juce::String() : "  [not trained on: " + held.joinIntoString (", ") + "]") << "\n";
    }
    return text;
}

// Searches subfolders too; several patterns are separated by semicolons.
juce::Array<juce::File> filesUnder (const juce::File& folder, const juce::String& patterns)
{
    return folder.findChildFiles (juce::File::findFiles, true, patterns);
}

/** The build cache's key of a model: a hash of everything that decides its files' bytes, namely
    the feature table as the trainer reads it, the trainer and its parameters (its seeds are in
    it), the label table, the inputs template, the tag table, the provenance text and the code
    that turns the trained weights into the model files (the tool and the model writer). */
juce::String modelKey (const Options& options, const InstrumentLabelTable& table, const juce::File& features,
                       const juce::String& provenanceText)
{
    const juce::File toolFolder (SV_INSTRUMENT_MODEL_DIR);
    const auto sourceRoot = toolFolder.getParentDirectory().getParentDirectory();
    juce::Array<juce::File> code;
    // Sources whose names end in "Test" do not take part in making a model, so editing them leaves
    // the key alone.
    for (const auto& file : filesUnder (toolFolder, "*.cpp;*.h"))
        if (! file.getFileNameWithoutExtension().endsWith ("Test"))
            code.add (file);
    code.addArray (filesUnder (toolFolder.getSiblingFile ("model_writer"), "*.cpp;*.h"));

    juce::MemoryOutputStream all;
    // The first line is a version of the key's own layout: changing its text makes every earlier
    // entry unreachable.
    all << "sv-instrument-model model 1\n" << trainingParameters (table).joinIntoString (" ") << "\n"
        << fingerprintOf (code, sourceRoot) << "\n" << provenanceText << "\n";
    for (const auto& file : {options.script, options.labels, options.inputs, options.tagTable, features})
    {
        juce::MemoryBlock bytes;
        // An unreadable file gives an empty key, which run treats as having no build cache for the
        // model.
        if (! file.loadFileAsData (bytes))
            return {};
        // The size before each file keeps the borders apart. Files "ab" and "c" add "2, ab, 1, c"
        // where "a" and "bc" add "1, a, 2, bc"; without sizes both would hash as "abc".
        all << (juce::int64) bytes.getSize() << "\n" << bytes;
    }
    return juce::MD5 (all.getData(), all.getDataSize()).toHexString();
}
} // namespace

int InstrumentModelTool::run (const juce::StringArray& arguments, std::ostream& out, std::ostream& err)
{
    Options options;
    if (! parse (arguments, options))
        return usage (err);
    auto fail = [&err] (const juce::Result& result)
    {
        err << "sv-instrument-model: " << result.getErrorMessage() << std::endl;
        return 1;
    };

    // The three tables are loaded before any folder is made or sound rendered, so a broken one is
    // reported at once.
    InstrumentLabelTable table;
    if (auto r = table.load (options.labels); r.failed())
        return fail (r);
    InstrumentModelInputs inputs;
    if (auto r = inputs.load (options.inputs); r.failed())
        return fail (r);
    juce::StringPairArray instrumentTags;
    if (auto r = readInstrumentTags (options.tagTable, instrumentTags); r.failed())
        return fail (r);

    // Must be settled before options.work is filled in below, since the cleanup depends on who
    // chose the folder.
    const bool temporaryWork = options.work == juce::File();
    // createTempFile only picks an unused name; the folder itself is created in the next step.
    if (temporaryWork)
        options.work = juce::File::createTempFile ("sv-instrument-model");
    if (! options.work.createDirectory())
        return fail (juce::Result::fail ("cannot create " + options.work.getFullPathName()));
    // Deletes a temporary work folder on every return from here on, failures included. A folder
    // named with --work leaves the member empty and is kept, with its report and tables.
    struct Cleanup
    {
        juce::File folder;
        ~Cleanup()
        {
            if (folder != juce::File())
                folder.deleteRecursively();
        }
    } cleanup{temporaryWork ? options.work : juce::File()};

    Report report{out, {}};
    // Phase times go to the output only, so that reports of two runs compare equal.
    auto started = juce::Time::getMillisecondCounterHiRes();
    auto phase = [&out, &started] (const char* what)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        out << "time: " << what << " " << juce::String ((now - started) / 1000.0, 1) << " s" << std::endl;
        // Restarting the clock makes each figure the time since the previous phase, not since the
        // start.
        started = now;
    };
    // The shared build cache when it can be written; otherwise everything is made in the work folder.
    ModelBuildCache buildCache (options.buildCache);
    const bool sharedCache = options.buildCache != juce::File() && buildCache.isUsable();
    if (options.buildCache != juce::File() && ! sharedCache)
        err << "sv-instrument-model: warning: build cache not used (" << buildCache.getProblem()
            << "); building in the work folder" << std::endl;
    OneShotCollection collection;
    const auto cache = sharedCache ? buildCache.getMaterialFolder() : options.work.getChildFile ("cache");
    if (! cache.createDirectory())
        return fail (juce::Result::fail ("cannot create " + cache.getFullPathName()));
    if (auto r = collect (options, table, cache, collection); r.failed())
        return fail (r);
    // Asked of the collection as gathered, before the steps below take sounds out on purpose.
    if (auto r = collection.requireSoundOfEverySource(); r.failed())
        return fail (r);
    phase ("collecting and rendering");
    // The order counts: copies go first so that they do not use up a group's limit of 100, and
    // thin labels are judged last, on the sounds that are really left.
    collection.dropCopies (table);
    collection.limitGroups (options.mostPerGroup);
    auto labels = collection.dropThinLabels (table.getLabels(), options.minKits, options.minFiles);
    for (const auto& line : collection.report)
        report.add (line);
    // The catch-all gives no tag, so it does not count as a label here: with it and one other
    // label the run stops. Its sounds stay in the collection and are trained on.
    labels.removeString (InstrumentLabelTable::catchAll);
    if (labels.size() < 2)
        return fail (juce::Result::fail ("fewer than two labels have enough material"));
    // Comes after the thinning, so no variations are made for dropped labels and none count
    // towards the limits above.
    collection.addVariations (table, options.perLabel, options.leastVariations, options.mostVariations);

    // For each label, the number of unvaried sounds and the distinct groups they come from;
    // variations are counted apart, as they add no new source.
    std::map<juce::String, std::pair<int, std::set<juce::String>>> counts;
    std::map<juce::String, int> variations;
    for (const auto& shot : collection.shots)
    {
        if (shot.variation > 0)
        {
            ++variations[shot.label];
            continue;
        }
        ++counts[shot.label].first;
        counts[shot.label].second.insert (shot.group);
    }
    // Goes through the table's labels rather than the map, so the report follows the table's order
    // and skips labels without sounds.
    for (const auto& label : table.getLabels())
        if (counts.count (label) != 0)
            report.add ("label " + label + ": " + juce::String (counts[label].first) + " sounds from " +
                        juce::String ((int) counts[label].second.size()) + " groups, " +
                        juce::String (variations[label]) + " variations");

    // Everything that decides the model inputs of a sound, apart from the sound itself.
    const juce::File toolFolder (SV_INSTRUMENT_MODEL_DIR);
    const auto sourceRoot = toolFolder.getParentDirectory().getParentDirectory();
    // The analysis library's folders the feature extractor is built from (as the build's
    // dependencies of the model name them); key and tempo analysis are not among them.
    juce::Array<juce::File> analysisFiles;
    for (const auto* folder : {"Analysis", "Decimation", "Features", "Reading", "Reporting", "Resampling", "Signal",
                               "Spectral", "Tonal"})
        analysisFiles.addArray (filesUnder (juce::File (SV_ANALYSER_SOURCE_DIR).getChildFile (folder), "*.cpp;*.h"));
    // The inputs template steers the extraction as the code does, so an edit to it must also
    // outdate the cached features.
    analysisFiles.add (options.inputs);
    // Synthesis and augmentation have separate fingerprints, so an edit to one leaves the other's
    // alone; SoundShaping.cpp is in both because both depend on it.
    const SoundFingerprints fingerprints{
        fingerprintOf ({toolFolder.getChildFile ("OneShotSynthesiser.cpp"), toolFolder.getChildFile ("SoundShaping.cpp")},
                       sourceRoot),
        fingerprintOf ({toolFolder.getChildFile ("Augmentation.cpp"), toolFolder.getChildFile ("SoundShaping.cpp")},
                       sourceRoot)};
    FeatureCache featureCache (cache.getChildFile ("features.tsv"), fingerprintOf (analysisFiles, sourceRoot));
    const auto extracted = extractInputs (collection.shots, inputs, options.threads, &featureCache, fingerprints);
    phase ("making and analysing the sounds");
    const auto analysed = std::count_if (extracted.begin(), extracted.end(), [] (const auto& e) { return e.error.isEmpty(); });
    report.add ("feature cache: " + juce::String (featureCache.getHits()) + " of " + juce::String ((int) analysed) +
                " analysed sounds reused");
    // Saved before the tables and the training, so that a later failure does not lose the analysis
    // when the cache folder is kept.
    if (auto r = featureCache.save(); r.failed())
        return fail (r);

    // The trainer's table, not the feature cache of the same name, which lies in the cache folder.
    const auto features = options.work.getChildFile ("features.tsv");
    const auto weights = options.work.getChildFile ("weights.txt");
    if (auto r = writeFeatureTable (features, collection.shots, extracted, table, report); r.failed())
        return fail (r);
    if (auto r = writeEvaluationSounds (options.work.getChildFile ("evaluation"), collection.shots, extracted, table);
        r.failed())
        return fail (r);
    phase ("writing the tables and evaluation sounds");

    // Made before the key because the key includes it.
    const auto provenanceText = provenance (collection, labels, table);
    // An empty key switches off both the lookup and the storing below, and the model is trained.
    const auto key = sharedCache ? modelKey (options, table, features, provenanceText) : juce::String();
    juce::String trainerOutput;
    // On a hit the model files are already in the output folder and the trainer's stored lines go
    // into the report, as they would after training. The note about the cache goes to the output
    // alone.
    if (key.isNotEmpty() && buildCache.fetch (key, options.out, trainerOutput))
    {
        for (const auto& line : juce::StringArray::fromLines (trainerOutput))
            report.add (line);
        out << "model taken from the build cache (" << buildCache.getEntry (key).getFullPathName() << ")" << std::endl;
        phase ("copying the model from the build cache");
    }
    else
    {
        if (auto r = train (options, table, features, weights, report, trainerOutput); r.failed())
            return fail (r);
        phase ("training");

        TrainedNetwork trained;
        if (auto r = trained.read (weights); r.failed())
            return fail (r);
        // The network learns the catch-all as a class, but it stands for no tag, so its output is
        // removed before the files are written. The name is normalised because that is how the
        // trainer was given it.
        trained.dropOutput (InstrumentTagChoice::normalise (InstrumentLabelTable::catchAll));
        if (auto r = writeModelFiles (options.out, trained, inputs, instrumentTags); r.failed())
            return fail (r);
        const auto text = provenanceText.toStdString();
        // Written before the folder is stored, so that a model copied from the cache brings its
        // provenance along.
        if (replaceAtomically (options.out.getChildFile ("provenance.txt"), text.data(), text.size()).failed())
            return fail (juce::Result::fail ("cannot write the provenance file"));
        // The finished model is already in the output folder, so a failure to store it is a
        // warning and the run still succeeds.
        if (key.isNotEmpty())
            if (auto r = buildCache.store (key, options.out, trainerOutput); r.failed())
                err << "sv-instrument-model: warning: the model was not kept in the build cache: " << r.getErrorMessage()
                    << std::endl;
    }
    options.work.getChildFile ("report.txt").replaceWithText (report.lines.joinIntoString ("\n") + "\n", false, false, "\n");
    report.out << "model written to " << options.out.getFullPathName() << std::endl;
    return 0;
}
