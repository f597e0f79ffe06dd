/*
 * Gathers the training sounds into one list, shots, and then thins or grows it. The add functions
 * append labelled sounds with their sources and turn problems with single files into report lines;
 * the later steps rewrite the list in place, removing copies, thin labels and surplus sounds, or
 * appending variations. dropCopies has to run before addVariations, because a file's variations
 * share its bytes and would be dropped as copies. Free functions ask dpkg for a package's files
 * and version and read its licence.
 */
#include "OneShotCollection.h"

#include "ToolProcess.h"

#include "OneShotSynthesiser.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

namespace
{
// Looks at direct children alone, so a name element deeper inside an instrument is not taken for
// the instrument's own. Tags are compared without their namespace prefix; the result is null when
// there is no such child.
const juce::XmlElement* childNamed (const juce::XmlElement& parent, const juce::String& name)
{
    for (const auto* child : parent.getChildIterator())
        if (child->getTagNameWithoutNamespace() == name)
            return child;
    return nullptr;
}

// Searches at any depth and in document order, so file names are found whether they sit directly
// in an instrument or inside nested layers. It does not look for further matches inside a match.
void collectNamed (const juce::XmlElement& parent, const juce::String& name, juce::Array<const juce::XmlElement*>& found)
{
    for (const auto* child : parent.getChildIterator())
    {
        if (child->getTagNameWithoutNamespace() == name)
            found.add (child);
        else
            collectNamed (*child, name, found);
    }
}

// A command that cannot be started gives exit code -1 and empty text, so a caller needs to test
// just for an exit code other than 0.
juce::String runAndRead (const juce::StringArray& command, int& exitCode)
{
    ToolProcess process;
    if (! process.start (command))
    {
        exitCode = -1;
        return {};
    }
    process.finish (60000);
    exitCode = process.getExitStatus();
    return process.getOutputText();
}
} // namespace

// For example "synth snare#3" is the sound with index 3 of a recipe and "synth snare#3~2" its
// second variation; a named file reads "kit/name", an unnamed one its full path.
juce::String OneShot::describe() const
{
    auto what = isSynthesised() ? kit + "#" + juce::String (index)
                                : (name.isNotEmpty() ? kit + "/" + name : file.getFullPathName());
    return variation > 0 ? what + "~" + juce::String (variation) : what;
}

void OneShotCollection::addHydrogenKit (const juce::File& drumkitXml, const juce::String& package,
                                        const InstrumentLabelTable& table)
{
    const auto folder = drumkitXml.getParentDirectory();
    const auto document = juce::parseXML (drumkitXml);
    if (document == nullptr || document->getTagNameWithoutNamespace() != "drumkit_info")
    {
        report.add ("skipped kit " + folder.getFileName() + ": drumkit.xml does not parse");
        return;
    }
    const auto* nameElement = childNamed (*document, "name");
    const auto kit = nameElement != nullptr ? nameElement->getAllSubText().trim() : folder.getFileName();
    const auto* licenceElement = childNamed (*document, "license");
    // Entered before any instrument is looked at, so that a kit from which nothing can be used is
    // still noticed by requireSoundOfEverySource.
    sources.push_back ({kit, package, licenceElement != nullptr ? licenceElement->getAllSubText().trim() : juce::String()});
    // A label for the whole kit, looked up by the folder's name, outranks the labels of its
    // instruments' names.
    const auto kitLabel = table.labelForKit (folder.getFileName());

    juce::Array<const juce::XmlElement*> instruments;
    collectNamed (*document, "instrument", instruments);
    for (const auto* instrument : instruments)
    {
        const auto* name = childNamed (*instrument, "name");
        const auto instrumentName = name != nullptr ? name->getAllSubText().trim() : juce::String();
        const auto label = kitLabel.isNotEmpty() ? kitLabel : table.labelFor (instrumentName);
        if (label.isEmpty())
            continue;
        juce::Array<const juce::XmlElement*> layers;
        collectNamed (*instrument, "filename", layers);
        if (layers.isEmpty())
        {
            report.add ("skipped instrument " + kit + "/" + instrumentName + ": no sample files");
            continue;
        }
        for (const auto* layer : layers)
        {
            const auto file = folder.getChildFile (layer->getAllSubText().trim());
            if (! file.existsAsFile())
                report.add ("skipped " + kit + "/" + instrumentName + ": missing file " + file.getFileName());
            else
                shots.push_back ({file, kit, table.groupFor (kit), label});
        }
    }
}

void OneShotCollection::addSamplePack (const juce::String& name, const juce::Array<juce::File>& files,
                                       const juce::String& package, const juce::String& licence,
                                       const InstrumentLabelTable& table)
{
    sources.push_back ({name, package, licence});
    for (const auto& file : files)
        if (const auto label = table.labelFor (file.getFileName()); label.isNotEmpty())
        {
            shots.push_back ({file, name, table.groupFor (name), label});
            shots.back().loop = label == InstrumentLabelTable::loopDrums;
        }
}

void OneShotCollection::addLabelled (const juce::File& file, const juce::String& source, const juce::String& label,
                                     const InstrumentLabelTable& table, const juce::String& name)
{
    OneShot shot{file, source, table.groupFor (source), label};
    shot.name = name;
    shots.push_back (shot);
}

void OneShotCollection::addSynthesised (const InstrumentLabelTable& table, double scale)
{
    sources.push_back ({"synth", "sv-instrument-model", "made by the tool, no sample"});
    // Rounding up leaves a recipe at least one sound at any scale above 0: a count of 30 at a
    // scale of 0.05 makes 1.5, so 2 sounds. The index i is what marks the shot as synthesised.
    for (const auto& recipe : OneShotSynthesiser::getRecipes())
        for (int i = 0; i < (int) std::ceil (recipe.count * scale); ++i)
        {
            shots.push_back ({juce::File(), recipe.name, table.groupFor (recipe.name), recipe.label, i});
            shots.back().loop = recipe.loop;
        }
}

void OneShotCollection::dropCopies (const InstrumentLabelTable& table)
{
    // Evaluation sounds move to the front because the first of several equal files is the one
    // kept. The partition is stable, so the order within both halves stays as it was.
    std::stable_partition (shots.begin(), shots.end(),
                           [&] (const OneShot& s) { return table.isEvaluationGroup (s.group); });
    std::set<juce::String> seen;
    std::map<juce::String, int> dropped;
    std::vector<OneShot> kept;
    for (auto& shot : shots)
    {
        // Synthesised sounds have no file to hash; they keep empty contents and skip the
        // comparison.
        if (! shot.isSynthesised())
            shot.contents = juce::MD5 (shot.file).toHexString();
        if (shot.isSynthesised() || seen.insert (shot.contents).second)
            kept.push_back (std::move (shot));
        else
            ++dropped[shot.kit];
    }
    shots = std::move (kept);
    for (const auto& [kit, count] : dropped)
        report.add ("left out " + juce::String (count) + " files of " + kit + ": copies of files met before");
}

juce::StringArray OneShotCollection::dropThinLabels (const juce::StringArray& labels, int minKits, int minFiles)
{
    std::map<juce::String, std::set<juce::String>> kits;
    std::map<juce::String, int> files;
    for (const auto& shot : shots)
        for (const auto& part : labelParts (shot.label))
        {
            kits[part].insert (shot.group);
            ++files[part];
        }
    juce::StringArray kept;
    for (const auto& label : labels)
    {
        // The lookup makes an empty entry for a label without material, which then counts as 0
        // files from 0 groups.
        const auto numKits = (int) kits[label].size();
        const auto numFiles = files[label];
        if (numKits >= minKits && numFiles >= minFiles)
        {
            kept.add (label);
            continue;
        }
        report.add ("dropped label " + label + ": " + juce::String (numFiles) + " files from " + juce::String (numKits) +
                    " groups (needs " + juce::String (minFiles) + " files from " + juce::String (minKits) + " groups)");
    }
    // A sound goes when any part of its label is not among the kept ones, and that includes a part
    // missing from the labels passed in.
    shots.erase (std::remove_if (shots.begin(), shots.end(),
                                 [&] (const OneShot& s)
                                 {
                                     for (const auto& part : labelParts (s.label))
                                         if (! kept.contains (part))
                                             return true;
                                     return false;
                                 }),
                 shots.end());
    return kept;
}

void OneShotCollection::limitGroups (int most)
{
    std::map<std::tuple<juce::String, juce::String, bool>, std::vector<size_t>> members;
    for (size_t i = 0; i < shots.size(); ++i)
        members[{shots[i].group, shots[i].label, shots[i].loop}].push_back (i);
    std::vector<bool> keep (shots.size(), true);
    for (const auto& [key, rows] : members)
        if ((int) rows.size() > most)
        {
            for (auto row : rows)
                keep[row] = false;
            // Picks evenly spaced rows: of 10 with a limit of 4 it keeps rows 0, 2, 5 and 7.
            // Multiplying before dividing keeps the rounding from adding up.
            for (int k = 0; k < most; ++k)
                keep[rows[(size_t) k * rows.size() / (size_t) most]] = true;
        }
    std::vector<OneShot> kept;
    for (size_t i = 0; i < shots.size(); ++i)
        if (keep[i])
            kept.push_back (std::move (shots[i]));
    shots = std::move (kept);
}

void OneShotCollection::addVariations (const InstrumentLabelTable& table, int perLabel, int least, int most)
{
    std::map<juce::String, int> counts;
    for (const auto& shot : shots)
        if (! table.isEvaluationGroup (shot.group))
            ++counts[shot.label];
    // Collected apart, since appending to shots inside the loop would invalidate its iterators.
    std::vector<OneShot> varied;
    for (const auto& shot : shots)
    {
        if (table.isEvaluationGroup (shot.group) || shot.variation != 0)
            continue;
        const int count = counts[shot.label];
        // The sounds needed per original, rounded up, less the original itself: 8 wanted and 3
        // present give (8 + 2) / 3 - 1 = 2 variations, so 9 sounds in all.
        const int wanted = juce::jlimit (least, most, (perLabel + count - 1) / juce::jmax (1, count) - 1);
        for (int v = 1; v <= wanted; ++v)
        {
            auto variation = shot;
            variation.variation = v;
            varied.push_back (variation);
        }
    }
    shots.insert (shots.end(), varied.begin(), varied.end());
}

juce::StringArray labelParts (const juce::String& label)
{
    return juce::StringArray::fromTokens (label, "+", "");
}

juce::Result listPackageFiles (const juce::String& package, juce::StringArray& files, juce::StringPairArray& versions)
{
    int exitCode = 0;
    auto version = runAndRead ({"dpkg-query", "-W", "-f=${Status}\t${Version}", package}, exitCode).trim();
    // dpkg-query can also succeed for a package that was removed but left its configuration
    // behind, so the status text is tested as well as the exit code.
    if (exitCode != 0 || ! version.startsWith ("install ok installed"))
        return juce::Result::fail ("package " + package + " is not installed (run scripts/install-deps)");
    versions.set (package, version.fromFirstOccurrenceOf ("\t", false, false));
    files = juce::StringArray::fromLines (runAndRead ({"dpkg", "-L", package}, exitCode).trim());
    if (exitCode != 0)
        return juce::Result::fail ("cannot list the files of package " + package);
    files.sort (false);
    return juce::Result::ok();
}

juce::String readCopyrightLicence (const juce::String& package)
{
    const juce::File copyright ("/usr/share/doc/" + package + "/copyright");
    const auto text = copyright.loadFileAsString();
    for (const auto& line : juce::StringArray::fromLines (text))
        if (line.startsWith ("License:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim();
    // Older copyright files say it in words: "... the GNU General Public License ... either
    // version 2 of the License, or (at your option) any later version".
    const auto gpl = text.indexOf ("GNU General Public License");
    if (gpl < 0)
        return {};
    // Line breaks and tabs become blanks so that a phrase can match across them; 300 characters
    // keep the search near the licence's name.
    const auto words = text.substring (gpl, gpl + 300).replaceCharacters ("\n\t", "  ");
    const auto version = words.fromFirstOccurrenceOf ("version ", false, false).trim().substring (0, 1);
    // An empty text, when no version is named, passes containsOnly and needs a test of its own.
    if (! version.containsOnly ("0123456789") || version.isEmpty())
        return "GPL";
    return "GPL-" + version + (words.contains ("any later version") ? "+" : "");
}

juce::Result OneShotCollection::requireSoundOfEverySource() const
{
    // A kit belongs to a source when it has the source's name, alone or followed by a blank or a
    // slash: "synth snare" is of "synth", "synthetic" is not.
    auto isOf = [] (const juce::String& kit, const juce::String& source)
    { return kit == source || kit.startsWith (source + " ") || kit.startsWith (source + "/"); };
    for (const auto& source : sources)
    {
        if (std::any_of (shots.begin(), shots.end(),
                         [&] (const OneShot& shot) { return isOf (shot.kit, source.name); }))
            continue;
        juce::String why ("nothing was found to play or render");
        // Cuts a report line down to the sound it names: "skipped instrument Kit/Snare: no sample
        // files" becomes "Kit/Snare". A line without "skipped " becomes empty and matches no named
        // source.
        for (const auto& line : report)
            if (isOf (line.fromFirstOccurrenceOf ("skipped ", false, false).upToFirstOccurrenceOf (":", false, false)
                          .replace ("instrument ", ""),
                      source.name))
            {
                why = line;
                break;
            }
        return juce::Result::fail (source.name + " (package " + source.package + ") yielded no sound: " + why);
    }
    return juce::Result::ok();
}
