// CoreApi's collection operations and the decoding of the server's collection XML.
#include "CoreApi.h"

#include "Data/SvUuidText.h"
#include "Databases/Collections/SvCollectionRow.h"
#include "Logging/SvError.h"
#include "Network/SvWebInputStream.h"

namespace
{
// Used only for private image addresses on foreign hosts, which decodeCollectionXml opens itself;
// requests to our own servers go through authenticatedTextRequest.
constexpr int imageConnectionTimeoutMs = 10000;

const juce::XmlElement* child (const juce::XmlElement& parent, const char* name)
{
    return parent.getChildByName (name);
}

// The fallback applies only when the element is absent; an empty element gives an empty string.
// The text is not trimmed, so callers that need it clean, such as those for uuid and
// author_image_url, trim it themselves.
juce::String text (const juce::XmlElement& parent, const char* name, const juce::String& fallback = {})
{
    const auto* element = child (parent, name);
    return element != nullptr ? element->getAllSubText() : fallback;
}

// An absent element reads as false, and so does any text other than "true" in whatever case, such
// as "1" or "yes".
bool isTrue (const juce::XmlElement& parent, const char* name)
{
    return text (parent, name, "false").equalsIgnoreCase ("true");
}

// The port an address means when it names none. Schemes other than http and https give 0.
int defaultPort (const juce::String& scheme)
{
    return scheme.equalsIgnoreCase ("https") ? 443 : scheme.equalsIgnoreCase ("http") ? 80 : 0;
}

/** Same scheme, host and port. An address with user information ("a@b") never matches: its
    host is not what it seems at first sight. */
bool isSameOrigin (const SvURL& a, const SvURL& b)
{
    // The text between "://" and the next "/", for instance "user@host:8080". The whole of it is
    // kept so that the check below can find an "@".
    auto authority = [] (const SvURL& url) {
        return url.toString (false)
            .fromFirstOccurrenceOf ("://", false, false)
            .upToFirstOccurrenceOf ("/", false, false);
    };
    // An explicit port wins over the default, so https without a port and https with port 443
    // compare as equal.
    auto port = [] (const SvURL& url) { return url.getPort() != 0 ? url.getPort() : defaultPort (url.getScheme()); };
    // Empty addresses are turned away first; otherwise an empty image address could match a base
    // that is empty too.
    if (a.isEmpty() || b.isEmpty() || authority (a).containsChar ('@') || authority (b).containsChar ('@'))
        return false;
    return a.getScheme().equalsIgnoreCase (b.getScheme()) && a.getDomain().equalsIgnoreCase (b.getDomain()) &&
           port (a) == port (b);
}
} // namespace

// An empty uuid or name is rejected without a request. Positions count from 0 in the app and from
// 1 on the server, so position 0 is sent as "1"; decodeCollectionXml takes the 1 off again.
ServerOutcome CoreApi::createCollection (const juce::String& uuid, const juce::String& name, int position,
                                         const juce::String& description, const juce::String& acl, bool userFavourites)
{
    if (uuid.isEmpty() || name.isEmpty())
        return ServerOutcome::rejected;

    auto url = makeApiUrl ("/api/collections")
                   .withParameter ("collection[uuid]", uuid)
                   .withParameter ("collection[name]", name)
                   .withParameter ("collection[position]", juce::String (position + 1));
    // The optional values are left out when they say nothing: an empty description and a false
    // userFavourites are not sent at all. updateCollection differs and sends an empty description
    // too, so that an existing one can be cleared.
    if (description.isNotEmpty())
        url = url.withParameter ("collection[description]", description);
    url = url.withParameter ("collection[acl]", acl);
    if (userFavourites)
        url = url.withParameter ("collection[user_favourites]", "true");
    return sendForOutcome (url, true, "POST");
}

// Sends the name, version, description, position and acl each time, whether or not they changed.
// The version goes along as given; this method neither raises it nor reads a new one from the
// reply.
ServerOutcome CoreApi::updateCollection (const juce::String& uuid, const juce::String& name, juce::int64 version,
                                         const juce::String& description, int position, const juce::String& acl,
                                         bool deleted, const juce::StringArray& tags, const juce::StringArray& keywords,
                                         const juce::File& imageFile, bool userImage)
{
    if (uuid.isEmpty() || name.isEmpty())
        return ServerOutcome::rejected;

    auto url = makeApiUrl ("/api/collections/" + uuid + ".xml")
                   .withParameter ("collection[name]", name)
                   .withParameter ("collection[version]", juce::String (version))
                   .withParameter ("collection[description]", description)
                   .withParameter ("collection[position]", juce::String (position + 1))
                   .withParameter ("collection[acl]", acl);
    // Only the value "false" is ever sent. With deleted set the parameter is left out, so this
    // call does not delete; deleteCollection does that with its own request.
    if (! deleted)
        url = url.withParameter ("collection[deleted]", "false");
    url = withRepeatedParameter (withRepeatedParameter (url, "collection[tags][]", tags), "collection[keywords][]",
                                 keywords);
    // The image is optional: an empty path or a file that is gone leaves the rest of the update
    // intact. user_image travels only together with a file, so userImage has no effect without
    // one.
    if (imageFile != juce::File() && imageFile.existsAsFile())
        url = url.withFileToUpload ("collection[image]", imageFile, "image/jpeg")
                  .withParameter ("collection[user_image]", userImage ? "true" : "false");
    return sendForOutcome (url, true, "PUT");
}

ServerOutcome CoreApi::deleteCollection (const juce::String& uuid)
{
    return sendForOutcome (makeApiUrl ("/api/collections/" + uuid + ".xml"), false, "DELETE");
}

ServerOutcome CoreApi::followCollection (const juce::String& uuid)
{
    return sendForOutcome (makeApiUrl ("/api/collections/" + uuid + "/favourite.xml"), true, "POST");
}

ServerOutcome CoreApi::unfollowCollection (const juce::String& uuid)
{
    return sendForOutcome (makeApiUrl ("/api/collections/" + uuid + "/unfavourite.xml"), true, "POST");
}

// All uuids go out in a single request, unlike the waveform hashes in getCloudItemWaveformBulk,
// which are split into batches.
ServerOutcome CoreApi::addItemsToCollection (const juce::String& uuid, const juce::StringArray& itemUuids)
{
    return sendForOutcome (
        withRepeatedParameter (makeApiUrl ("/api/collections/" + uuid + "/mass_add.xml"), "uuid[]", itemUuids), true,
        "POST");
}

ServerOutcome CoreApi::removeItemsFromCollection (const juce::String& uuid, const juce::StringArray& itemUuids)
{
    return sendForOutcome (
        withRepeatedParameter (makeApiUrl ("/api/collections/" + uuid + "/mass_remove.xml"), "uuid[]", itemUuids), true,
        "POST");
}

// Decoded rows are appended, so what the vector held before stays. With rows null the request is
// still made and only its outcome is reported. Decoding can itself make a request for each
// collection that has a private image.
ServerOutcome CoreApi::getCollectionInformation (const juce::StringArray& ids, std::vector<SvCollectionRow>* rows)
{
    int status = 0;
    const auto reply = authenticatedXmlRequest (
        withRepeatedParameter (makeApiUrl ("/api/collections/bulk_show.xml"), "ids[]", ids), false, status, "GET");
    if (status == 200 && rows != nullptr && reply != nullptr)
        for (const auto* element : reply->getChildWithTagNameIterator ("collection"))
        {
            SvCollectionRow row;
            decodeCollectionXml (*element, row);
            rows->push_back (std::move (row));
        }
    return Sv::serverOutcomeFromStatus (status);
}

// Turns one collection element into a row, for both getCollectionInformation and
// getCollectionsIndex. It may block on the network: a private image address is requested here,
// before the row is handed back.
void CoreApi::decodeCollectionXml (const juce::XmlElement& element, SvCollectionRow& row)
{
    // Read before the image step below, which uses the id to report a failed request.
    row.id = Sv::uuidFromHexText (text (element, "uuid").trim());
    row.versionNumber = text (element, "version", "-1").getLargeIntValue();
    // deleted_at is read as a number, and only a value above 0 marks the row as deleted. An absent
    // element gives -1 and an empty one 0, and both mean the collection exists.
    row.deleted = text (element, "deleted_at", "-1").getLargeIntValue() > 0;
    row.name = text (element, "name");
    row.description = text (element, "description");
    row.author = text (element, "author");
    row.authorImageUrl = text (element, "author_image_url").trim();
    row.updatedAt = text (element, "updated_at", "0").getLargeIntValue();

    // Both lists are emptied first, so a row that is decoded a second time does not gather
    // duplicates. A tag without a uuid child is skipped, while a keyword is the text of the child
    // itself.
    row.tags.clear();
    if (const auto* tags = child (element, "tags"))
        for (const auto* tag : tags->getChildIterator())
            if (const auto* uuid = child (*tag, "uuid"))
                row.tags.emplace_back (uuid->getAllSubText());

    row.keywords.clear();
    if (const auto* keywords = child (element, "keywords"))
        for (const auto* keyword : keywords->getChildIterator())
            row.keywords.add (keyword->getAllSubText());

    row.userImage = isTrue (element, "user_image");
    row.owned = isTrue (element, "owned");
    row.favourited = isTrue (element, "favourited");
    row.userFavouritesList = isTrue (element, "user_favourites");

    // The server's "3" becomes 2, undoing the + 1 of createCollection and updateCollection. A
    // missing or empty position becomes 1000, which sorts such a collection behind those with
    // smaller positions.
    const auto position = text (element, "position");
    row.position = position.isNotEmpty() ? position.getIntValue() - 1 : 1000;

    const auto acl = text (element, "acl", "private");
    // 1 for public, 2 for curated, and 0 for private, for a missing acl and for any other text.
    row.shared = acl.equalsIgnoreCase ("public") ? 1 : acl.equalsIgnoreCase ("curated") ? 2 : 0;
    row.forceRefresh = false;

    // Without a private address the public one is taken as it stands, possibly empty, and no
    // request is made.
    const auto privateImage = text (element, "private_image_url");
    if (privateImage.isEmpty())
    {
        row.imageUrl = text (element, "public_image_url");
        return;
    }

    // The token goes only to our own servers, whatever host the document names.
    const SvURL imageUrl (privateImage);
    // Stays 0 when no answer arrives, which the test for 200 below treats as a failure.
    int status = 0;
    juce::String body;
    if (isSameOrigin (imageUrl, apiBase) || isSameOrigin (imageUrl, webBase))
        body = authenticatedTextRequest (imageUrl, false, status, "GET");
    else if (auto stream =
                 imageUrl.createInputStream (false, nullptr, nullptr, {}, imageConnectionTimeoutMs, nullptr, &status))
        body = stream->readEntireStreamAsString();

    // The text of the answer, not the private address that was asked, becomes the row's image
    // address. On any other status imageUrl is left as it was and the error is keyed by the
    // collection's id.
    if (status == 200)
        row.imageUrl = body;
    else
        SvError ("problem downloading collection image", __FILE__, __LINE__, SvStructuredLogger::error)
            .withUuid (row.id)
            .withHttpErrorCode (status)
            .once (row.id.toDashedString())
            .raise();
}
