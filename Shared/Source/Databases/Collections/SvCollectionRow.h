#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** One collection of the collections index, in memory: filled from the server's collection
    XML by the cloud client and read and written by CollectionsDatabase. A plain copyable
    value; any thread. */
struct SvCollectionRow
{
    juce::Uuid id;
    /** The row's version; -1 when the server sent none. */
    juce::int64 versionNumber = -1;
    /** Asks the next merge to take the server's row whatever its version and refill the items. */
    bool forceRefresh = false;
    bool deleted = false;
    juce::String name, description, author, authorImageUrl;
    /** Not stored: 0 in rows read from the index. */
    juce::int64 updatedAt = 0;
    bool userImage = false;
    bool owned = false;
    /** 0 private, 1 public, 2 curated. */
    int shared = 0;
    bool favourited = false;
    /** The user's own favourites list. */
    bool userFavouritesList = false;
    std::vector<juce::Uuid> tags;
    juce::StringArray keywords;
    /** Display order, 0-based; 1000 when the server gave none. */
    int position = 1000;
    /** The picture's web address until it is cached, then the SHA-256 of the cached file as
        64 lower-case hex digits. */
    juce::String imageUrl;

    /** The tag uuids as 32 hex digits each, joined by ";"; empty for no tags. */
    juce::String tagsAsString() const;
    /** The reverse of tagsAsString: no uuids for an empty text; an empty part gives the null uuid. */
    static std::vector<juce::Uuid> tagStringToVector (const juce::String& text);

    /** The keywords joined by ";". */
    juce::String keywordsAsString() const;
    /** Split at every ";"; no keywords for an empty text. */
    static juce::StringArray keywordStringToArray (const juce::String& text);

    /** The item database of a collection: "collectionDbs/<dashed lower-case uuid>.db" in the
        per-user folder; the folder is created when missing. */
    static juce::File getDBPath (const juce::Uuid& id);
    /** The file name of a collection's item database inside its folder. */
    static juce::String getDBFileName (const juce::Uuid& id);

    bool operator== (const SvCollectionRow& other) const;
    bool operator!= (const SvCollectionRow& other) const { return ! operator== (other); }
};
