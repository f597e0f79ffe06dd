/*
 * Feeds outside XML and JSON of a chosen nesting depth to the parsers and checks that a document
 * at Sv::maxDocumentNesting is taken and one a level deeper is refused. The parser table pairs
 * each entry point with a generator of matching text, so one loop holds all of them to the same
 * limit. The later tests pin the error texts, then call the scans checkXmlNesting and
 * checkJsonNesting directly, without a parser, to settle what counts as a level.
 */
#include "Data/SvOutsideDocument.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace
{
juce::String repeated (const juce::String& text, int times)
{
    return juce::String::repeatedString (text, times);
}

// A depth of 2 gives "<a><a>x</a></a>". The tags are balanced, so depth is the one thing that can
// get the text refused.
juce::String nestedXml (int depth)
{
    return repeated ("<a>", depth) + "x" + repeated ("</a>", depth);
}

// A depth of 2 gives "[[1]]". The number inside adds no level of its own, so the depth asked for
// is the depth the limit is compared with.
juce::String nestedJson (int depth)
{
    return repeated ("[", depth) + "1" + repeated ("]", depth);
}

/** The parsers of outside text, each as "parses or not". */
struct ParserKind
{
    const char* name;
    // True when the parser delivered a document. How it failed is not told apart here, so the
    // error texts have a test of their own.
    std::function<bool (const juce::String&)> parses;
    std::function<juce::String (int)> nested;
};

std::vector<ParserKind> parserKinds()
{
    return {
        {"xml text", [] (const juce::String& text) { return Sv::parseOutsideXml (text) != nullptr; }, nestedXml},
        {"xml file",
         [] (const juce::String& text)
         {
             // The temporary file is deleted when this object goes out of scope, which is after
             // the result of the parse has been worked out.
             juce::TemporaryFile file (".xml");
             EXPECT_TRUE (file.getFile().replaceWithText (text));
             return Sv::parseOutsideXml (file.getFile()) != nullptr;
         },
         nestedXml},
        {"framework json",
         [] (const juce::String& text)
         {
             juce::var parsed;
             return Sv::parseOutsideJson (text, parsed).wasOk();
         },
         nestedJson},
        {"nlohmann json",
         [] (const juce::String& text)
         {
             nlohmann::json parsed;
             return Sv::parseOutsideJson (text.toStdString(), parsed).wasOk();
         },
         nestedJson},
    };
}
} // namespace

TEST (SvOutsideDocumentTest, everyParserTakesTheLimitAndRefusesOneLevelMore)
{
    for (const auto& kind : parserKinds())
    {
        // With the limit of 256 named in the error texts, 256 levels pass and 257 fail, so an
        // off-by-one in a scan shows up here.
        EXPECT_TRUE (kind.parses (kind.nested (Sv::maxDocumentNesting))) << kind.name;
        EXPECT_FALSE (kind.parses (kind.nested (Sv::maxDocumentNesting + 1))) << kind.name;
        // Far deeper than any stack: refused before the parser recurses.
        EXPECT_FALSE (kind.parses (kind.nested (200000))) << kind.name;
    }
}

TEST (SvOutsideDocumentTest, theRefusalNamesTheLimit)
{
    juce::String error;
    EXPECT_EQ (Sv::parseOutsideXml (nestedXml (100000), &error), nullptr);
    EXPECT_EQ (error, "XML nested deeper than 256 levels");

    juce::var parsed;
    EXPECT_EQ (Sv::parseOutsideJson (nestedJson (300), parsed).getErrorMessage(), "JSON nested deeper than 256 levels");
    nlohmann::json document;
    // One open brace is far below the limit, so this text passes the nesting check and the failure
    // has to come from the nlohmann parser, whose own message must reach the caller.
    const auto unparsable = Sv::parseOutsideJson (std::string ("{\"a\":"), document);
    EXPECT_TRUE (unparsable.failed());
    EXPECT_TRUE (unparsable.getErrorMessage().contains ("parse error")) << unparsable.getErrorMessage();
}

// Markup the framework parser does not descend into does not count, and markup it does
// descend into counts however it is dressed.
TEST (SvOutsideDocumentTest, theXmlScanCountsWhatTheParserDescendsInto)
{
    // One level past the limit, so a row built with it is refused for its depth only if the scan
    // counts each of its tags.
    const auto deep = Sv::maxDocumentNesting + 1;
    struct Case
    {
        const char* name;
        juce::String text;
        bool accepted;
    };
    // The accepted rows stay shallow: the 20000 siblings, for example, all sit at level 2 below
    // <r>. The refused rows are too deep, or hold a document type or an entity that is refused at
    // any depth.
    const Case cases[] = {
        {"markup inside CDATA", "<r><![CDATA[" + repeated ("<a>", 1000) + "]]></r>", true},
        {"markup inside a comment", "<r><!--" + repeated ("<a>", 1000) + "--></r>", true},
        {"markup inside an attribute value", "<r v=\"" + repeated ("<a>", 1000) + "\"/>", true},
        {"escaped markup in text", "<r>" + repeated ("&lt;a&gt;", 1000) + "</r>", true},
        {"many siblings", "<r>" + repeated ("<a/><b x='1'/>", 10000) + "</r>", true},
        {"header, comments and instructions around the root",
         "<?xml version=\"1.0\"?>\n<!-- c --><?pi x?><r a='1' b=\"&amp;&#60;&#x3c;\">t</r>", true},
        {"\"/>\" inside a quoted value does not close the tag",
         repeated ("<a x=\"/>\">", deep) + repeated ("</a>", deep), false},
        {"'>' inside a quoted value", repeated ("<a x='>'>", deep), false},
        {"comments between attributes", repeated ("<a <!-- --> x='1'>", deep), false},
        {"gap after '<'", repeated ("< a>", deep), false},
        {"nesting left open at the end", repeated ("<a>", deep), false},
        {"document type declaration", "<!DOCTYPE r [<!ENTITY e \"<a>\">]><r>&e;</r>", false},
        {"unknown entity", "<r>&nbsp;</r>", false},
        {"entity running to a far semicolon", "<r>&x" + repeated ("<a>", 10) + ";</r>", false},
        {"malformed character reference", "<r a=\"&#x\">x</r>", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (Sv::checkXmlNesting (c.text).wasOk(), c.accepted) << c.name;
}

TEST (SvOutsideDocumentTest, theJsonScanSkipsBracketsInsideStrings)
{
    // Both strings hold far more than 256 brackets, yet the document is one object deep. Single
    // quotes have to open a string just as double quotes do, or the second run would be counted.
    const auto inString = "{\"a\":\"" + repeated ("[{", 1000) + "\",\"b\":'" + repeated ("[", 1000) + "'}";
    EXPECT_TRUE (Sv::checkJsonNesting (inString.toRawUTF8(), inString.getNumBytesAsUTF8()).wasOk());

    // The text starts with ["\"[[[ and the escaped quote must not end the string. If it did, the
    // 1000 brackets after it would count as levels.
    const auto escapedQuote = "[\"\\\"" + repeated ("[", 1000) + "\"]";
    EXPECT_TRUE (Sv::checkJsonNesting (escapedQuote.toRawUTF8(), escapedQuote.getNumBytesAsUTF8()).wasOk());

    // 130 objects and 130 arrays make 260 levels. Neither kind passes 256 alone, so both have to
    // share one count.
    const auto mixed = repeated ("{\"k\":[", 130) + "1" + repeated ("]}", 130);
    EXPECT_FALSE (Sv::checkJsonNesting (mixed.toRawUTF8(), mixed.getNumBytesAsUTF8()).wasOk());
}
