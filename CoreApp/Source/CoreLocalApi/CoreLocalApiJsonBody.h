#pragma once

#include "Databases/Items/DraggedItem.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json_fwd.hpp>

#include <exception>
#include <functional>
#include <vector>

class CoreLocalApiResponse;

// Reading the JSON bodies of the core local API. Keys are read with a default when they are
// missing; a key of another JSON type, or a key read from a document that is not an object,
// throws the JSON library's exception (a std::exception), which the routes turn into their
// 400 answers.

/** Strict JSON (no comments) from the UTF-8 body; throws on a syntax error and on nesting
    deeper than Sv::maxDocumentNesting. */
nlohmann::json parseJsonBody (const juce::String& body);

/** The string under the key, or empty text when there is none. */
juce::String readJsonString (const nlohmann::json& object, const char* key);

/** One DraggedItem per element of the array "items" (uuid, fileName, isFolder), in order;
    none when "items" is missing or not an array. */
std::vector<DraggedItem> readDraggedItems (const nlohmann::json& body);

/** Calls the action with each element of the array under the key, read as a string and
    converted to a uuid, in order; nothing when the body is not an object or the key does not
    hold an array. An element that is not a string throws, after the earlier elements' calls. */
void forEachUuidIn (const nlohmann::json& body, const char* key, const std::function<void (const juce::Uuid&)>& action);

/** 400 "Invalid JSON body: " followed by the exception's message. */
int sendInvalidJsonBody (CoreLocalApiResponse& response, const std::exception& error);
