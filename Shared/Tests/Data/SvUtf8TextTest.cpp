#include "Data/SvUtf8Text.h"

#include "Files/ByteFileNames.h"

#include <gtest/gtest.h>

#include <set>

using svtest::ByteFileNames;

namespace
{
std::string utf8Of (const juce::String& text)
{
    return {text.toRawUTF8(), text.getNumBytesAsUTF8()};
}
} // namespace

// Well-formed names are their own text; every byte of an ill-formed sequence, and every byte
// of the characters that stand for bytes, becomes one of U+EF80 to U+EFFF.
TEST (SvUtf8TextTest, fileNameBytesMapToTextAndBack)
{
    const struct
    {
        const char* bytesHex;
        const char* textHex;
    } cases[] = {
        {"6b69636b2e776176", "6b69636b2e776176"},     // kick.wav
        {"c3a9e282acf09f8eb5", "c3a9e282acf09f8eb5"}, // é € and a four-byte character
        {"01091f7f", "01091f7f"},                     // control bytes are text
        {"eebdbf", "eebdbf"},                         // U+EF7F, just below the range
        {"80", "eebe80"},                             // a lone continuation byte
        {"ff", "eebfbf"},                             // a byte no UTF-8 holds
        {"c080", "eebf80eebe80"},                     // an overlong NUL
        {"e282", "eebfa2eebe82"},                     // a character cut short
        {"eda080", "eebfadeebea0eebe80"},             // a surrogate
        {"f4908080", "eebfb4eebe90eebe80eebe80"},     // above U+10FFFF
        {"eebe80", "eebfaeeebebeeebe80"},             // U+EF80 itself, three bytes
        {"eebfbf", "eebfaeeebebfeebebf"},             // U+EFFF itself
        {"61e0e062", "61eebfa0eebfa062"},             // two cut leads between letters
    };
    for (const auto& c : cases)
    {
        const auto bytes = ByteFileNames::fromHex (c.bytesHex);
        const auto text = Sv::textFromFileNameBytes (bytes);
        SCOPED_TRACE (c.bytesHex);
        EXPECT_EQ (utf8Of (text), ByteFileNames::fromHex (c.textHex));
        EXPECT_EQ (Sv::fileNameBytesFromText (text), bytes);
        EXPECT_EQ (Sv::standsForOtherBytes (text), utf8Of (text) != bytes);
    }
}

// Seeded names of every kind a folder holds: each maps to well-formed text of its own that leads
// back to exactly its bytes.
TEST (SvUtf8TextTest, everyNameIsWellFormedTextThatLeadsBackToItsBytes)
{
    const auto names = ByteFileNames::make (300, 108, ".wav");
    std::set<std::string> texts;
    for (const auto& name : names)
    {
        const auto text = Sv::textFromFileNameBytes (name);
        const auto utf8 = utf8Of (text);
        SCOPED_TRACE (juce::String::toHexString (name.data(), (int) name.size(), 0).toStdString());
        EXPECT_TRUE (Sv::isWellFormedUtf8 (utf8.data(), utf8.size()));
        EXPECT_EQ (Sv::fileNameBytesFromText (text), name);
        EXPECT_TRUE (text.endsWith (".wav"));
        texts.insert (utf8);
    }
    EXPECT_EQ (texts.size(), names.size()) << "two names gave the same text";
}

// Outside text is taken as it is when it is UTF-8 (the text of a name included); raw name bytes
// give that name's text.
TEST (SvUtf8TextTest, untrustedTextIsTakenAsItIsOrAsTheBytesOfAName)
{
    const auto name = ByteFileNames::fromHex ("c3a78ad6d0dca3e0e0f5e29ac5eebccdefc2cdd682ead085e0a28fd5") + ".wav";
    const auto text = Sv::textFromFileNameBytes (name);
    EXPECT_EQ (Sv::textFromUntrustedUtf8 (name.data(), name.size()), text);
    const auto utf8 = utf8Of (text);
    EXPECT_EQ (Sv::textFromUntrustedUtf8 (utf8.data(), utf8.size()), text);
    EXPECT_EQ (Sv::textFromUntrustedUtf8 ("kick.wav", 8), "kick.wav");
    EXPECT_EQ (Sv::textFromUntrustedUtf8 (nullptr, 0), juce::String());
    EXPECT_FALSE (Sv::isWellFormedUtf8 (name.data(), name.size()));
}
