/*
 * Keeps finished model builds in folders named by key, so that a build with the same key can be
 * copied out instead of trained again. Several processes may share the cache without locks: store
 * fills a hidden sibling folder and renames it into place, and fetch checks each file against the
 * manifest before using any. A damaged entry is removed and counts as a miss. After each store,
 * trim drops the entries that have gone unused longest.
 */
#include "ModelBuildCache.h"

#include <juce_cryptography/juce_cryptography.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace
{
// Besides listing the files, its modification time records the entry's last use: fetch renews it
// and trim sorts by it.
const char* const manifestName = "manifest.txt";
const char* const trainerOutputName = "training.txt";

/** rename(2): atomic, replaces a file or an empty folder, fails onto a folder that has files. */
bool renameOnto (const juce::File& from, const juce::File& to)
{
    return std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
}

juce::String manifestLine (const juce::String& name, const juce::MemoryBlock& bytes)
{
    // Name, size and MD5 parted by tabs. readEntry rebuilds the line from the bytes it finds and
    // compares the whole text, so any change of format makes existing entries invalid.
    return name + "\t" + juce::String ((juce::int64) bytes.getSize()) + "\t" +
           juce::MD5 (bytes.getData(), bytes.getSize()).toHexString();
}

/** The entry's files by name when its manifest lists every model file and the trainer's output
    and each file matches its line; empty otherwise. */
std::map<juce::String, juce::MemoryBlock> readEntry (const juce::File& entry)
{
    std::map<juce::String, juce::MemoryBlock> files;
    // The final line break is trimmed because an empty line would count as an empty name and
    // reject the entry.
    const auto manifest = juce::StringArray::fromLines (entry.getChildFile (manifestName).loadFileAsString().trimEnd());
    for (const auto& line : manifest)
    {
        const auto name = line.upToFirstOccurrenceOf ("\t", false, false);
        juce::MemoryBlock bytes;
        if (name.isEmpty() || name.containsAnyOf ("/\\") || ! entry.getChildFile (name).loadFileAsData (bytes) ||
            manifestLine (name, bytes) != line)
            return {};
        // Keeps the very bytes that were checked, so fetch does not read the files again after
        // another process may have removed them.
        files[name] = std::move (bytes);
    }
    // Also catches a missing or empty manifest, which passes the loop above without a single line.
    for (const auto& name : ModelBuildCache::modelFiles)
        if (files.count (name) == 0)
            return {};
    if (files.count (trainerOutputName) == 0)
        return {};
    return files;
}

/** Moves the folder aside under a unique name before deleting it, so that nobody renames a new
    entry into a half-deleted one. */
void removeFolder (const juce::File& folder)
{
    const auto aside = uniqueSibling (folder, ".removed");
    if (renameOnto (folder, aside))
        aside.deleteRecursively();
}
} // namespace

juce::File uniqueSibling (const juce::File& file, const juce::String& suffix)
{
    // A sibling is in the same folder, as rename needs both paths on one file system. The leading
    // dot lets trim tell it from an entry; process id and random number keep parallel builds
    // apart.
    return file.getSiblingFile ("." + file.getFileName() + "." + juce::String ((int) ::getpid()) + "-" +
                                juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + suffix);
}

juce::Result replaceAtomically (const juce::File& file, const void* data, size_t size)
{
    // Readers see either the old file or the complete new one, since the data is written elsewhere
    // and renamed over it.
    const auto temporary = uniqueSibling (file, ".partial");
    if (temporary.replaceWithData (data, size) && renameOnto (temporary, file))
        return juce::Result::ok();
    temporary.deleteFile();
    return juce::Result::fail ("cannot write " + file.getFullPathName());
}

const juce::StringArray ModelBuildCache::modelFiles{"model.pb", "model.meta.json", "tags.xml", "provenance.txt"};

ModelBuildCache::ModelBuildCache (const juce::File& cacheFolder) : folder (cacheFolder)
{
    if (folder == juce::File())
    {
        problem = "no build cache folder";
        return;
    }
    // Writing and deleting a real file shows whether the folder can be used. A failure is only
    // noted in problem, so the cache can still be constructed.
    const auto probe = uniqueSibling (folder.getChildFile ("probe"), ".partial");
    if (! folder.getChildFile ("models").createDirectory() || ! getMaterialFolder().createDirectory() ||
        ! probe.replaceWithText ("probe") || ! probe.deleteFile())
        problem = folder.getFullPathName() + " cannot be written";
}

bool ModelBuildCache::fetch (const juce::String& key, const juce::File& out, juce::String& trainerOutput)
{
    const auto entry = getEntry (key);
    if (! isUsable() || ! entry.isDirectory())
        return false;
    const auto files = readEntry (entry);
    // Taking the damaged entry away also clears the place for the next store under this key.
    if (files.empty())
    {
        removeFolder (entry);
        return false;
    }
    if (! out.createDirectory())
        return false;
    // Each file is replaced atomically, but not the set: a failure midway returns false with some
    // files already in the output folder. The trainer's output is set only after all are copied.
    for (const auto& name : modelFiles)
        if (replaceAtomically (out.getChildFile (name), files.at (name).getData(), files.at (name).getSize()).failed())
            return false;
    trainerOutput = files.at (trainerOutputName).toString();
    entry.getChildFile (manifestName).setLastModificationTime (juce::Time::getCurrentTime());
    return true;
}

juce::Result ModelBuildCache::store (const juce::String& key, const juce::File& out, const juce::String& trainerOutput)
{
    if (! isUsable())
        return juce::Result::fail (problem);
    const auto entry = getEntry (key);
    const auto temporary = uniqueSibling (entry, ".partial");
    // Every early return from here on goes through this, so that no partial folder is left behind.
    auto fail = [&temporary] (const juce::String& why)
    {
        temporary.deleteRecursively();
        return juce::Result::fail (why);
    };
    if (! temporary.createDirectory())
        return fail ("cannot create " + temporary.getFullPathName());
    juce::StringArray manifest;
    auto keep = [&] (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        manifest.add (manifestLine (name, bytes));
        return temporary.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize());
    };
    for (const auto& name : modelFiles)
    {
        juce::MemoryBlock bytes;
        if (! out.getChildFile (name).loadFileAsData (bytes) || ! keep (name, bytes))
            return fail ("cannot keep " + name + " in " + temporary.getFullPathName());
    }
    const auto output = trainerOutput.toStdString();
    if (! keep (trainerOutputName, juce::MemoryBlock (output.data(), output.size())) ||
        ! temporary.getChildFile (manifestName).replaceWithText (manifest.joinIntoString ("\n") + "\n", false, false, "\n"))
        return fail ("cannot write into " + temporary.getFullPathName());
    // Another build may have stored the same key meanwhile: its whole entry serves as well.
    if (! renameOnto (temporary, entry))
    {
        // An intact entry is kept and the new copy dropped; a damaged one is moved away and the
        // rename tried once more.
        if (readEntry (entry).empty())
        {
            removeFolder (entry);
            if (! renameOnto (temporary, entry))
                return fail ("cannot store the model as " + entry.getFullPathName());
        }
        else
            temporary.deleteRecursively();
    }
    trim();
    return juce::Result::ok();
}

void ModelBuildCache::trim()
{
    struct Kept
    {
        juce::File entry;
        juce::int64 used;
    };
    std::vector<Kept> entries;
    const auto now = juce::Time::getCurrentTime();
    // Hidden folders (temporaries and entries being removed) are listed too.
    for (const auto& child : folder.getChildFile ("models").findChildFiles (juce::File::findDirectories, false, "*"))
    {
        // Hidden folders are not entries and must not count towards the number kept. Young ones
        // may belong to a build that is still writing.
        if (child.getFileName().startsWithChar ('.'))
        {
            // Left by a build killed half-way; a day is far longer than any build writes one.
            if (now - child.getLastModificationTime() > juce::RelativeTime::days (1))
                child.deleteRecursively();
            continue;
        }
        entries.push_back ({child, child.getChildFile (manifestName).getLastModificationTime().toMilliseconds()});
    }
    // Most recently used first, so everything from index keptModels on is the oldest and goes.
    std::sort (entries.begin(), entries.end(), [] (const Kept& a, const Kept& b) { return a.used > b.used; });
    for (size_t i = keptModels; i < entries.size(); ++i)
        removeFolder (entries[i].entry);
}
