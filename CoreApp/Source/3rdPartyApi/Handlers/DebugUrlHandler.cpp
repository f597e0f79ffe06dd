/*
 * Builds an HTML page that echoes a request and lists example links to the local API routes.
 * handleRequest only sends what buildPage returns. buildPage writes the method, address and
 * parameters, then walks the table from makeLinks, lets parametersBefore and parametersAfter
 * complete each entry, and has linkLine put the caller's token between the two parameter texts.
 * Text from the request is escaped on its way in, while the table's own texts go out unchanged and
 * may hold markup.
 */
#include "DebugUrlHandler.h"

#include "3rdPartyApi/LocalApiRequest.h"
#include "3rdPartyApi/LocalApiResponse.h"

namespace
{
// Example identifiers of a test library; the links work against a library that holds them.
const char* const itemUuid = "4d1c6a8e-2b7f-4f0e-9a3d-5c8b1e7f2a60";
const char* const otherItemUuid = "9e2f4b1a-7c3d-4e8f-b6a5-0d1c2e3f4a5b";
const char* const folderUuid = "0f3e2d1c-b4a5-4968-8776-5a4b3c2d1e0f";
const char* const acousticGuitarTagUuid = "6a7b8c9d-0e1f-4a2b-8c3d-4e5f6a7b8c9d";
const char* const tagUuid = "1b2c3d4e-5f6a-4b7c-9d8e-0f1a2b3c4d5e";
const char* const productId = "1001";
const char* const secondProductId = "1002";
const char* const thirdProductId = "1003";
const char* const collectionId = "3c5e7a9b1d2f4a6c8e0b2d4f6a8c0e1f";
const char* const contentSha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// Stored percent-encoded because linkLine copies parameters into the address as they are. It
// decodes to "/tmp/Stemvault Samples/kick.wav".
const char* const folderPath = "%2Ftmp%2FStemvault%20Samples%2Fkick.wav";

// One row of the page. The char pointers are borrowed: in the table they point at literals, and in
// buildPage before and after point into strings of the same loop pass.
struct Link
{
    // Null means no heading, and "br" gives just a line break.
    const char* heading; ///< "h2 Name" or "h3 Name" opens a section before the link
    // Doubles as a key: parametersBefore and parametersAfter compare it, so rewording one of those
    // five links here alone drops its parameters.
    const char* text;
    // Relative to "/api/v1/", without a leading slash. It owns its text, since many routes are
    // joined at run time.
    juce::String route;
    const char* before; ///< parameters before the token
    const char* after;  ///< parameters after the token
};

juce::String percentEncode (const juce::String& text)
{
    // True selects the escaping for parameters, so "a&b" becomes "a%26b". It also escapes the
    // single quote, which would otherwise end the href that linkLine writes in single quotes.
    return juce::URL::addEscapeChars (text, true);
}

juce::String linkLine (const Link& link, const juce::String& token)
{
    // A "before" of "&" alone makes the query begin with an empty piece.
    juce::String query (link.before);
    // "page=0" gets a separator and gives "page=0&auth=...", an empty text gives "auth=...", and
    // "&" stays as it is and gives "&auth=...".
    if (query.isNotEmpty() && ! query.endsWithChar ('&'))
        query << "&";
    query << "auth=" << percentEncode (token);
    if (juce::String (link.after).isNotEmpty())
        query << "&" << link.after;
    // Route, parameters and text are inserted without escaping, so a table row has to bring them
    // in a form that fits HTML and an address.
    return "<a href= '/api/v1/" + link.route + "?" + query + "'> " + link.text + "</a><br/>";
}

std::vector<Link> makeLinks()
{
    // Made juce::String so that "item/" + item joins text; two plain char pointers cannot be
    // added.
    const juce::String item (itemUuid), product (productId), product2 (secondProductId), product3 (thirdProductId),
        collection (collectionId);
    // The row order is the page order, and a heading covers the rows after it up to the next
    // heading. A null before or after marks a parameter text that parametersBefore or
    // parametersAfter supplies by the link's text.
    return {
        {"h2 Search", "Test Search Local", "search", "query=kick&page=0&target=local&hidden=hide", ""},
        {nullptr, "Test Search Store", "search", "query=kick&page=0&target=store&hidden=hide", ""},
        {nullptr, "Test Search Both", "search", "query=kick&page=0&target=both&hidden=hide", ""},
        {nullptr, "Test Search with hidden items", "search", "query=kick&page=0&hidden=include", ""},
        {nullptr, "Test Search ONLY hidden items", "search", "query=kick&page=0&hidden=only", ""},
        {nullptr, "Test Search with tags", "search", "query=kick&tags=true&page=0", ""},
        {nullptr, "Test Search random order", "search", "query=kick&randomSeed=123&page=0", ""},
        {nullptr, "Test Search By SHA", "searchbysha", nullptr, ""},
        {nullptr, "Test find uuid for file", "finduuid", nullptr, ""},
        {"br", "Test Search with SVSDK Format ", "searchSvSdkItem", "q=kick&page=0&target=local&hidden=hide", ""},
        {"h2 Items", "Test get Item Info", "item/" + item + "/info", "", ""},
        {nullptr, "Test Get Children of Item", "item/" + juce::String (folderUuid) + "/children", "", ""},
        {"h3 Item download", "Test BULK prefetch", "bulk/prefetch", "", nullptr},
        {nullptr, "Test prefetch", "item/" + item + "/prefetch", "quality=any", ""},
        {nullptr, "Download Content", "item/" + item + "/content", "quality=any", ""},
        {nullptr, "Download Content Path", "item/" + item + "/path", "quality=any", ""},
        {"h3 Item related info", "Download item image", "item/" + item + "/image", "", ""},
        {nullptr, "Download item image path", "item/" + item + "/imgpath", "", ""},
        {nullptr, "Get item product Info", "item/" + item + "/productInfo", "", ""},
        {nullptr, "Get item waveform Info", "item/" + item + "/waveform", "", ""},
        {"h2 Tags", "Get All Tags", "tags", "", ""},
        {nullptr, "Get Used Tags", "tags/used", "", ""},
        {nullptr, "Get Used Tags, fill in tree with parents of used tags", "tags/used", "populateTree=true", ""},
        {nullptr, "Find parent tags for ACOUSTIC GUITAR", "tag/" + juce::String (acousticGuitarTagUuid) + "/parents",
         "", ""},
        {nullptr, "Find tags that match 'dru'", "tagsuggest", "query=dru", ""},
        {nullptr, "Find tags that match 'drum bass'", "tagsuggest", "query=drum%20bass", ""},
        {"h2 User and state info", "Get User Info ", "userinfo", "", ""},
        {nullptr, "Get DB Info ", "dbinfo", "", ""},
        {nullptr, "Get Online Status ", "status", "", ""},
        {"h2 Product Routes", "Get ALL Products info ", "products", "", ""},
        {nullptr, "Get ALL Products that have a Stemvault Kitbox content_type", "products",
         "contentType=Stemvault%20Kitbox", ""},
        {nullptr, "Get All OWNED Products info ", "products/owned", "", ""},
        {nullptr, "Get All OWNED Products that have a Stemvault Kitbox content_type ", "products/owned",
         "contentType=Stemvault%20Kitbox", ""},
        {nullptr, "Get Single Product info ", "product/" + product + "/info", "", ""},
        {nullptr, "Get Single Product image ", "product/" + product + "/image", "", ""},
        {nullptr, "Get Single Product image Path ", "product/" + product + "/imgpath", "", ""},
        {nullptr, "Get Items for a Product ", "product/" + product + "/items", "", ""},
        {nullptr, "Get demo song for a Product ", "product/" + product + "/demoSong", "", ""},
        {nullptr, "Buy product <strong>Uses Points!</strong>", "product/" + product2 + "/purchase", "", ""},
        {nullptr, "Buy product with cash on the Stemvault web shop", "product/" + product2 + "/purchaseWithCash", "",
         ""},
        {"h3 Product Item Routes", "Get Items for a Product", "product/" + product3 + "/items", "", ""},
        {nullptr, "Get Items for a Product w/ tags", "product/" + product3 + "/items", "tags=true", ""},
        {nullptr, "Get Item for a Product", "product/" + product3 + "/item/" + item + "/info", "tags=true", ""},
        {nullptr, "Get Preview for a Product Item ", "product/" + product3 + "/item/" + item + "/content", "&", ""},
        {nullptr, "Get Preview for a Product Item in Wav format",
         "product/" + product3 + "/item/" + juce::String (otherItemUuid) + "/content", "wav=true", ""},
        {nullptr, "Get path to preview for a Product Item ", "product/" + product3 + "/item/" + item + "/path", "", ""},
        {"h2 Collection Routes", "All LOCAL Collection info (only those made by the user or subscribed to) ",
         "localCollections", "", ""},
        {nullptr, "Info for a single (local or remote) collection ", "collection/" + collection + "/info", "", ""},
        {nullptr, "image for a collection ", "collection/" + collection + "/image", "", ""},
        {nullptr, "Path to image for a collection ", "collection/" + collection + "/imgpath", "", ""},
        {nullptr, "All items from a collection ", "collection/" + collection + "/items", "tags=false", ""},
        {nullptr, "All items from a collection in the same style as SVSDK Format Search ",
         "collection/" + collection + "/items", "fullInfo=true&tags=true&page=1&pageSize=10", ""},
        {"h2 Stemvault UI trigger", "Trigger Stemvault Search", "ui/search", "", nullptr},
        {nullptr, "Trigger Stemvault show in library", "ui/show", "", nullptr},
        {nullptr, "Add User Content Root ", "places/addusercontent", "rescan=true", "path=woo"},
    };
}

/** Parameters that carry identifiers filled in at page time. */
juce::String parametersBefore (const Link& link)
{
    // As a juce::String the comparison is by characters; comparing the char pointers would compare
    // addresses.
    const juce::String text (link.text);
    if (text == "Test Search By SHA")
        return "sha=" + juce::String (contentSha);
    if (text == "Test find uuid for file")
        return "path=" + juce::String (folderPath);
    // Null becomes an empty text, so linkLine is not handed a null pointer from here.
    return link.before != nullptr ? link.before : "";
}

juce::String parametersAfter (const Link& link)
{
    // Works like parametersBefore, for what follows the token: the bulk prefetch link ends in
    // "&uuid=...&block=true".
    const juce::String text (link.text);
    if (text == "Test BULK prefetch")
        return "uuid=" + juce::String (itemUuid) + "&block=true";
    if (text == "Trigger Stemvault Search")
        return "text=bass&tag=" + juce::String (tagUuid);
    if (text == "Trigger Stemvault show in library")
        return "uuid=" + juce::String (itemUuid);
    return link.after != nullptr ? link.after : "";
}
} // namespace

juce::String DebugUrlHandler::escapeHtml (const juce::String& text)
{
    // The ampersand has to go first. Replaced last, it would hit the references just written, and
    // "<" would end up as "&amp;lt;" instead of "&lt;".
    return text.replace ("&", "&amp;")
        .replace ("<", "&lt;")
        .replace (">", "&gt;")
        .replace ("\"", "&quot;")
        .replace ("'", "&#39;");
}

juce::String DebugUrlHandler::buildPage (const LocalApiRequest& request)
{
    // Kept raw here, because its two uses need different encodings: HTML references where it is
    // shown, percent escapes inside an address.
    const auto token = request.getSimpleUrlParam ("auth");
    juce::String page;
    page << "<html><body><h1>DEBUG MENU!</h1><br> I, the Stemvault Local API, see you are talking to me using: "
         << escapeHtml (request.getMethodString()) << "<br/>via: " << escapeHtml (request.uriToSimpleString())
         << "<br/>";

    // No parameter, one parameter and several each get their own wording.
    const auto& parameters = request.getAllParams();
    if (parameters.empty())
    {
        page << "with no params<br/>";
    }
    else if (parameters.size() == 1)
    {
        const auto& [name, value] = parameters.front();
        if (name.equalsIgnoreCase ("auth"))
            page << "With just the auth param<br/>";
        else
            page << "With just one param: " << escapeHtml (name) << " - " << escapeHtml (value) << "<br/>";
    }
    else
    {
        page << "with params: <br/>";
        // The token is left out of the list since it is printed on its own further down;
        // "auth=T&x=1" lists only "x = 1".
        for (const auto& [name, value] : parameters)
            if (! name.equalsIgnoreCase ("auth"))
                page << escapeHtml (name) << " = " << escapeHtml (value) << "<br/>";
    }

    page << "<br/>Your <strong>auth</strong> code for this session is <br/>auth=<strong>" << escapeHtml (token)
         << "</strong>";

    // Each row is copied, because its before and after are overwritten below.
    for (auto link : makeLinks())
    {
        if (link.heading != nullptr)
        {
            const juce::String heading (link.heading);
            // The tag is the first two characters and the title starts after the space: "h2 Items"
            // gives "<h2>Items</h2>".
            if (heading == "br")
                page << "<br/>";
            else
                page << "<" << heading.substring (0, 2) << ">" << heading.substring (3) << "</"
                     << heading.substring (0, 2) << ">";
        }
        // These two named strings own the bytes that link.before and link.after point at below.
        // Taking toRawUTF8 from a temporary would leave the pointers dangling before linkLine
        // reads them.
        const auto before = parametersBefore (link), after = parametersAfter (link);
        link.before = before.toRawUTF8();
        link.after = after.toRawUTF8();
        page << linkLine (link, token);
    }

    // Written as plain text, since following a link would send a GET and this route is listed as a
    // POST.
    page << "<H3>POST Routes</H3>"
         << "Bulk prefetch /api/v1/bulk/prefetch?auth=" << escapeHtml (percentEncode (token)) << "</body></html>";
    return page;
}

void DebugUrlHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response, LocalApiSession&,
                                     SvLogger&)
{
    response.sendHtml (buildPage (request));
}
