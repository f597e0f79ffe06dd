#include "IndexHashStream.h"

#include "Data/SvUtf8Text.h"
#include "Files/SvFileStatus.h"
#include "Logging/SvError.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cstring>

namespace fs = std::filesystem;

IndexHashStream::IndexHashStream (const juce::File& folderToHash) : folder (folderToHash)
{
    // The top folder must open, or there is no hash: the throwing form reports why. Paths are
    // the bytes the names are on disk, so the hashed text of a name that is not UTF-8 is its bytes.
    openFolders.emplace_back (fs::path (Sv::nativePathOf (folder)));
}

IndexHashStream::~IndexHashStream() = default;

fs::directory_iterator IndexHashStream::openFolder (const fs::path& path, std::error_code& error)
{
    return fs::directory_iterator (path, error);
}

bool IndexHashStream::isExhausted()
{
    return finished && juce::Thread::currentThreadShouldExit();
}

bool IndexHashStream::takeNextEntry()
{
    // Pop finished folders; the walk ends when the top folder is done.
    while (! openFolders.empty() && openFolders.back() == fs::directory_iterator())
        openFolders.pop_back();
    if (openFolders.empty())
        return false;

    auto& current = openFolders.back();
    const auto entry = *current;
    const auto text = entry.path().string();
    bufferLength = juce::jmin (text.size(), maxPathBytes);
    std::memcpy (buffer, text.data(), bufferLength);
    buffer[bufferLength++] = 0;
    bufferPosition = 0;
    ++entriesTaken;

    const auto reportUnlistable = [&text]
    {
        SvError ("Could not iterate over ", __FILE__, __LINE__, SvStructuredLogger::info)
            .withAdditionalData (Sv::textFromFileNameBytes (text))
            .raise();
    };

    std::error_code error;
    current.increment (error);
    if (error)
    {
        openFolders.back() = fs::directory_iterator(); // the rest of that folder cannot be listed
        reportUnlistable();
    }

    // A folder is descended right after it was listed; a link to a folder is not. The entry
    // knows its own type from the listing, so this costs no stat of its own where the file
    // system reports types (it falls back to one where it does not).
    std::error_code statusError;
    const bool isLink = entry.is_symlink (statusError);
    if (! statusError && ! isLink && entry.is_directory (statusError))
    {
        std::error_code openError;
        auto below = openFolder (entry.path(), openError);
        if (openError)
            reportUnlistable();
        else
            openFolders.push_back (std::move (below));
    }
    return true;
}

int IndexHashStream::read (void* destination, int bytesToRead)
{
    auto* out = static_cast<char*> (destination);
    int delivered = 0;
    while (delivered < bytesToRead)
    {
        if (juce::Thread::currentThreadShouldExit())
            return 0;

        if (bufferPosition < bufferLength)
        {
            const auto count = (int) juce::jmin ((size_t) (bytesToRead - delivered), bufferLength - bufferPosition);
            std::memcpy (out + delivered, buffer + bufferPosition, (size_t) count);
            bufferPosition += (size_t) count;
            delivered += count;
            bytesDelivered += count;
            continue;
        }

        if (entriesTaken >= maxEntries)
        {
            SvError (
                "IndexHashStream::read() - maxIterations exceeded - one folder contained more than 24 million files",
                __FILE__, __LINE__, SvStructuredLogger::error)
                .withAdditionalData (folder.getFullPathName())
                .raise();
            finished = true;
            return 0;
        }

        if (! takeNextEntry())
        {
            finished = true;
            return delivered;
        }
    }
    return delivered;
}

juce::String IndexHashStream::generateHashForDirectory (const juce::File& folder)
{
    try
    {
        IndexHashStream stream (folder);
        return juce::SHA256 (stream, -1).toHexString();
    }
    catch (const std::exception& e)
    {
        const auto* what = e.what();
        SvError ("generateHashForDirectory exception: " + Sv::textFromUntrustedUtf8 (what, std::strlen (what))).raise();
    }
    catch (const char* text)
    {
        SvError ("generateHashForDirectory exception(str): " +
                 Sv::textFromUntrustedUtf8 (text, text != nullptr ? std::strlen (text) : 0))
            .raise();
    }
    catch (...)
    {
        SvError ("generateHashForDirectory exception (uncatchable)").raise();
    }
    return {};
}
