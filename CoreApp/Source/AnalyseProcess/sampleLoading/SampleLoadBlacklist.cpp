#include "SampleLoadBlacklist.h"

#include "Logging/SvError.h"
#include "Logging/SvLogger.h"

#include <cstring>

namespace
{
const char* const lineEnd = "\r\n";

bool appendBytes (const juce::File& file, const juce::String& text)
{
    juce::FileOutputStream out (file);
    if (out.failedToOpen() || ! out.write (text.toRawUTF8(), std::strlen (text.toRawUTF8())))
        return false;
    out.flush();
    return out.getStatus().wasOk();
}
} // namespace

const juce::String SampleLoadBlacklist::header{"# Stemvault fileBlacklist v2"};

SampleLoadBlacklist::SampleLoadBlacklist (juce::File blacklistFile, SvLogger& loggerToUse)
    : file (std::move (blacklistFile)), logger (loggerToUse)
{
}

bool SampleLoadBlacklist::writeHeaderOnlyFile() const
{
    return file.replaceWithText (header + lineEnd, false, false, nullptr);
}

void SampleLoadBlacklist::setAsideLegacyFile (int entries) const
{
    logger.warn ("Legacy blacklist found with " + juce::String (entries) + " entries - setting aside as " +
                 legacyFileName);
    const auto legacy = file.getSiblingFile (legacyFileName);
    legacy.deleteFile();
    if (! file.moveFileTo (legacy))
        file.deleteFile();
}

void SampleLoadBlacklist::addToList (const juce::String& path)
{
    if (index.insert (path).second)
        paths.push_back (path);
}

void SampleLoadBlacklist::load()
{
    const std::lock_guard<std::shared_mutex> guard (lock);
    logger.debug ("loadBlackListedFiles");
    paths.clear();
    index.clear();

    bool headerWritten = true;
    if (! file.existsAsFile())
    {
        headerWritten = writeHeaderOnlyFile();
    }
    else
    {
        auto lines = juce::StringArray::fromLines (file.loadFileAsString());
        lines.removeEmptyStrings (true);
        if (! lines.isEmpty() && lines[0] != header)
        {
            setAsideLegacyFile (lines.size());
            headerWritten = writeHeaderOnlyFile();
        }
        else
        {
            for (const auto& line : lines)
                if (line != header)
                    addToList (line);
        }
    }

    if (! headerWritten)
        SvError ("failed to create blacklist file", __FILE__, __LINE__, SvStructuredLogger::warning)
            .withFilename (file.getFullPathName())
            .raise();
}

bool SampleLoadBlacklist::add (const juce::String& path)
{
    const std::lock_guard<std::shared_mutex> guard (lock);
    if (index.count (path) > 0)
    {
        logger.debug ("File already blacklisted: " + path);
        return false;
    }

    SvError report ("Blacklisting file: " + path, __FILE__, __LINE__, SvStructuredLogger::warning);
    logger.log (report);
    report.raise();
    logger.warn ("Blacklisting file: " + path);

    // A line break in the path would split it into bogus lines of the file; such paths are
    // never sent to the child, so the entry only has to hold for this run.
    if (path.containsAnyOf (lineEnd))
        logger.warn ("Blacklisted path contains a line break, kept out of " + file.getFileName());
    else if (! appendBytes (file, (file.existsAsFile() ? juce::String() : header + lineEnd) + path + lineEnd))
        logger.warn ("Could not write " + file.getFullPathName() + "; the entry holds until the core ends");
    addToList (path);
    return true;
}

bool SampleLoadBlacklist::contains (const juce::String& path) const
{
    const std::shared_lock<std::shared_mutex> guard (lock);
    return index.count (path) > 0;
}

juce::StringArray SampleLoadBlacklist::getPaths() const
{
    const std::shared_lock<std::shared_mutex> guard (lock);
    juce::StringArray all;
    all.ensureStorageAllocated ((int) paths.size());
    for (const auto& path : paths)
        all.add (path);
    return all;
}
