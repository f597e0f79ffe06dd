#include "InstrumentModelTool.h"

#include "InstrumentModelFiles.h"
#include "InstrumentTagChoice.h"

#include <cstdio>
#include <map>
#include <set>
#include <thread>

namespace
{
const char* const hydrogenPackages[] = {"hydrogen-drumkits", "hydrogen-data"};
const char* const samplePackage = "sonic-pi-samples";
const char* const samplePackName = "sonic-pi-samples";

struct Options
{
    juce::File out, work;
    juce::StringArray kits;
    int samples = -1;
    int minKits = 3, minFiles = 40;
    int threads = (int) std::max (1u, std::thread::hardware_concurrency());
    juce::File labels{SV_INSTRUMENT_MODEL_DIR "/instrument_labels.tsv"};
    juce::File inputs{SV_INSTRUMENT_MODEL_DIR "/instrument_model_inputs.json"};
    juce::File script{SV_INSTRUMENT_MODEL_DIR "/train_instrument_model.py"};
    juce::File tagTable{SV_TAG_TABLE};
    juce::String python{"/usr/bin/python3"};
};

int usage (std::ostream& err)
{
    err << "usage: sv-instrument-model (--out DIR | --install SUPPORT_FOLDER) [--work DIR] [--kits A,B,...]\n"
           "                           [--samples N] [--min-kits N] [--min-files N] [--threads N]"
        << std::endl;
    return 2;
}

bool parse (const juce::StringArray& arguments, Options& options)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& name = arguments[i];
        if (i + 1 >= arguments.size())
            return false;
        const auto value = arguments[++i];
        const bool isCount = value.containsOnly ("0123456789") && value.isNotEmpty();
        if (name == "--out")
            options.out = cwd.getChildFile (value);
        else if (name == "--install")
            options.out = cwd.getChildFile (value).getChildFile ("assets/classifiers/instruments");
        else if (name == "--work")
            options.work = cwd.getChildFile (value);
        else if (name == "--kits")
            options.kits = juce::StringArray::fromTokens (value, ",", "");
        else if (name == "--samples" && isCount)
            options.samples = value.getIntValue();
        else if (name == "--min-kits" && isCount)
            options.minKits = value.getIntValue();
        else if (name == "--min-files" && isCount)
            options.minFiles = value.getIntValue();
        else if (name == "--threads" && isCount && value.getIntValue() > 0)
            options.threads = value.getIntValue();
        else
            return false;
    }
    return options.out != juce::File();
}

/** Writes the line to the output and keeps it for the report file. */
struct Report
{
    std::ostream& out;
    juce::StringArray lines;

    void add (const juce::String& line)
    {
        out << line << '\n';
        lines.add (line);
    }
};

juce::Result collect (const Options& options, const InstrumentLabelTable& table, OneShotCollection& collection)
{
    for (const auto* package : hydrogenPackages)
    {
        juce::StringArray files;
        if (auto listed = listPackageFiles (package, files, collection.packageVersions); listed.failed())
            return listed;
        for (const auto& path : files)
        {
            const juce::File file (path);
            if (file.getFileName() != "drumkit.xml")
                continue;
            if (! options.kits.isEmpty() && ! options.kits.contains (file.getParentDirectory().getFileName()))
                continue;
            collection.addHydrogenKit (file, package, table);
        }
    }

    juce::StringArray files;
    if (auto listed = listPackageFiles (samplePackage, files, collection.packageVersions); listed.failed())
        return listed;
    juce::Array<juce::File> samples;
    for (const auto& path : files)
    {
        if (! path.endsWithIgnoreCase (".flac") && ! path.endsWithIgnoreCase (".wav"))
            continue;
        if (options.samples >= 0 && samples.size() >= options.samples)
            break;
        if (table.labelFor (juce::File (path).getFileName()).isNotEmpty())
            samples.add (juce::File (path));
    }
    if (options.samples != 0)
        collection.addSamplePack (samplePackName, samples, samplePackage, readCopyrightLicence (samplePackage), table);
    return juce::Result::ok();
}

juce::String formatValue (float value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.9g", (double) value);
    return text;
}

juce::Result writeFeatureTable (const juce::File& file, const std::vector<OneShot>& shots,
                                const std::vector<ExtractedOneShot>& extracted, const juce::String& evaluationKit,
                                Report& report)
{
    juce::MemoryOutputStream table;
    table << "label\tgroup\tpath";
    table << "\n";
    int rows = 0;
    for (size_t i = 0; i < shots.size(); ++i)
    {
        if (extracted[i].error.isNotEmpty())
        {
            report.add ("skipped " + shots[i].file.getFullPathName() + ": " + extracted[i].error);
            continue;
        }
        table << InstrumentTagChoice::normalise (shots[i].label) << "\t"
              << (shots[i].kit == evaluationKit ? "eval:" : "") << shots[i].kit << "\t"
              << shots[i].file.getFullPathName().replaceCharacters ("\t\n", "  ");
        for (auto value : extracted[i].values)
            table << "\t" << formatValue (value);
        table << "\n";
        ++rows;
    }
    if (rows == 0)
        return juce::Result::fail ("no one-shot could be analysed");
    return file.replaceWithData (table.getData(), table.getDataSize())
               ? juce::Result::ok()
               : juce::Result::fail ("cannot write " + file.getFullPathName());
}

juce::Result train (const Options& options, const juce::File& features, const juce::File& weights, Report& report)
{
    juce::ChildProcess process;
    if (! process.start (juce::StringArray{options.python, options.script.getFullPathName(), features.getFullPathName(),
                                           weights.getFullPathName()},
                         juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return juce::Result::fail ("cannot start " + options.python);
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (-1);
    for (const auto& line : juce::StringArray::fromLines (output.trimEnd()))
        report.add (line);
    if (process.getExitCode() != 0)
        return juce::Result::fail ("training failed (python3-numpy and python3-sklearn are needed)");
    return juce::Result::ok();
}

juce::String provenance (const OneShotCollection& collection, const juce::StringArray& labels,
                         const juce::String& evaluationKit)
{
    juce::String text;
    text << "Instrument model of the project, made by tools/sv_instrument_model from the one-shots of these Debian "
            "packages.\n\nPackages:\n";
    for (const auto& package : collection.packageVersions.getAllKeys())
        text << "  " << package << " " << collection.packageVersions[package] << " (licence in its copyright file: "
             << readCopyrightLicence (package) << ")\n";
    text << "\nLabels: " << labels.joinIntoString (", ") << "\n\nKits (licence as the kit declares it):\n";
    std::set<juce::String> used;
    for (const auto& shot : collection.shots)
        used.insert (shot.kit);
    for (const auto& source : collection.sources)
        if (used.count (source.name) != 0)
            text << "  " << source.name << " (" << source.package << "): "
                 << (source.licence.isEmpty() ? juce::String ("no licence declared") : source.licence)
                 << (source.name == evaluationKit ? "  [evaluation kit, not trained on]" : "") << "\n";
    return text;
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

    InstrumentLabelTable table;
    if (auto r = table.load (options.labels); r.failed())
        return fail (r);
    InstrumentModelInputs inputs;
    if (auto r = inputs.load (options.inputs); r.failed())
        return fail (r);
    juce::StringPairArray instrumentTags;
    if (auto r = readInstrumentTags (options.tagTable, instrumentTags); r.failed())
        return fail (r);

    const bool temporaryWork = options.work == juce::File();
    if (temporaryWork)
        options.work = juce::File::createTempFile ("sv-instrument-model");
    if (! options.work.createDirectory())
        return fail (juce::Result::fail ("cannot create " + options.work.getFullPathName()));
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
    OneShotCollection collection;
    if (auto r = collect (options, table, collection); r.failed())
        return fail (r);
    collection.dropCopies (table.getEvaluationKit());
    const auto labels = collection.dropThinLabels (table.getLabels(), options.minKits, options.minFiles);
    for (const auto& line : collection.report)
        report.add (line);
    if (labels.size() < 2)
        return fail (juce::Result::fail ("fewer than two labels have enough material"));

    std::map<juce::String, std::pair<int, std::set<juce::String>>> counts;
    for (const auto& shot : collection.shots)
    {
        ++counts[shot.label].first;
        counts[shot.label].second.insert (shot.kit);
    }
    for (const auto& label : labels)
        report.add ("label " + label + ": " + juce::String (counts[label].first) + " files from " +
                    juce::String ((int) counts[label].second.size()) + " kits");

    const auto extracted = extractInputs (collection.shots, inputs, options.threads);
    const auto features = options.work.getChildFile ("features.tsv");
    const auto weights = options.work.getChildFile ("weights.txt");
    if (auto r = writeFeatureTable (features, collection.shots, extracted, table.getEvaluationKit(), report); r.failed())
        return fail (r);
    if (auto r = train (options, features, weights, report); r.failed())
        return fail (r);

    TrainedNetwork trained;
    if (auto r = trained.read (weights); r.failed())
        return fail (r);
    if (auto r = writeModelFiles (options.out, trained, inputs, instrumentTags); r.failed())
        return fail (r);
    if (! options.out.getChildFile ("provenance.txt")
              .replaceWithText (provenance (collection, labels, table.getEvaluationKit()), false, false, "\n"))
        return fail (juce::Result::fail ("cannot write the provenance file"));
    options.work.getChildFile ("report.txt").replaceWithText (report.lines.joinIntoString ("\n") + "\n", false, false, "\n");
    report.out << "model written to " << options.out.getFullPathName() << std::endl;
    return 0;
}
