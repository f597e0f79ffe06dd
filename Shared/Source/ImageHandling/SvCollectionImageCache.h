#pragma once

#include "Databases/Collections/SvCollectionRow.h"
#include "Network/SvURL.h"

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

class SvDebugLogger;

/** The folder of collection pictures ("collection_images" in the files folder). Each picture
    is stored once under the SHA-256 of its content ("<64 lower-case hex digits>.jpg"), which
    is what a collection row's imageUrl holds once the picture is cached. Files never change
    in place; files no row names age out in cleanup(). Made and used by the collection
    synchronisation on its thread; the readers only look files up. */
class SvCollectionImageCache
{
public:
    /** A picture just cached for a collection. */
    struct ImageHashUpdate
    {
        juce::Uuid collection;
        juce::String hash;

        bool operator== (const ImageHashUpdate& other) const
        {
            return collection == other.collection && hash == other.hash;
        }
    };

    /** How long a picture that no row names survives its last access. */
    static constexpr int daysKeptUnnamed = 4;

    /** Creates the folder when missing; the cache is usable (writes fail one by one) when
        that fails. */
    explicit SvCollectionImageCache (const juce::File& folder);
    ~SvCollectionImageCache();

    /** Moves the file into the cache under its content's hash (replacing an equal one) and
        returns the hash; empty when that fails or the file is empty. */
    juce::String add (const juce::File& file);
    /** Caches the image as a JPEG; the hash, or empty. */
    juce::String add (const juce::Image& image);

    /** The cached file of a hash, whether it exists or not. Only a text of exactly 64 hex
        digits names a file: anything else (a web address, a path) gives the empty file. */
    juce::File getFileForSha (const juce::String& hash) const;

    /** Whether some row's picture still has to be downloaded: a web address, or a hash whose
        file is gone. Rows without a picture do not count. */
    bool hasMissingImages (const std::vector<SvCollectionRow>& rows) const;

    /** Downloads and caches each row's picture, in order, until the calling thread is asked
        to exit. A picture counts only when its transfer ended without error and delivered
        the whole announced length; a failed row is warned about and skipped. */
    std::vector<ImageHashUpdate> downloadAndCacheImages (const std::vector<SvCollectionRow>& rows);

    /** Deletes pictures that no row names once they were last read more than
        daysKeptUnnamed days ago. */
    void cleanup (const std::vector<SvCollectionRow>& rows);

    /** A 1000 x 1000 picture of one colour: red turned by a random hue. */
    static juce::Image generateRandomImage();

    const juce::File& getFolder() const noexcept { return folder; }

private:
    bool download (const SvURL& url, juce::MemoryBlock& bytes) const;

    const juce::File folder;
    std::unique_ptr<SvDebugLogger> log;

    JUCE_DECLARE_NON_COPYABLE (SvCollectionImageCache)
};
