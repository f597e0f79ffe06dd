/*
 * Writes a juce::ValueTree as JSON text and reads such text back. Properties become plain members
 * and a child becomes a nested object under its type name; reading reverses this by looking at
 * whether a member's value is an object. The root's type is not in the text, so the reader has to
 * supply it.
 */
#include "SvValueTreeJson.h"
#include "Data/SvOutsideDocument.h"

#include <cmath>

namespace Sv
{
namespace
{
// The framework's JSON writer of this version ignores its decimal-places argument, so
// numbers are rounded before they are written.
juce::var roundNumbers (const juce::var& value, int decimalPlaces)
{
    // Only doubles are rounded. With 2 places, 3.14159 is scaled to 314.159, rounded to 314 and
    // becomes 3.14.
    if (value.isDouble() && decimalPlaces >= 0 && decimalPlaces < 15)
    {
        const auto scale = std::pow (10.0, decimalPlaces);
        const auto rounded = std::round ((double) value * scale) / scale;
        // Scaling a huge value can overflow to infinity; the unrounded value is kept then.
        return std::isfinite (rounded) ? juce::var (rounded) : value;
    }
    if (const auto* array = value.getArray())
    {
        juce::Array<juce::var> copy;
        for (const auto& element : *array)
            copy.add (roundNumbers (element, decimalPlaces));
        return copy;
    }
    return value;
}

juce::var toJsonObject (const juce::ValueTree& tree, int decimalPlaces)
{
    // The returned var takes shared ownership of the object, so nothing here deletes it.
    auto* object = new juce::DynamicObject();
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        object->setProperty (name, roundNumbers (tree[name], decimalPlaces));
    }
    for (const auto& child : tree)
        object->setProperty (child.getType(), toJsonObject (child, decimalPlaces));
    return juce::var (object);
}

juce::ValueTree fromJsonObject (juce::DynamicObject& object, const juce::Identifier& type)
{
    juce::ValueTree tree (type);
    for (const auto& member : object.getProperties())
    {
        // Arrays are not objects, so they stay property values. The recursion is bounded by the
        // nesting check made before parsing.
        if (auto* childObject = member.value.getDynamicObject())
            tree.appendChild (fromJsonObject (*childObject, member.name), nullptr);
        else
            tree.setProperty (member.name, member.value, nullptr);
    }
    return tree;
}
} // namespace

juce::String valueTreeToJsonString (const juce::ValueTree& tree, int maximumDecimalPlaces, int indentLevel)
{
    const auto text = juce::JSON::toString (toJsonObject (tree, maximumDecimalPlaces), false, maximumDecimalPlaces);
    if (indentLevel <= 0)
        return text;

    // The framework's writer starts at level 0; a deeper start indents every line after
    // the first, as the writer does for nested objects.
    const auto indent = juce::String::repeatedString (" ", indentLevel);
    return text.replace ("\n", "\n" + indent);
}

juce::ValueTree valueTreeFromJsonString (const juce::String& text, const juce::Identifier& rootType)
{
    juce::var parsed;
    // Text that is refused or does not parse gives an invalid tree, as does JSON whose top level
    // is not an object.
    if (Sv::parseOutsideJson (text, parsed).failed())
        return {};
    auto* object = parsed.getDynamicObject();
    return object != nullptr ? fromJsonObject (*object, rootType) : juce::ValueTree();
}
} // namespace Sv
