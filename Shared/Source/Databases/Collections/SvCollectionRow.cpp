/*
 * Turns a collection row's tag and keyword lists into single texts joined by semicolons and back,
 * names the collection's item database file after its uuid, and compares rows field by field.
 */
#include "Databases/Collections/SvCollectionRow.h"
#include "Files/SvPrivateFile.h"

#include "Files/SvFileLocations.h"

juce::String SvCollectionRow::tagsAsString() const
{
    juce::StringArray parts;
    for (const auto& tag : tags)
        parts.add (tag.toString());
    return parts.joinIntoString (";");
}

std::vector<juce::Uuid> SvCollectionRow::tagStringToVector (const juce::String& text)
{
    std::vector<juce::Uuid> result;
    if (text.isEmpty())
        return result;
    // Empty parts keep their place: a text of the form X;;Y gives three uuids, the middle one
    // null.
    for (const auto& part : juce::StringArray::fromTokens (text, ";", {}))
        result.push_back (part.isEmpty() ? juce::Uuid::null() : juce::Uuid (part));
    return result;
}

juce::String SvCollectionRow::keywordsAsString() const
{
    return keywords.joinIntoString (";");
}

juce::StringArray SvCollectionRow::keywordStringToArray (const juce::String& text)
{
    if (text.isEmpty())
        return {};
    return juce::StringArray::fromTokens (text, ";", {});
}

juce::String SvCollectionRow::getDBFileName (const juce::Uuid& id)
{
    return id.toDashedString().toLowerCase() + ".db";
}

juce::File SvCollectionRow::getDBPath (const juce::Uuid& id)
{
    const auto folder = Sv::getUserFileLocation ("collectionDbs", {}, true);
    // The path is returned whether or not the folder could be made, so a returned path does not
    // prove that the folder exists.
    if (! folder.isDirectory())
        [[maybe_unused]] const auto created = Sv::createPrivateFolder (folder);
    return folder.getChildFile (getDBFileName (id));
}

bool SvCollectionRow::operator== (const SvCollectionRow& other) const
{
    // Every field takes part, so a new field has to be added here too. Tags and keywords compare
    // in order: {A, B} differs from {B, A}. A row read from the index has updatedAt 0 and so
    // differs from a server row with a non-zero time.
    return id == other.id && versionNumber == other.versionNumber && forceRefresh == other.forceRefresh &&
           deleted == other.deleted && name == other.name && description == other.description &&
           author == other.author && authorImageUrl == other.authorImageUrl && updatedAt == other.updatedAt &&
           userImage == other.userImage && owned == other.owned && shared == other.shared &&
           favourited == other.favourited && userFavouritesList == other.userFavouritesList && tags == other.tags &&
           keywords == other.keywords && position == other.position && imageUrl == other.imageUrl;
}
