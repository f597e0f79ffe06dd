/*
 * Checks SvURL as a value: parsing, escaping, address parts, derived copies, request bodies and
 * the guesses about websites and e-mail addresses. Most tests are tables that feed text in and
 * compare the parts or the rebuilt text. The last two start a real process: a recording script
 * named xdg-open is put first on the PATH, and the files it writes tell what it was given and how
 * it ran. These two need a Linux system with /proc, and they change the PATH of the whole test
 * process while they run.
 */
#include "Network/SvURL.h"

#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <unistd.h>

TEST (SvURL, ParsingSplitsTheQueryIntoParameters)
{
    struct Case
    {
        const char* text;
        const char* address;
        juce::StringArray names, values;
    };
    // A piece without "=" is dropped, as is one with an empty name, while an empty value is kept.
    // The split is at the first "=", so "a=1=2" gives the value "1=2". Names and values are stored
    // unescaped, with "+" read as a space. The last row must survive broken escapes and yield
    // nothing.
    const Case cases[] = {
        {"http://h/p?a=1&b&c=2", "http://h/p", {"a", "c"}, {"1", "2"}},
        {"http://h/p?=5&x=y", "http://h/p", {"x"}, {"y"}},
        {"http://h/p?a=1=2", "http://h/p", {"a"}, {"1=2"}},
        {"http://h/p?tag%5Bname%5D=a+b%20c&e=", "http://h/p", {"tag[name]", "e"}, {"a b c", ""}},
        {"http://h/p?k&v=1", "http://h/p", {"v"}, {"1"}},
        {"http://h/p", "http://h/p", {}, {}},
        {"?", "", {}, {}},
        {"", "", {}, {}},
        {"??&&==%%", "", {}, {}},
    };
    for (const auto& c : cases)
    {
        const SvURL url (c.text);
        EXPECT_EQ (url.toString (false), juce::String (c.address)) << c.text;
        EXPECT_EQ (url.getParameterNames(), c.names) << c.text;
        EXPECT_EQ (url.getParameterValues(), c.values) << c.text;
    }

    // The query is rebuilt from the stored parameters in their first order, b before a, and
    // escaped again on the way out. Round brackets stay as they are there.
    const SvURL parsed ("https://h/p?b=x%20y&a=(1)");
    EXPECT_EQ (parsed.toString (true), "https://h/p?b=x%20y&a=(1)");
    // Without parsing, the question mark and what follows stay part of the address, so the text
    // comes back unchanged and no parameter is found.
    EXPECT_EQ (SvURL::createWithoutParsing ("http://h/p?a=1").toString (true), "http://h/p?a=1");
    EXPECT_TRUE (SvURL::createWithoutParsing ("http://h/p?a=1").getParameterNames().isEmpty());
}

TEST (SvURL, EscapingKeepsOnlyTheLegalSet)
{
    struct Case
    {
        juce::String text;
        bool isParameter, roundBrackets;
        const char* escaped;
    };
    // The same text can escape differently: "," and "$" are escaped in a parameter but kept
    // elsewhere, and round brackets are kept only when the last flag allows it. Non-ASCII text is
    // escaped byte by byte from its UTF-8 form, so one accented letter becomes two escapes.
    const Case cases[] = {
        {"a b&c=d[e]/f", true, true, "a%20b%26c%3Dd%5Be%5D%2Ff"},
        {"(x)*!'_-.", true, true, "(x)*!'_-."},
        {"(x)", true, false, "%28x%29"},
        {",$", true, true, "%2C%24"},
        {",$", false, true, ",$"},
        {juce::String::fromUTF8 ("\xc3\xa9"), true, true, "%C3%A9"},
        {"", true, true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ (SvURL::addEscapeChars (c.text, c.isParameter, c.roundBrackets), juce::String (c.escaped)) << c.text;

    // A percent sign without two hex digits after it is ordinary text and must stay, as in "100%"
    // and "%zz%4". Hex digits count in either case, and the decoded bytes are read together as
    // UTF-8.
    const std::pair<const char*, juce::String> unescaped[] = {
        {"a+b", "a b"},
        {"%41%62", "Ab"},
        {"100%", "100%"},
        {"%zz%4", "%zz%4"},
        {"%c3%A9", juce::String::fromUTF8 ("\xc3\xa9")},
    };
    for (const auto& [text, expected] : unescaped)
        EXPECT_EQ (SvURL::removeEscapeChars (text), expected) << text;
}

TEST (SvURL, AddressPartsAndDerivations)
{
    struct Case
    {
        const char* address;
        const char* scheme;
        const char* domain;
        int port;
        const char* subPath;
    };
    // Port 0 means that none was given or that it is not a number, as in "h:x". The file address
    // shows that the extra slash is skipped, so its first folder is returned as the domain.
    const Case cases[] = {
        {"https://host.example:8080/a/b", "https", "host.example", 8080, "a/b"},
        {"host.example/a", "", "host.example", 0, "a"},
        {"//host", "", "host", 0, ""},
        {"http://h:x/a", "http", "h", 0, "a"},
        {"file:///tmp/a", "file", "tmp", 0, "a"},
        {"", "", "", 0, ""},
    };
    for (const auto& c : cases)
    {
        const SvURL url (c.address);
        EXPECT_EQ (url.getScheme(), juce::String (c.scheme)) << c.address;
        EXPECT_EQ (url.getDomain(), juce::String (c.domain)) << c.address;
        EXPECT_EQ (url.getPort(), c.port) << c.address;
        EXPECT_EQ (url.getSubPath(), juce::String (c.subPath)) << c.address;
    }

    // The derivations replace one part and carry the query along, which toString (true) shows.
    // Slashes are evened out: with or without one at the join, exactly one ends up there.
    const SvURL base ("https://h:8080/a/b?q=1");
    EXPECT_EQ (base.withNewSubPath ("x/y").toString (true), "https://h:8080/x/y?q=1");
    EXPECT_EQ (base.withNewSubPath ("/x").toString (false), "https://h:8080/x");
    EXPECT_EQ (SvURL ("https://h").withNewSubPath ("x").toString (false), "https://h/x");
    EXPECT_EQ (SvURL ("https://h/a").getChildURL ("/c").toString (false), "https://h/a/c");
    EXPECT_EQ (SvURL ("https://h/a/").getChildURL ("c").toString (false), "https://h/a/c");
    // The new text replaces the scheme, host, port and path together; just the parameters of the
    // base survive.
    EXPECT_EQ (base.withNewDomainAndPath ("http://o").toString (true), "http://o?q=1");
    EXPECT_EQ (base.toString (false), "https://h:8080/a/b"); // derivations leave the original alone
}

TEST (SvURL, ParametersUploadsAndEquality)
{
    const SvURL base ("http://h/p");
    // Adding a name again appends a second parameter and does not overwrite the first.
    const auto one = base.withParameter ("a", "1").withParameter ("a", "2");
    EXPECT_EQ (one.toString (true), "http://h/p?a=1&a=2");

    juce::StringPairArray pairs;
    pairs.set ("x", "y z");
    EXPECT_EQ (base.withParameters (pairs).getQueryText(), "x=y%20z");

    // Uploads behave differently from parameters: a second one with the same name removes the
    // first and goes to the end. After f, g and f again the list is therefore g, then the f that
    // holds two.txt.
    const auto uploads = base.withDataToUpload ("f", "one.txt", juce::MemoryBlock ("1", 1), "text/plain")
                             .withDataToUpload ("g", "g.txt", juce::MemoryBlock ("g", 1), {})
                             .withDataToUpload ("f", "two.txt", juce::MemoryBlock ("2", 1), {});
    ASSERT_EQ (uploads.getUploads().size(), 2);
    EXPECT_EQ (uploads.getUploads()[0]->parameterName, "g");
    EXPECT_EQ (uploads.getUploads()[1]->filename, "two.txt");

    const auto copy = uploads;
    EXPECT_TRUE (copy == uploads);
    // The replaced upload has the same name, file name and bytes, yet the URLs differ. Equality of
    // uploads thus does not go by their content, while a plain copy stays equal.
    EXPECT_TRUE (copy != uploads.withDataToUpload ("f", "two.txt", juce::MemoryBlock ("2", 1), {}));
    EXPECT_TRUE (base.withPOSTData ("x") != base.withPOSTData ("y"));
    // A parameter added by hand and one parsed from text lead to the same state.
    EXPECT_TRUE (base.withParameter ("a", "1") == SvURL ("http://h/p?a=1"));
}

TEST (SvURL, UrlEncodedBodyAndHeaders)
{
    // The raw POST data follows the escaped parameters without a separator of its own, so the
    // caller supplies the "&". The length is 19 characters for the parameter plus 4 for "&raw", 23
    // in all.
    const auto url = SvURL ("http://h/p").withParameter ("tag[name]", "a b").withPOSTData ("&raw");
    juce::String headers;
    juce::MemoryBlock body;
    url.createHeadersAndPostData (headers, body);
    EXPECT_EQ (body.toString(), "tag%5Bname%5D=a%20b&raw");
    EXPECT_EQ (headers, "Content-Type: application/x-www-form-urlencoded\r\nContent-length: 23\r\n");

    // A content type that is already in the headers wins, whatever its case, and just the length
    // is added. A second Content-Type line would contradict the caller's choice.
    juce::String ownType ("content-type: text/xml\r\n");
    juce::MemoryBlock ignored;
    url.createHeadersAndPostData (ownType, ignored);
    EXPECT_EQ (ownType, "content-type: text/xml\r\nContent-length: 23\r\n");
}

TEST (SvURL, WebsiteAndEmailHeuristics)
{
    // A known scheme is enough, whatever follows it. Otherwise the results fit a look at the
    // ending before the first slash: one to three characters pass, so "example.longer" and "x."
    // fail. "abc" has no dot and counts as its own ending. A space or an "@" rules the text out.
    const std::pair<const char*, bool> websites[] = {
        {"HTTPS:anything at all", true},
        {"ftp:x", true},
        {"example.com", true},
        {"example.co/a.b", true},
        {"example.longer", false},
        {"a b.com", false},
        {"me@x.com", false},
        {"localhost", false},
        {"abc", true},
        {"", false},
        {"x.", false},
    };
    for (const auto& [text, expected] : websites)
        EXPECT_EQ (SvURL::isProbablyAWebsiteURL (text), expected) << text;

    // There must be text before the "@", at least one character between it and the last dot, and
    // something after that dot. Dots before the "@" do no harm.
    const std::pair<const char*, bool> emails[] = {
        {"me@x.com", true}, {"@x.com", false}, {"me@.com", false}, {"me@x.", false},
        {"me@xcom", false}, {"a.b@c.d", true}, {"", false},
    };
    for (const auto& [text, expected] : emails)
        EXPECT_EQ (SvURL::isProbablyAnEmailAddress (text), expected) << text;
}

namespace
{
/** An xdg-open in bin/ of the folder that writes its pid, its session and its arguments
    (count, then the first) to files, then stays until a file "release" appears (at most
    ten seconds) and writes a file "ended" as it ends. */
juce::File makeRecordingOpener (const svtest::TemporaryFolder& folder)
{
    const auto opener = folder.getChildFile ("bin/xdg-open");
    EXPECT_TRUE (opener.getParentDirectory().createDirectory());
    // Paths are put in single quotes for the shell, so a space in the folder's path does no
    // damage.
    const auto at = [&folder] (const char* name) { return "'" + folder.getChildFile (name).getFullPathName() + "'"; };
    // The order of the writes matters. The pid and session are written before args, and args is
    // moved into place under its final name, so a test that sees args finds it complete and can
    // read the other two at once. Field 6 of /proc/pid/stat is the session; cutting at spaces
    // works because the script's process name has none.
    const auto script = "#!/bin/sh\n"
                        "echo $$ > " + at ("pid") + "\n"
                        "cut -d' ' -f6 /proc/$$/stat > " + at ("session") + "\n"
                        "printf '%s\\n' \"$#\" \"$1\" > " + at ("args.new") + "\n"
                        "mv " + at ("args.new") + " " + at ("args") + "\n"
                        "i=0\n"
                        "while [ ! -e " + at ("release") + " ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\n"
                        ": > " + at ("ended") + "\n";
    EXPECT_TRUE (opener.replaceWithText (script, false, false, "\n"));
    EXPECT_TRUE (opener.setExecutePermission (true));
    return opener;
}

/** The file's text once it exists (empty after thirty seconds without it), then deletes it. */
juce::String takeWhenWritten (const juce::File& file)
{
    // A time-out is not reported here: the text is then empty and the caller's comparison fails.
    // Deleting the file lets the next launch be waited for in the same way.
    [[maybe_unused]] const auto written = svtest::waitUntil ([&file] { return file.existsAsFile(); }, 30000);
    const auto text = file.loadFileAsString();
    file.deleteFile();
    return text;
}
} // namespace

TEST (SvURL, BrowserLaunchPassesTheTextAsOneArgumentWithoutAShell)
{
    svtest::TemporaryFolder folder;
    const auto opener = makeRecordingOpener (folder);
    // With the release file there beforehand, the script ends without waiting, since this test
    // looks just at the arguments.
    ASSERT_TRUE (folder.getChildFile ("release").create());
    const auto record = folder.getChildFile ("args");

    {
        // The recording script comes first on the PATH so that it is found before an installed
        // xdg-open. The system folders must stay, because the script itself needs cut, mv and
        // sleep.
        svtest::ScopedEnvironmentVariable path ("PATH",
                                                opener.getParentDirectory().getFullPathName() + ":/usr/bin:/bin");
        // Semicolons and "$(...)" would be acted on by a shell. The record must show a count of 1
        // and the text unchanged.
        const juce::String text ("http://h/p;touch pwned;$(touch pwned2)");
        EXPECT_TRUE (SvURL::createWithoutParsing (text).launchInDefaultBrowser());
        EXPECT_EQ (takeWhenWritten (record), "1\n" + text + "\n");
        EXPECT_FALSE (folder.getChildFile ("pwned").exists());

        // Text that looks like an e-mail address gets "mailto:" put in front before the launch.
        EXPECT_TRUE (SvURL::createWithoutParsing ("me@x.com").launchInDefaultBrowser());
        EXPECT_EQ (takeWhenWritten (record), "1\nmailto:me@x.com\n");
    }
    {
        // The PATH names a folder that does not exist, so there is no opener to start and the call
        // must say so.
        svtest::ScopedEnvironmentVariable path ("PATH", folder.getChildFile ("nothing").getFullPathName());
        EXPECT_FALSE (SvURL ("http://h").launchInDefaultBrowser());
    }
}

TEST (SvURL, BrowserLaunchReturnsWhileTheOpenerRunsInItsOwnSessionAndReapsItWhenItEnds)
{
    svtest::TemporaryFolder folder;
    const auto opener = makeRecordingOpener (folder);
    svtest::ScopedEnvironmentVariable path ("PATH", opener.getParentDirectory().getFullPathName() + ":/usr/bin:/bin");

    // No release file exists yet, so the script is still waiting when the call returns. A launch
    // that waited for its end would not return until the script's loop ran out.
    ASSERT_TRUE (SvURL ("http://h/slow").launchInDefaultBrowser());
    EXPECT_EQ (takeWhenWritten (folder.getChildFile ("args")), "1\nhttp://h/slow\n");
    // Safe to read without waiting, since args has been seen and the script writes the pid before
    // it.
    const auto pid = folder.getChildFile ("pid").loadFileAsString().getIntValue();
    ASSERT_GT (pid, 0);
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat");
    EXPECT_TRUE (stat.exists()) << "the call returned while the opener still runs";
    // getsid (0) is the session of the test process. An opener in a session of its own is detached
    // from the terminal and job control of the program that started it.
    EXPECT_NE (folder.getChildFile ("session").loadFileAsString().getIntValue(), (int) ::getsid (0));

    // Once it ends it is reaped: no zombie stays behind in the process table. The opener's
    // own end is waited for first: on a loaded machine one of its sleeps has taken seconds.
    ASSERT_TRUE (folder.getChildFile ("release").create());
    ASSERT_TRUE (svtest::waitUntil ([&folder] { return folder.getChildFile ("ended").exists(); }, 60000));
    // A process that ended but was not reaped keeps its /proc entry, so the entry's disappearance
    // is the proof of reaping.
    EXPECT_TRUE (svtest::waitUntil ([&stat] { return ! stat.exists(); }, 30000)) << stat.loadFileAsString();
}
