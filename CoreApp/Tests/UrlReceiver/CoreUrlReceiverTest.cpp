/*
 * Checks how a launch's command line, or one URL on its own, becomes an action with a text. One
 * table feeds parse, which searches a command line for its target, another classify, which judges
 * a text unsplit; a third drives handle and dispatchUrl and compares what was forwarded with what
 * was logged. RecordingReceiver supplies the forward function and keeps its calls, so no
 * application is launched.
 */
#include "UrlReceiver/CoreUrlReceiver.h"

#include "SelfCheck/SelfCheckTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using Action = CoreUrlReceiver::Action;

// The names are compared with EXPECT_STREQ, so a mismatch prints keepAlive against forwardUrl
// rather than two raw values. There is no default case; a value outside the four enumerators
// reaches the "?" after the switch.
const char* nameOf (Action action)
{
    switch (action)
    {
    case Action::none:
        return "none";
    case Action::keepAlive:
        return "keepAlive";
    case Action::forwardUrl:
        return "forwardUrl";
    case Action::forwardOther:
        return "forwardOther";
    }
    return "?";
}

/** A receiver whose forward function records what it is given. */
struct RecordingReceiver
{
    juce::StringArray forwards;
    // The lambda holds this, so a RecordingReceiver must stay where it was built: a copied
    // function would still add to the first object's list. Declared after forwards, so that the
    // list exists before the receiver can call.
    CoreUrlReceiver receiver{[this] (const juce::String& text)
                             {
                                 forwards.add (text);
                                 return false; // a refused launch changes nothing for the receiver
                             }};
};

// The first argument that is neither a flag nor a flag's value decides. In "--server live" the
// word live belongs to the flag, so there is no target, but after -x the word value is forwarded.
// An empty quoted argument counts as a target too and hides the URL behind it.
TEST (CoreUrlReceiverTest, parseFindsTheTargetOfACommandLine)
{
    const struct
    {
        juce::String commandLine;
        Action action;
        // Expected without one pair of surrounding quotes: two pairs leave the inner pair, and a
        // lone quote stays. A keep-alive keeps its whole URL, query included.
        juce::String text;
    } cases[] = {
        {"", Action::none, ""},
        {"   \t\r\n ", Action::none, ""},
        {"--debug --server live", Action::none, ""},
        {"--debug  --server\tlive\n", Action::none, "" /* runs of blanks give no empty target */},
        {"--server live", Action::none, ""},
        {"--server live stemvault://product/12345", Action::forwardUrl, "stemvault://product/12345"},
        {"--server", Action::none, ""},
        {"stemvault://", Action::keepAlive, "stemvault://"},
        {"STEMVAULT://", Action::keepAlive, "STEMVAULT://"},
        {"stemvault://?startMinimised=true&caller=kitbox", Action::keepAlive,
         "stemvault://?startMinimised=true&caller=kitbox"},
        {"stemvault:///x", Action::forwardUrl, "stemvault:///x"},
        {"stemvault:///", Action::keepAlive, "stemvault:///"},
        {"stemvault://:8080/x", Action::keepAlive, "stemvault://:8080/x"},
        {"stemvault://product/12345", Action::forwardUrl, "stemvault://product/12345"},
        {"StemVault://search?text=kick", Action::forwardUrl, "StemVault://search?text=kick"},
        {"stemvault://product/12345 something-else", Action::forwardUrl, "stemvault://product/12345"},
        {"\"stemvault://product/12345\"", Action::forwardUrl, "stemvault://product/12345"},
        {"\"\"stemvault://product/12345\"\"", Action::forwardOther, "\"stemvault://product/12345\""},
        {"--debug \"/home/a b/My\tKit\nv2.svsession\" more", Action::forwardOther, "/home/a b/My\tKit\nv2.svsession"},
        {"/home/alex/Documents/Beat.svsession", Action::forwardOther, "/home/alex/Documents/Beat.svsession"},
        {"\"\"", Action::forwardOther, ""},
        {"--debug \"\" stemvault://product/1", Action::forwardOther, ""},
        {"\"", Action::forwardOther, "\""},
        {"https://example.com/a", Action::forwardOther, "https://example.com/a"},
        {"--uuid 4f1c-77 stemvault://product/1", Action::forwardUrl, "stemvault://product/1"},
        {"--without-engines zezevaru,sound-match", Action::none, ""},
        {"--without-engines zezevaru sound-match zezevaru /tmp/kit", Action::forwardOther, "/tmp/kit"},
        {"--child --uuid", Action::none, ""},
        {"-x value", Action::forwardOther, "value" /* only the three value flags take one */},
    };
    for (const auto& c : cases)
    {
        const auto parsed = CoreUrlReceiver::parse (c.commandLine);
        EXPECT_STREQ (nameOf (parsed.action), nameOf (c.action)) << c.commandLine.quoted();
        EXPECT_EQ (parsed.text, c.text) << c.commandLine.quoted();
    }
}

// Nothing is trimmed, split or unquoted here, so a leading blank or quote makes a stemvault URL
// forwardOther, and " extra" stays in the text. Empty text is forwardOther, where parse gives none
// for an empty command line. The slash in "?a=1/b" belongs to the query and does not count as a
// path.
TEST (CoreUrlReceiverTest, classifyTakesTheTextAsItStands)
{
    const struct
    {
        juce::String text;
        Action action;
    } cases[] = {
        {"", Action::forwardOther},
        {"stemvault://", Action::keepAlive},
        {"stemvault://?a=1/b", Action::keepAlive},
        {"stemvault://library", Action::forwardUrl},
        {"\"stemvault://library\"", Action::forwardOther},
        {" stemvault://library", Action::forwardOther},
        {"stemvault://library/12 extra", Action::forwardUrl},
        {"stemvault:/library", Action::forwardOther},
        {"stemvault://" + juce::String::repeatedString ("a", 100000), Action::forwardUrl},
        {"stemvault://?" + juce::String::repeatedString ("a", 100000), Action::keepAlive},
    };
    for (const auto& c : cases)
    {
        const auto parsed = CoreUrlReceiver::classify (c.text);
        // Two rows are over 100000 characters long, so a failure shows the first 40.
        EXPECT_STREQ (nameOf (parsed.action), nameOf (c.action)) << c.text.substring (0, 40).quoted();
        EXPECT_EQ (parsed.text, c.text);
    }
}

TEST (CoreUrlReceiverTest, handleAndDispatchUrlForwardOnceOrConsumeAndLogWhichAtDebug)
{
    svtest::RecordingCoreLogger logger;
    const struct
    {
        bool dispatch;
        juce::String input;
        // {""} means one forward of an empty text, {} none at all.
        juce::StringArray forwards;
        juce::String logLine;
    } cases[] = {
        {false, "--server live stemvault://product/12345", {"stemvault://product/12345"},
         "DEBUG CoreUrlReceiver: forwarding to UI (stemvault://product/12345)"},
        {false, "stemvault://?startMinimised=true", {},
         "DEBUG CoreUrlReceiver: keepalive URL received (stemvault://?startMinimised=true)"},
        {false, "\"\"", {""}, "DEBUG CoreUrlReceiver: forwarding to UI ()"},
        {false, "--debug", {}, ""},
        {true, "stemvault://search?tag=abcdef", {"stemvault://search?tag=abcdef"},
         "DEBUG CoreUrlReceiver: forwarding to UI (stemvault://search?tag=abcdef)"},
        {true, "stemvault://", {}, "DEBUG CoreUrlReceiver: keepalive URL received (stemvault://)"},
        // One URL as it stands: not split at the blank, the quotes kept.
        {true, "\"/tmp/a b\"", {"\"/tmp/a b\""}, "DEBUG CoreUrlReceiver: forwarding to UI (\"/tmp/a b\")"},
    };
    for (const auto& c : cases)
    {
        // A new receiver for each row keeps earlier forwards out; the logger is shared, so
        // takeLines has to leave it empty for the next row.
        RecordingReceiver recording;
        if (c.dispatch)
            recording.receiver.dispatchUrl (c.input);
        else
            recording.receiver.handle (c.input);
        EXPECT_EQ (recording.forwards, c.forwards) << c.input;
        EXPECT_EQ (logger.takeLines(), c.logLine.isEmpty() ? juce::StringArray() : juce::StringArray (c.logLine))
            << c.input;
    }
}

TEST (CoreUrlReceiverTest, aPathOfInvalidUtf8IsForwardedWithoutHarm)
{
    RecordingReceiver recording;
    // 0xff and 0xfe occur in no valid UTF-8 text; the final 0 ends the string for fromUTF8.
    const char bytes[] = {'/', 't', 'm', 'p', '/', '\xff', '\xfe', 'k', 0};
    const auto path = juce::String::fromUTF8 (bytes);
    recording.receiver.handle ("--debug " + path);
    ASSERT_EQ (recording.forwards.size(), 1);
    // The start is compared alone, since the test does not fix what the two bad bytes become.
    EXPECT_TRUE (recording.forwards[0].startsWith ("/tmp/"));
}
} // namespace
