// CoreApi's one-request operations on tags, items, vectors and the shop.
#include "CoreApi.h"

#include "Logging/CoreLogger.h"
#include "Settings/SvOptions.h"
#include "SvAttribs.h"
#include "SvOptionKeys.h"

#include <limits>

namespace
{
// Only direct children are searched, and the fallback applies only when the element is missing. An
// element that is present but empty yields an empty string, which the numeric readers below turn
// into 0 rather than their fallback.
juce::String childText (const juce::XmlElement& parent, const juce::String& name, const juce::String& fallback)
{
    const auto* child = parent.getChildByName (name);
    return child != nullptr ? child->getAllSubText() : fallback;
}
} // namespace

// The caller chooses the new tag's uuid and sends it as a parameter, while sendUpdateTag and
// sendDeleteTag put it in the path. An empty parentUuid is passed on as an empty value, not left
// out.
ServerOutcome CoreApi::sendSetTag (const juce::String& uuid, const juce::String& name, const juce::String& parentUuid,
                                   const juce::String& colour)
{
    const auto url = makeApiUrl ("/api/tags.xml")
                         .withParameter ("tag[name]", name)
                         .withParameter ("tag[uuid]", uuid)
                         .withParameter ("tag[colour]", colour)
                         .withParameter ("tag[parent_tag_uuid]", parentUuid);
    return sendForOutcome (url, true, "POST");
}

// All three fields go out on each call, so a caller that changes one must also pass the current
// values of the other two.
ServerOutcome CoreApi::sendUpdateTag (const juce::String& uuid, const juce::String& name,
                                      const juce::String& parentUuid, const juce::String& colour)
{
    const auto url = makeApiUrl ("/api/tags/" + uuid + ".xml")
                         .withParameter ("tag[name]", name)
                         .withParameter ("tag[colour]", colour)
                         .withParameter ("tag[parent_tag_uuid]", parentUuid);
    return sendForOutcome (url, true, "PATCH");
}

ServerOutcome CoreApi::sendDeleteTag (const juce::String& uuid)
{
    return sendForOutcome (makeApiUrl ("/api/tags/" + uuid + ".xml"), true, "DELETE");
}

// The whole list travels in one request, so there is a single outcome for all tags and none per
// tag. The trailing [] in the parameter name is the usual web form notation for a list.
ServerOutcome CoreApi::sendAddTagsToCloudItem (const juce::String& itemUuid, const juce::StringArray& tagUuids)
{
    return sendForOutcome (withRepeatedParameter (makeApiUrl ("/api/cloud_items/" + itemUuid + "/add_tag.xml"),
                                                  "cloud_item[tag_uuids][]", tagUuids),
                           true, "PATCH");
}

ServerOutcome CoreApi::sendRemoveTagsFromCloudItem (const juce::String& itemUuid, const juce::StringArray& tagUuids)
{
    return sendForOutcome (withRepeatedParameter (makeApiUrl ("/api/cloud_items/" + itemUuid + "/remove_tag.xml"),
                                                  "cloud_item[tag_uuids][]", tagUuids),
                           true, "PATCH");
}

// The reverse of the two methods above: one tag in the path and many items in the list.
ServerOutcome CoreApi::sendAddOrRemoveTagToCloudItems (const juce::StringArray& itemUuids, const juce::String& tagUuid,
                                                       bool add)
{
    // The parentheses are needed because + binds tighter than ?:. With tagUuid "t1" and add true
    // the path is "/api/tags/t1/mass_add.xml".
    const auto path = "/api/tags/" + tagUuid + (add ? "/mass_add.xml" : "/mass_remove.xml");
    return sendForOutcome (withRepeatedParameter (makeApiUrl (path), "tag[cloud_item_uuids][]", itemUuids), true,
                           "PATCH");
}

ServerOutcome CoreApi::sendCreateCloudItem (const juce::String& uuid, const juce::String& parentUuid,
                                            const juce::String& name, const juce::String& fingerprint,
                                            const juce::String& description, bool directory,
                                            const juce::NamedValueSet& attributes)
{
    // Gives an empty string for an attribute that is not in the set, so the code below can test
    // for emptiness alone.
    auto attribute = [&attributes] (const juce::Identifier& id)
    { return attributes.contains (id) ? attributes[id].toString() : juce::String(); };

    auto url = makeApiUrl ("/api/cloud_items.xml")
                   .withParameter ("cloud_item[uuid]", uuid)
                   .withParameter ("cloud_item[directory]", directory ? "1" : "0")
                   .withParameter ("cloud_item[name]", name)
                   .withParameter ("cloud_item[description]", description);
    // An empty parent is left out altogether here, whereas sendMoveRenameCloudItem passes on
    // whatever it is given.
    if (parentUuid.isNotEmpty())
        url = url.withParameter ("cloud_item[parent_uuid]", parentUuid);
    // Sent for files and directories alike, but only when the attribute has text; a value of "0"
    // counts as text and is sent.
    if (const auto pinned = attribute (SvAttribs::pinned); pinned.isNotEmpty())
        url = url.withParameter ("cloud_item[pinned]", pinned);
    // These fields go out for files only. Unlike pinned, an attribute that is missing here is
    // still sent, as empty text.
    if (! directory)
        url = url.withParameter ("cloud_item[favourited_at]", attribute (SvAttribs::favouriteAddedDate))
                  .withParameter ("cloud_item[bpm]", attribute (SvAttribs::bpm))
                  .withParameter ("cloud_item[format]", attribute (SvAttribs::format))
                  .withParameter ("cloud_item[cloud_data_fingerprint]", fingerprint);
    return sendForOutcome (url, true, "POST");
}

// The key is placed between the brackets as it stands, so "bpm" becomes "cloud_item[bpm]". The
// path and verb are those of sendCreateCloudItem; the uuid parameter says which item the value
// belongs to.
ServerOutcome CoreApi::sendSetAttribute (const juce::String& uuid, const juce::String& key, const juce::String& value)
{
    const auto url = makeApiUrl ("/api/cloud_items.xml")
                         .withParameter ("cloud_item[" + key + "]", value)
                         .withParameter ("cloud_item[uuid]", uuid);
    return sendForOutcome (url, true, "POST");
}

// Parent and name are both sent on each call, so a pure rename must still pass the parent, and a
// pure move the name.
ServerOutcome CoreApi::sendMoveRenameCloudItem (const juce::String& uuid, const juce::String& parentUuid,
                                                const juce::String& name)
{
    const auto url = makeApiUrl ("/api/cloud_items.xml")
                         .withParameter ("cloud_item[uuid]", uuid)
                         .withParameter ("cloud_item[parent_uuid]", parentUuid)
                         .withParameter ("cloud_item[name]", name);
    return sendForOutcome (url, true, "POST");
}

ServerOutcome CoreApi::sendRemoveCloudItem (const juce::String& uuid)
{
    return sendForOutcome (makeApiUrl ("/api/cloud_items/" + uuid + ".xml"), true, "DELETE");
}

ServerOutcome CoreApi::requestVectors (const juce::StringArray& uuids, juce::String& body, int& httpStatus)
{
    // Cleared first so that a value left from the caller's earlier request cannot be taken for
    // this one's status.
    httpStatus = 0;
    const auto url = withRepeatedParameter (makeApiUrl ("/api/cloud_items/vectors"), "cloud_item[uuid][]", uuids)
                         .withParameter ("features", "harmony,rhythm");
    // The body is assigned whatever the status is, so callers should look at the outcome before
    // they parse it.
    body = authenticatedTextRequest (url, true, httpStatus, "POST");
    return Sv::serverOutcomeFromStatus (httpStatus);
}

//==============================================================================
CoreApi::OutcomeWithDetails CoreApi::buyOrCompletePack (int productId, int* orderId)
{
    // Without a parsed reply, orderId is never written and the outcome rests on the status alone,
    // so callers should initialise orderId themselves.
    const auto url = makeApiUrl ("/api/shop/buy.xml")
                         .withParameter ("product_id", juce::String (productId))
                         .withParameter ("skip_items", "true");
    OutcomeWithDetails result;
    int status = 0;
    juce::String errorBody;
    const auto reply = authenticatedXmlRequest (url, true, status, "POST", &errorBody);
    result.details.httpStatus = status;
    result.details.replyBody = errorBody;
    result.outcome = Sv::serverOutcomeFromStatus (status);

    if (reply != nullptr)
    {
        // Only a positive decimal id names an order; any other text is no order id at all.
        const auto text = childText (*reply, "id", {}).trim();
        // Ten digits are enough for the largest int, 2147483647, and the length limit keeps the
        // 64-bit parse from overflowing. "2147483648" passes the length test but fails the upper
        // bound, and "0" fails the lower one. The emptiness test is needed because containsOnly
        // accepts an empty string.
        const bool valid = text.isNotEmpty() && text.length() <= 10 && text.containsOnly ("0123456789")
                           && text.getLargeIntValue() > 0 && text.getLargeIntValue() <= std::numeric_limits<int>::max();
        const int id = valid ? (int) text.getLargeIntValue() : -1;
        if (orderId != nullptr)
            *orderId = id;
        // This replaces the outcome taken from the status, while details.httpStatus keeps the raw
        // number.
        if (id == -1)
        {
            // Accepted without an order yet: the caller asks again later.
            result.details.missingOrderId = true;
            result.outcome = ServerOutcome::postponed;
        }
    }
    return result;
}

ServerOutcome CoreApi::getPackPrice (int productId, Sv::PackPriceInformation* price)
{
    // The result is reset before the request, so after a failed one the caller sees default values
    // and not the prices of an earlier product.
    if (price == nullptr)
        return ServerOutcome::rejected;
    *price = {};

    int status = 0;
    const auto reply = authenticatedXmlRequest (
        makeApiUrl ("/api/products/price.xml").withParameter ("product_id", juce::String (productId)), false, status,
        "GET");
    if (reply == nullptr)
    {
        SV_CORE_LOG (warn,
                     "CoreApi::getPackPrice: could not obtain pack price for product " + juce::String (productId));
        return Sv::serverOutcomeFromStatus (status);
    }

    // A missing element reads as -1, which the check at the end detects; text that is no number
    // reads as 0 and passes it.
    auto number = [&reply] (const char* name) { return childText (*reply, name, "-1").getIntValue(); };
    price->originalPrice = number ("originalPrice");
    price->priceNowForUser = number ("priceNowForUser");
    price->pointsSpentOnSeparateItems = number ("pointsSpentOnSeparateItems");
    price->priceIfItemsBoughtSeparately = number ("priceIfItemsBoughtSeparately");
    // The comparison is exact, so a missing element, "1" or "True" all count as false.
    price->isPartialPurchase = childText (*reply, "isPartialPurchase", {}) == "true";
    price->isPurchasedAlready = childText (*reply, "isPurchasedAlready", {}) == "true";
    // The first entry whose currency is exactly "gbp" wins. Without one, gbpPrice keeps the
    // default set by the reset above.
    if (const auto* prices = reply->getChildByName ("prices"))
        for (const auto* entry : prices->getChildIterator())
            if (entry->getStringAttribute ("currency") == "gbp")
            {
                price->gbpPrice = entry->getAllSubText().getFloatValue();
                break;
            }

    // Bad numbers are only logged: they stay in price and the outcome still follows the status, so
    // a caller that needs complete prices must check for negative values itself.
    if (price->originalPrice < 0 || price->priceNowForUser < 0 || price->pointsSpentOnSeparateItems < 0 ||
        price->priceIfItemsBoughtSeparately < 0)
        SV_CORE_LOG (warn, "CoreApi::getPackPrice: invalid pricing for product " + juce::String (productId));
    return Sv::serverOutcomeFromStatus (status);
}

// Entries are appended and the vector is never cleared, so passing the same one twice collects
// duplicates. On a failed request it is left untouched.
ServerOutcome CoreApi::getPackFavourites (std::vector<std::pair<int, juce::int64>>* favourites)
{
    if (favourites == nullptr)
        return ServerOutcome::rejected;

    int status = 0;
    const auto reply = authenticatedXmlRequest (makeApiUrl ("/api/products/favourites.xml"), true, status, "GET");
    if (status == 200 && reply != nullptr)
        for (const auto* child : reply->getChildIterator())
        {
            // An entry without an id reads as -1 and is skipped, while id 0 is kept. A missing
            // favourited_at is stored as 0.
            const auto id = childText (*child, "id", "-1").getIntValue();
            if (id >= 0)
                favourites->emplace_back (id, childText (*child, "favourited_at", "0").getLargeIntValue());
        }
    return Sv::serverOutcomeFromStatus (status);
}

// Only builds the link and sends nothing. The token is read at the time of the call, so a link
// kept for later still carries the old one. The user name is empty when no options object exists.
SvURL CoreApi::getBuyPackWithCashUrl (int productId) const
{
    juce::String userName;
    if (auto* options = Sv::getAppOptionsIfExists())
        userName = (*options)[Sv::optionUsername].toString();
    return webBase.withNewSubPath ("cloud/shop/product/" + juce::String (productId))
        .withParameter ("username", userName)
        .withParameter ("token", token.getAccessToken());
}
