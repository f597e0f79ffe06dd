/*
 * Parses a rule into a port, a path and a kind, builds one scripted answer for the kind and hands
 * it to the server, either as a single answer or as a counted sequence. Some kinds carry a reply
 * of their own; others only set an edit function that changes the normal body. Nothing reaches the
 * server until the whole rule has been accepted, while a list of rules is applied one at a time.
 */
#include "DevCloudHostileAnswers.h"

#include "DevCloudServer.h"

#include <cstdlib>
#include <random>
#include <sstream>

namespace devcloud::hostile
{
namespace
{
constexpr int deepLevels = 100000;

std::string repeated (const std::string& text, int times)
{
    std::string out;
    out.reserve (text.size() * (size_t) times);
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

/** The body with the text of the first element of the tag set to the value; unchanged when
    the tag is missing. */
std::string withElementText (std::string body, const std::string& tag, const std::string& value)
{
    // Only a bare opening tag matches, not one with attributes. The closing tag is searched from
    // the opening one onwards, so a stray one before it is not taken. The value goes in unescaped.
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    const auto start = body.find (open);
    const auto end = start == std::string::npos ? start : body.find (close, start);
    if (end != std::string::npos)
        body.replace (start + open.size(), end - start - open.size(), value);
    return body;
}

ScriptedAnswer withBody (int status, std::string body, Pairs headers = {})
{
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = std::move (body);
    answer.headers = std::move (headers);
    return answer;
}

/** The answer of a kind; false when the kind is unknown. */
bool answerOf (const std::string& kind, ScriptedAnswer& answer)
{
    // The elements are opened but not closed: 100,000 times three bytes, so 300,000 bytes after
    // the XML declaration.
    if (kind == "deep-xml")
        answer = withBody (200, "<?xml version=\"1.0\"?>" + repeated ("<a>", deepLevels), {{"Content-Type", "application/xml"}});
    else if (kind == "deep-json")
        answer = withBody (200, repeated ("[", deepLevels), {{"Content-Type", "application/json"}});
    else if (kind == "random")
    {
        // The fixed seed makes the bytes the same on every run, so a failing test can be repeated.
        std::mt19937 generator (65);
        std::string bytes (4096, '\0');
        for (auto& byte : bytes)
            byte = (char) (generator() & 0xff);
        answer = withBody (200, bytes, {{"Content-Type", "application/xml"}});
    }
    else if (kind == "cut")
    {
        // The halving rounds down: a body of 5 bytes keeps 2, and one of a single byte becomes
        // empty.
        answer.editBody = [] (const std::string& body) { return body.substr (0, body.size() / 2); };
    }
    else if (kind == "oversized")
    {
        answer = withBody (200,
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cloud_items><paging_meta><pages_count>1"
                           "</pages_count><total_count>1</total_count></paging_meta>"
                           "<total_items_on_page>1</total_items_on_page>",
                           {{"Content-Type", "application/xml"}});
        answer.repeatedChunk = "<cloud_item><uuid>5a0c5e1e-0000-4000-8000-000000000001</uuid><name>Flood.wav</name>"
                               "<parent_uuid>5a0c5e1e-0000-4000-8000-000000000000</parent_uuid><is_directory>false"
                               "</is_directory><updated_at>1</updated_at></cloud_item>\n";
        // The count follows from the chunk's length, so the size stays near 200 MB when the chunk
        // is edited. With its 220 bytes, 209,715,200 / 220 gives 953,250 repeats.
        answer.repeatCount = (200LL << 20) / (long long) answer.repeatedChunk.size();
        answer.bodyEnd = "</cloud_items>\n";
    }
    else if (kind == "million-pages")
    {
        answer.editBody = [] (std::string body)
        { return withElementText (std::move (body), "pages_count", "1000000"); };
    }
    else if (kind == "short-pages")
    {
        answer.editBody = [] (std::string body)
        {
            for (const auto* tag : {"pages_count", "total_count", "total_items_on_page"})
                body = withElementText (std::move (body), tag, "1000000");
            return body;
        };
    }
    else if (kind == "retry-after")
        answer = withBody (429, "{\"error\":\"slow_down\"}", {{"Content-Type", "application/json"}, {"Retry-After", "1"}});
    else
        return false;
    return true;
}
} // namespace

std::string apply (DevCloudServer& server, const std::string& rule)
{
    // The first ':' and the first '=' are the separators, so a path cannot hold a '='.
    // "api:/items=cut*3" gives the port "api", the path "/items", the kind "cut" and the count 3.
    const auto colon = rule.find (':');
    const auto equals = rule.find ('=');
    if (colon == std::string::npos || equals == std::string::npos || equals < colon)
        return "a hostile rule is <web|api>:<path>=<kind>[*<count>]: " + rule;

    const auto portName = rule.substr (0, colon);
    if (portName != "web" && portName != "api")
        return "unknown port in hostile rule: " + rule;
    const auto path = rule.substr (colon + 1, equals - colon - 1);
    auto kind = rule.substr (equals + 1);
    long count = 0;
    if (const auto star = kind.find ('*'); star != std::string::npos)
    {
        // Text without a leading number converts to 0 and is refused like "*0", which leaves a
        // count of 0 to mean that the rule had no '*'.
        count = std::strtol (kind.c_str() + star + 1, nullptr, 10);
        kind = kind.substr (0, star);
        if (count <= 0)
            return "bad count in hostile rule: " + rule;
    }

    ScriptedAnswer answer;
    if (path.empty() || path[0] != '/' || ! answerOf (kind, answer))
        return "unknown path or kind in hostile rule: " + rule;

    const auto port = portName == "web" ? Port::web : Port::api;
    if (count == 0)
    {
        server.setScriptedAnswer (port, path, answer);
        return {};
    }
    // The normal answer goes last, after the bad ones: a count of 2 makes three entries, bad, bad
    // and pass-through.
    std::vector<ScriptedAnswer> sequence ((size_t) count, answer);
    ScriptedAnswer normal;
    normal.passThrough = true;
    sequence.push_back (normal);
    server.setScriptedSequence (port, path, std::move (sequence));
    return {};
}

std::string applyAll (DevCloudServer& server, const std::string& rules)
{
    std::istringstream words (rules);
    // Rules before a faulty one stay applied. The call is qualified because the std::string
    // argument would otherwise let argument-dependent lookup consider std::apply as well.
    for (std::string rule; words >> rule;)
        if (auto problem = hostile::apply (server, rule); ! problem.empty())
            return problem;
    return {};
}
} // namespace devcloud::hostile
