/*
 * Fills two rule sets from zip archives in memory, with the user's own text files mixed into the
 * second. Each set is first gathered as a map from lower-cased name to text, where a later entry
 * replaces an earlier one, and only then parsed, in key order. The constructor does all of this,
 * so the sets are filled once it returns. A file that fails to parse is logged and the rest still
 * load.
 */
#include "UserContent/Rules/DeepTaggerRules.h"

#include "Files/SvFileLocations.h"
#include "Logging/SvStructuredLogger.h"
#include "UserContent/Rules/TaggingRuleArchives.h"

DeepTaggerRules::DeepTaggerRules (svsdk::TagManager& tags, juce::File userRulesFolder)
    : tagManager (tags),
      rulesFolder (userRulesFolder == juce::File() ? getDefaultRulesFolder() : std::move (userRulesFolder))
{
    // The key rules are built in only; the user's files go to the tag rules below.
    load (reinterpret_cast<const char*> (BinaryData::key_analyser_scripts_zip),
          BinaryData::key_analyser_scripts_zip_size, keyRules, false);
    load (reinterpret_cast<const char*> (BinaryData::tagging_scripts_zip), BinaryData::tagging_scripts_zip_size,
          tagRules, true);
}

juce::File DeepTaggerRules::getDefaultRulesFolder()
{
    return Sv::getSvFilesLocation().getChildFile ("rules");
}

void DeepTaggerRules::load (const char* data, size_t size, BulkTaggerRules& rules, bool withUserData)
{
    auto files = loadEmbeddedDataFromZipAsStrings (data, size);
    // This must come after the archive is read: the user's text overwrites the built-in text under
    // the same key, so the built-in version is never parsed.
    if (withUserData)
        loadUserProvidedData (files);

    logger.debug ("loaded rules, count = " + juce::String ((int) files.size()));

    // std::map keeps juce::String's code-point order, which fixes the load order.
    for (const auto& [key, text] : files)
    {
        const auto result = rules.load (text, tagManager, nullptr);
        if (result.failed())
            SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::error,
                                             result.getErrorMessage() + " processing " + key);
    }
}

std::map<juce::String, juce::String> DeepTaggerRules::loadEmbeddedDataFromZipAsStrings (const char* data, size_t size)
{
    std::map<juce::String, juce::String> files;
    // The stream reads the caller's bytes in place without copying them, and the zip reads through
    // the stream, so both must outlive the loop below.
    juce::MemoryInputStream source (data, size, false);
    juce::ZipFile zip (source);
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto* entry = zip.getEntry (i);
        if (entry == nullptr || ! entry->filename.endsWithIgnoreCase ("txt"))
            continue;
        std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (i));
        // Lower-casing makes the match case-blind: an entry "Drums.TXT" gets the key "drums.txt",
        // which a user file "DRUMS.txt" then replaces. An entry that cannot be opened keeps its
        // key with an empty text.
        files[entry->filename.toLowerCase()] = stream != nullptr ? stream->readEntireStreamAsString() : juce::String();
    }
    return files;
}

void DeepTaggerRules::loadUserProvidedData (std::map<juce::String, juce::String>& files)
{
    if (! rulesFolder.isDirectory())
        return;

    // Sorted by full path so "the one found later" is the same on every run.
    auto found =
        rulesFolder.findChildFiles (juce::File::findFiles, true, "*.txt", juce::File::FollowSymlinks::noCycles);
    found.sort();
    if (found.isEmpty())
        logger.debug ("no user rules");

    for (const auto& file : found)
    {
        if (! file.getFileName().endsWithIgnoreCase ("txt"))
            continue;
        // The key is the bare file name without its subfolder. With a/kick.txt and b/kick.txt, the
        // second is found later in the sorted list and wins.
        files[file.getFileName().toLowerCase()] = file.loadFileAsString();
        logger.debug ("loaded rules: " + file.getFullPathName());
    }
}
