/*
 * Checks the conversion between value trees and JSON in both directions. Writing is judged by
 * parsing the text again and by its layout, reading by which texts give a valid tree and how their
 * values arrive as properties or children.
 */
#include "Data/SvValueTreeJson.h"

#include <gtest/gtest.h>

TEST (SvValueTreeJsonTest, treeBecomesOneObjectWithTheLastChildOfEachType)
{
    juce::ValueTree tree ("root");
    tree.setProperty ("name", "kick", nullptr);
    tree.setProperty ("bpm", 120.123456, nullptr);
    // Both children would take the key "item" in the same object, so the later one replaces the
    // earlier and id 2 is read back.
    juce::ValueTree first ("item"), second ("item");
    first.setProperty ("id", 1, nullptr);
    second.setProperty ("id", 2, nullptr);
    tree.appendChild (first, nullptr);
    tree.appendChild (second, nullptr);

    const auto text = Sv::valueTreeToJsonString (tree, 2, 0);
    EXPECT_TRUE (text.contains ("\n")) << "written on one line";
    juce::var parsed;
    ASSERT_TRUE (juce::JSON::parse (text, parsed).wasOk()) << text;
    EXPECT_EQ (parsed["name"].toString(), "kick");
    EXPECT_EQ ((int) parsed["item"]["id"], 2);
    // The argument 2 limits the decimals, so 120.123456 is written as 120.12.
    EXPECT_TRUE (text.contains ("120.12")) << text;
    EXPECT_FALSE (text.contains ("120.123")) << text;

    // An indent of 4 puts four more spaces at the start of each line after the first. Taking them
    // away must give the unindented text exactly.
    const auto indented = Sv::valueTreeToJsonString (tree, 2, 4);
    EXPECT_EQ (indented.replace ("\n    ", "\n"), text);
}

TEST (SvValueTreeJsonTest, onlyJsonObjectsBecomeTrees)
{
    struct Case
    {
        const char* text;
        bool valid;
    };
    // An array, a string and a number are JSON too, but have no named members to become
    // properties. An empty object is enough for a valid tree.
    const Case cases[] = {{"[1, 2]", false}, {"\"text\"", false}, {"{ broken", false},
                          {"", false},       {"42", false},       {"{}", true}};
    for (const auto& c : cases)
        EXPECT_EQ (Sv::valueTreeFromJsonString (c.text, "root").isValid(), c.valid) << c.text;

    const auto tree =
        Sv::valueTreeFromJsonString (R"({"a": 1, "list": [1, "x"], "child": {"b": true}, "n": null})", "root");
    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.getType().toString(), "root");
    EXPECT_EQ ((int) tree["a"], 1);
    ASSERT_TRUE (tree["list"].isArray());
    EXPECT_EQ (tree["list"].size(), 2);
    // A null member stays as a property, so it can be told from a missing one.
    EXPECT_TRUE (tree.hasProperty ("n"));
    const auto child = tree.getChildWithName ("child");
    ASSERT_TRUE (child.isValid());
    EXPECT_TRUE ((bool) child["b"]);
}
