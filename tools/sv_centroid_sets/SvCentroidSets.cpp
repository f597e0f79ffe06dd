// sv_centroid_sets: makes the shipped centroid sets of the sound-signature engine.
//
//   sv_centroid_sets make OUT_FOLDER [--k N] [--seed N] [--rendered-only] [--library FILE] [--config FOLDER]
//       computes the vectors of the training clips with the built library and writes one text
//       per feature, "<feature>.zezevaru-0.0.1.k<k>.txt" (run by developers after a change to
//       the signatures; the texts are kept in lib/sound-signature/centroids).
//   sv_centroid_sets convert TEXT SVVC
//       the build step: the text as a ".svvc" file.
//   sv_centroid_sets derive TEXT K SVVC [--seed N]
//       the build step for the larger sets: a set of k K derived from the text's set (a
//       multiple of its k), written as a ".svvc" file.
//   sv_centroid_sets check SVVC FEATURE K
//       fails unless the file reads as a set of that feature and k under the server's engine,
//       file version 1, with finite values.
//   sv_centroid_sets probe TEXT [--library FILE] [--config FOLDER]
//       recomputes the text's probe vectors and fails when one differs by more than 1e-4, so a
//       change to the signatures without new sets is noticed.
#include "CentroidSetText.h"
#include "DerivedCentroidSet.h"
#include "SeededKMeans.h"
#include "TrainingClips.h"
#include "Vectors/ZezevaruVectorEngine.h"

#include <cmath>
#include <iostream>

namespace
{
constexpr juce::uint32 defaultSeed = 260722;

// The options of all commands in one place; each command reads the ones it uses and checks the
// number of positional arguments itself.
struct Arguments
{
    juce::StringArray positional;
    int k = 64;
    juce::uint32 seed = defaultSeed;
    bool renderedOnly = false;
    // The defaults are paths set by the build through the two macros.
    juce::File library{SV_DEFAULT_SIGNATURE_LIBRARY}, config{SV_DEFAULT_SIGNATURE_CONFIG};
};

// Starts at 2, after the program and the command. Options may stand anywhere between the
// positional arguments: "derive set.txt 256 out.svvc --seed 7" gives three positionals and the
// seed 7. An unknown option lands among the positionals, where it upsets the count a command
// expects.
Arguments parseArguments (int argc, char** argv)
{
    Arguments arguments;
    for (int i = 2; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // Empty after the last argument, so a trailing --k reads as 0, which make refuses.
        const juce::String next = i + 1 < argc ? juce::String (argv[i + 1]) : juce::String();
        if (arg == "--k")
            arguments.k = next.getIntValue(), ++i;
        else if (arg == "--seed")
            arguments.seed = (juce::uint32) next.getLargeIntValue(), ++i;
        else if (arg == "--rendered-only")
            arguments.renderedOnly = true;
        else if (arg == "--library")
            arguments.library = juce::File::getCurrentWorkingDirectory().getChildFile (next), ++i;
        else if (arg == "--config")
            arguments.config = juce::File::getCurrentWorkingDirectory().getChildFile (next), ++i;
        else
            arguments.positional.add (arg);
    }
    return arguments;
}

// Returns the exit status 1, so a command can report and leave in one statement.
int fail (const juce::String& message)
{
    std::cerr << "sv_centroid_sets: " << message << std::endl;
    return 1;
}

int make (const Arguments& arguments)
{
    if (arguments.positional.size() != 1 || arguments.k < 1)
        return fail ("make needs an output folder and a k of at least 1");
    const ZazizLibrary library (arguments.library);
    ZezevaruVectorEngine engine (arguments.config, library);
    // Checked before the clips are gone through, so a wrong library or config path fails early
    // with the engine's own reason.
    if (! engine.isUsable())
        return fail (engine.whyNotUsable());

    std::map<VectorFeature, std::vector<std::vector<float>>> vectors;
    const int clips =
        forEachTrainingClip (arguments.renderedOnly,
                             [&] (const auto& clip, double rate, double bpm)
                             {
                                 // A clip adds at most one vector to each feature. An empty one is
                                 // left out, so the features can end up with different counts from
                                 // the same clips.
                                 for (auto feature : VectorEngine::allFeatures())
                                     if (auto v = clipVector (engine, clip, rate, bpm, feature); ! v.empty())
                                         vectors[feature].push_back (std::move (v));
                             });

    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile (arguments.positional[0]);
    for (auto feature : VectorEngine::allFeatures())
    {
        const auto& featureVectors = vectors[feature];
        // Also protects seededKMeans, which can't start from an empty list; a feature with no
        // vectors at all has an empty entry here and fails with "only 0".
        if ((int) featureVectors.size() < arguments.k)
            return fail ("only " + juce::String ((int) featureVectors.size()) + " " + toString (feature) + " vectors");
        CentroidSetText text;
        // Only harmony vectors are compared under rotation. The file version 1 is the one check
        // demands.
        text.set = {VectorsTable::serverZezevaru, feature, arguments.k, 1,
                    seededKMeans (featureVectors, arguments.k, arguments.seed, feature == VectorFeature::harmony)};
        text.libraryVersion = engine.getVersion();
        text.packageVersions = arguments.renderedOnly ? "none (rendered clips only)" : getPackageVersions();
        text.seed = arguments.seed;
        text.clips = clips;
        // Stored in the order the clips are visited. probe pairs them by position, so a new order
        // of the probe clips calls for new texts.
        forEachProbeClip ([&] (const auto& clip, double rate, double bpm)
                          { text.probes.push_back (clipVector (engine, clip, rate, bpm, feature)); });
        const auto file =
            out.getChildFile (toString (feature) + ".zezevaru-0.0.1.k" + juce::String (arguments.k) + ".txt");
        // createDirectory also succeeds when the folder is already there. The fixed "\n" gives the
        // same line endings on every platform, which keeps the stored texts comparable.
        if (! out.createDirectory() || ! file.replaceWithText (text.toText(), false, false, "\n"))
            return fail ("could not write " + file.getFullPathName());
        std::cout << file.getFullPathName() << ": " << featureVectors.size() << " vectors of " << clips << " clips\n";
    }
    return 0;
}

// Prints the message itself and drops the status fail returns, so callers only have to return 1
// when they get nothing.
std::optional<CentroidSetText> readText (const juce::String& path)
{
    juce::String error;
    auto text =
        CentroidSetText::parse (juce::File::getCurrentWorkingDirectory().getChildFile (path).loadFileAsString(), error);
    if (! text.has_value())
        fail (path + ": " + error);
    return text;
}

// Turns the result of the write into an exit status, with the message printed on failure.
int writeSetFile (const CentroidSet& set, const juce::String& path)
{
    const auto written = CentroidSetFile::write (set, juce::File::getCurrentWorkingDirectory().getChildFile (path));
    return written.wasOk() ? 0 : fail (written.getErrorMessage());
}

int convert (const Arguments& arguments)
{
    if (arguments.positional.size() != 2)
        return fail ("convert needs a text and a .svvc file");
    const auto text = readText (arguments.positional[0]);
    if (! text.has_value())
        return 1;
    // Only the set goes into the binary file; the versions, seed, clip count and probes stay
    // behind in the text.
    return writeSetFile (text->set, arguments.positional[1]);
}

// Takes k as the second positional argument, not from --k, and the seed from --seed or the
// default, not from the seed stored in the text.
int derive (const Arguments& arguments)
{
    if (arguments.positional.size() != 3)
        return fail ("derive needs a text, a k and a .svvc file");
    const auto text = readText (arguments.positional[0]);
    if (! text.has_value())
        return 1;
    juce::String error;
    // A k that is not a number reads as 0, which deriveLargerSet refuses as not larger.
    const auto larger = deriveLargerSet (text->set, arguments.positional[1].getIntValue(), arguments.seed, error);
    if (! larger.has_value())
        return fail (arguments.positional[0] + ": " + error);
    return writeSetFile (*larger, arguments.positional[2]);
}

int check (const Arguments& arguments)
{
    if (arguments.positional.size() != 3)
        return fail ("check needs a .svvc file, a feature and a k");
    const auto& path = arguments.positional[0];
    const auto set = CentroidSetFile::read (juce::File::getCurrentWorkingDirectory().getChildFile (path));
    if (! set.has_value())
        return fail (path + ": not a centroid-set file");
    // The same engine constant make stores in its texts, compared field by field, so a set made
    // for other dimensions fails even when name and version agree.
    const auto& engine = VectorsTable::serverZezevaru;
    if (set->engine.name != engine.name || set->engine.version != engine.version ||
        set->engine.harmonyDimension != engine.harmonyDimension ||
        set->engine.rhythmDimension != engine.rhythmDimension)
        return fail (path + ": engine " + set->engine.name + " " + set->engine.version);
    // The feature is compared as text, so the argument has to be spelled exactly as toString
    // writes it.
    if (toString (set->feature) != arguments.positional[1] || set->k != arguments.positional[2].getIntValue() ||
        set->fileVersion != 1)
        return fail (path + ": " + toString (set->feature) + " k " + juce::String (set->k) + " file version " +
                     juce::String (set->fileVersion));
    // Comes last, so a wrong engine, feature or k is reported ahead of a bad value.
    for (const float value : set->centroids)
        if (! std::isfinite (value))
            return fail (path + ": a value is not finite");
    std::cout << path << ": " << toString (set->feature) << ", k " << set->k << "\n";
    return 0;
}

int probe (const Arguments& arguments)
{
    if (arguments.positional.size() != 1)
        return fail ("probe needs a text");
    const auto text = readText (arguments.positional[0]);
    if (! text.has_value())
        return 1;
    const ZazizLibrary library (arguments.library);
    ZezevaruVectorEngine engine (arguments.config, library);
    // Counts the clips visited, to find the stored vector at the same position.
    size_t index = 0;
    int mismatches = 0;
    forEachProbeClip (
        [&] (const auto& clip, double rate, double bpm)
        {
            const auto now = clipVector (engine, clip, rate, bpm, text->set.feature);
            // A text with fewer probes than clips gives an empty vector here. The conditional
            // yields a temporary, which the const reference keeps alive to the end of the lambda.
            const auto& kept = index < text->probes.size() ? text->probes[index] : std::vector<float>();
            // Vectors of different lengths, or an empty stored one, start at infinity and so
            // always count as a mismatch, whatever the loop below finds in the values they share.
            float largest = now.size() == kept.size() && ! kept.empty() ? 0.0f : std::numeric_limits<float>::infinity();
            for (size_t i = 0; i < now.size() && i < kept.size(); ++i)
                largest = std::max (largest, std::abs (now[i] - kept[i]));
            std::cout << "probe " << index << ": largest difference " << largest << "\n";
            // A stored 0.5 against 0.50002 now differs by 0.00002 and passes; against 0.5002 it
            // differs by 0.0002 and counts.
            mismatches += largest > 1e-4f ? 1 : 0;
            ++index;
        });
    // Decided after the last clip, so the output shows the largest difference of every probe and
    // not just of the first that failed.
    if (mismatches > 0)
        return fail (juce::String (mismatches) + " probe vectors differ from " + arguments.positional[0] +
                     ": the signatures changed; make the sets again (sv_centroid_sets make)");
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Has to come before argv[1] is read as the command.
    if (argc < 2)
        return fail ("usage: sv_centroid_sets make|convert|derive|check|probe ...");
    const juce::String command (argv[1]);
    // Parsed before the command is known, so an option a command has no use for is accepted and
    // has no effect.
    const auto arguments = parseArguments (argc, argv);
    if (command == "make")
        return make (arguments);
    if (command == "convert")
        return convert (arguments);
    if (command == "derive")
        return derive (arguments);
    if (command == "check")
        return check (arguments);
    if (command == "probe")
        return probe (arguments);
    return fail ("unknown command " + command);
}
