/*
 * Turns a request's body text into JSON and the JSON into typed values. The document comes from
 * parseJsonBody and is then passed to the readers, which accept a missing key but throw on a value
 * of the wrong type. Syntax, nesting and type failures are all std::exceptions, so one catch can
 * hand them to sendInvalidJsonBody.
 */
#include "CoreLocalApiJsonBody.h"

#include "CoreLocalApiResponse.h"
#include "Data/SvOutsideDocument.h"
#include "Text/UuidText.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace
{
juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
} // namespace

nlohmann::json parseJsonBody (const juce::String& body)
{
    const auto text = body.toStdString();
    // Checked on the raw text, before parse builds a tree, so an over-deep document costs no more
    // than this scan.
    if (const auto checked = Sv::checkJsonNesting (text.data(), text.size()); checked.failed())
        throw std::invalid_argument (checked.getErrorMessage().toStdString());
    return nlohmann::json::parse (text);
}

juce::String readJsonString (const nlohmann::json& object, const char* key)
{
    return fromUtf8 (object.value (key, std::string()));
}

std::vector<DraggedItem> readDraggedItems (const nlohmann::json& body)
{
    std::vector<DraggedItem> items;
    const auto list = body.find ("items");
    if (list == body.end() || ! list->is_array())
        return items;

    items.reserve (list->size());
    // An element without "isFolder" counts as a file. One that is no object, such as 5, throws,
    // and the items gathered so far are lost with the list.
    for (const auto& element : *list)
        items.push_back ({svsdk::uuidFromText (readJsonString (element, "uuid")), readJsonString (element, "fileName"),
                          element.value ("isFolder", false)});
    return items;
}

void forEachUuidIn (const nlohmann::json& body, const char* key, const std::function<void (const juce::Uuid&)>& action)
{
    if (! body.is_object())
        return;
    const auto list = body.find (key);
    if (list == body.end() || ! list->is_array())
        return;
    for (const auto& element : *list)
        action (svsdk::uuidFromText (fromUtf8 (element.get<std::string>())));
}

int sendInvalidJsonBody (CoreLocalApiResponse& response, const std::exception& error)
{
    return response.sendErrorState (400, {}, "Invalid JSON body: " + juce::String::fromUTF8 (error.what()));
}
