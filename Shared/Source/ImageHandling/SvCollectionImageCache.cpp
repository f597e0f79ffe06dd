/*
 * Stores collection pictures as files named by the SHA-256 of their content, so equal pictures
 * share one file. Downloads and in-memory images first become a temporary file, which add then
 * hashes and moves into the folder; the returned hash is what a row's imageUrl must hold for the
 * picture to be found again. That field can therefore contain either a web address still to be
 * fetched or a hash, and the methods tell the two apart by the text itself. cleanup removes old
 * files that no row names.
 */
#include "ImageHandling/SvCollectionImageCache.h"
#include "Files/SvPrivateFile.h"

#include "FastSHA256.h"
#include "Logging/SvDebugLogger.h"
#include "Logging/SvError.h"
#include "Network/SvTransferCopy.h"
#include "Network/SvWebInputStream.h"

namespace
{
constexpr int connectionTimeoutMs = 10000;
constexpr int writeBufferBytes = 32768;
const char* const hexDigits = "0123456789abcdefABCDEF";

juce::File newTemporaryFile()
{
    // The random part keeps parallel calls apart, since getNonexistentChildFile only picks a free
    // name and does not create the file.
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getNonexistentChildFile ("sv_collection_image_" + juce::String::toHexString (juce::Random().nextInt64()),
                                  ".tmp", false);
}
} // namespace

SvCollectionImageCache::SvCollectionImageCache (const juce::File& cacheFolder)
    : folder (cacheFolder), log (std::make_unique<SvDebugLogger> ("SvCollectionImageCache", true))
{
    if (! folder.isDirectory() && Sv::createPrivateFolder (folder).failed())
        SvError ("could not create collection image library folder", __FILE__, __LINE__, SvStructuredLogger::error)
            .withFilename (folder.getFullPathName())
            .raise();
}

SvCollectionImageCache::~SvCollectionImageCache() = default;

juce::String SvCollectionImageCache::add (const juce::File& file)
{
    // An empty or unreadable file has no content to name it by.
    if (file.getSize() <= 0)
        return {};

    // The hash has to be taken before the move because it makes up the target name.
    const auto hash = tkf::FastSHA256 (file).toHexString();
    const auto target = getFileForSha (hash);
    // On success the source file is gone. On failure it stays where it was, and the caller that
    // made it has to delete it.
    if (! file.moveFileTo (target))
        return {};

    log->debug ("wrote a new file to cache " + target.getFullPathName());
    return hash;
}

juce::String SvCollectionImageCache::add (const juce::Image& image)
{
    log->debug ("attempting to cache new image");
    const auto temporary = newTemporaryFile();
    {
        // This inner scope closes the stream, so that add below hashes and moves a fully written
        // file.
        juce::FileOutputStream out (temporary, writeBufferBytes);
        if (out.failedToOpen())
        {
            log->warn ("could not create stream " + temporary.getFullPathName());
            return {};
        }
        juce::JPEGImageFormat jpeg;
        if (! jpeg.writeImageToStream (image, out))
        {
            out.flush();
            temporary.deleteFile();
            return {};
        }
    }

    const auto hash = add (temporary);
    if (hash.isEmpty())
        temporary.deleteFile();
    return hash;
}

juce::File SvCollectionImageCache::getFileForSha (const juce::String& hash) const
{
    // Server text may hold an address or a path: only a real hash may name a file here.
    if (hash.length() != 64 || ! hash.containsOnly (hexDigits))
        return {};
    return folder.getChildFile (hash + ".jpg");
}

bool SvCollectionImageCache::hasMissingImages (const std::vector<SvCollectionRow>& rows) const
{
    for (const auto& row : rows)
    {
        if (row.imageUrl.isEmpty())
            continue;
        // A web address counts as missing without a look at the disk, as it says nothing about
        // which file would hold the picture.
        if (SvURL::isProbablyAWebsiteURL (row.imageUrl) || ! getFileForSha (row.imageUrl).existsAsFile())
            return true;
    }
    return false;
}

bool SvCollectionImageCache::download (const SvURL& url, juce::MemoryBlock& bytes) const
{
    SvWebInputStream stream (url, false);
    stream.withConnectionTimeout (connectionTimeoutMs);
    if (! stream.connect() || stream.isError())
        return false;
    const auto status = stream.getStatusCode();
    if (status < 200 || status >= 300)
        return false;

    // A dropped transfer must not be cached under the hash of its truncated bytes.
    juce::MemoryOutputStream out (bytes, false);
    const auto copy = Sv::copyTransferBody (stream, out);
    // Trims the block to the bytes written; while the stream is in use the block may be larger
    // than its content.
    out.flush();
    return copy == Sv::TransferCopyResult::complete;
}

std::vector<SvCollectionImageCache::ImageHashUpdate>
SvCollectionImageCache::downloadAndCacheImages (const std::vector<SvCollectionRow>& rows)
{
    std::vector<ImageHashUpdate> updates;
    for (const auto& row : rows)
    {
        // Checked between rows; the pictures stored so far are still returned.
        if (juce::Thread::currentThreadShouldExit())
        {
            log->debug ("stopping image downloads, thread asked to exit");
            break;
        }

        // A collection without a picture has no address to ask.
        if (row.imageUrl.isEmpty())
        {
            log->debug ("no picture for collection " + row.id.toDashedString() + ", nothing requested");
            continue;
        }

        const SvURL url (row.imageUrl);
        juce::MemoryBlock bytes;
        // One failed row does not end the batch: it is logged and left out of the updates, so its
        // caller sees no new hash for it.
        if (! download (url, bytes))
        {
            log->warn ("failed to download " + url.toString (true));
            continue;
        }

        const auto temporary = newTemporaryFile();
        if (! temporary.replaceWithData (bytes.getData(), bytes.getSize()))
        {
            log->warn ("failed to save " + temporary.getFullPathName());
            temporary.deleteFile();
            continue;
        }

        // An empty response body is turned away here, because add gives no hash for a file without
        // content.
        const auto hash = add (temporary);
        if (hash.isEmpty())
            temporary.deleteFile();
        else
            updates.push_back ({row.id, hash});
    }
    return updates;
}

void SvCollectionImageCache::cleanup (const std::vector<SvCollectionRow>& rows)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.jpg");
    for (const auto& row : rows)
    {
        // A web address protects no file. An empty field passes this test, but getFileForSha then
        // returns an empty file, which matches nothing in the list.
        if (! row.imageUrl.containsOnly (hexDigits))
        {
            log->debug ("unexpected data in image field - " + row.imageUrl);
            continue;
        }
        // What is left in the list after this loop is named by no row; a named file is kept
        // whatever its age.
        files.removeAllInstancesOf (getFileForSha (row.imageUrl));
    }

    const auto oldest = juce::Time::getCurrentTime() - juce::RelativeTime::days (daysKeptUnnamed);
    for (const auto& file : files)
    {
        // Goes by last access and not by creation, so an unnamed picture that is still being read
        // stays.
        if (file.getLastAccessTime() >= oldest)
            continue;
        log->debug ("removing old file " + file.getFullPathName());
        file.deleteFile();
    }
}

juce::Image SvCollectionImageCache::generateRandomImage()
{
    juce::Image image (juce::Image::RGB, 1000, 1000, false);
    // The constructor leaves the pixels unset, so this fill is required. The hue is turned by a
    // fraction from 0 up to 1: 0 stays red and 0.5 gives cyan.
    image.clear (image.getBounds(), juce::Colours::red.withRotatedHue (juce::Random::getSystemRandom().nextFloat()));
    return image;
}
