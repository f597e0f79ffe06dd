/*
 * Judges a request from what CivetWeb has already parsed, before it can reach a route. refusalFor
 * checks in turn the request information, the number of headers, the host in the request line,
 * each Host header and last the method; the first check that fails gives the answer. Both kinds of
 * host go through acceptsHost, which compares text only and resolves no name.
 */
#include "LoopbackRequestGate.h"

#include <civetweb.h>

#include <cctype>

namespace LoopbackRequestGate
{
namespace
{
bool startsWithIgnoringCase (std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    // The casts matter: std::tolower is undefined for a negative char, which a byte above 127 can
    // be.
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower ((unsigned char) text[i]) != std::tolower ((unsigned char) prefix[i]))
            return false;
    return true;
}
} // namespace

const char* const noCrossOriginOptions[] = {"access_control_allow_origin", "", "access_control_allow_methods", "",
                                            "access_control_allow_headers", "", nullptr};

bool acceptsHost (std::string_view host, int serverPort)
{
    // What follows the matched name decides. With serverPort 8080, "LOCALHOST:8080" and
    // "localhost" pass, while "localhost:80" and "localhost:" do not.
    for (const std::string_view name : {"127.0.0.1", "localhost", "[::1]"})
    {
        if (! startsWithIgnoringCase (host, name))
            continue;
        const auto rest = host.substr (name.size());
        if (rest.empty())
            return true;
        if (rest.front() != ':')
            continue; // "localhost.example" is another name
        const auto digits = rest.substr (1);
        // Five digits are enough for 65535, and they keep the sum below at 99999 or less, so it
        // cannot overflow.
        if (digits.empty() || digits.size() > 5)
            return false;
        int port = 0;
        for (const auto digit : digits)
        {
            if (digit < '0' || digit > '9')
                return false;
            port = port * 10 + (digit - '0');
        }
        return port == serverPort;
    }
    return false;
}

std::string_view authorityOf (std::string_view target)
{
    if (target.empty() || target.front() == '/' || target == "*")
        return {};
    const auto schemeEnd = target.find ("://");
    if (schemeEnd == std::string_view::npos)
        return target;
    const auto rest = target.substr (schemeEnd + 3);
    // Without a path, query or fragment, find_first_of gives npos and substr keeps the whole rest.
    return rest.substr (0, rest.find_first_of ("/?#"));
}

std::optional<Refusal> refusalFor (const mg_connection* connection)
{
    const Refusal misdirected{refusalStatus, refusalMessage};
    const auto* info = connection != nullptr ? mg_get_request_info (connection) : nullptr;
    if (info == nullptr)
        return misdirected;
    if (info->num_headers >= MG_MAX_HEADERS)
        return Refusal{431, "Request header fields too large: at most 63 header lines are read"};

    const auto target = std::string_view (info->request_uri != nullptr ? info->request_uri : "");
    if (const auto authority = authorityOf (target); ! authority.empty() && ! acceptsHost (authority, info->server_port))
        return misdirected;
    // The loop goes on after a Host header that passes, so a second one with another name still
    // refuses the request. A missing value counts as empty text, which acceptsHost turns down.
    for (int i = 0; i < info->num_headers; ++i)
    {
        const auto& header = info->http_headers[i];
        if (header.name != nullptr && mg_strcasecmp (header.name, "Host") == 0 &&
            ! acceptsHost (header.value != nullptr ? header.value : "", info->server_port))
            return misdirected;
    }

    // Tested last, so an OPTIONS request for another host gets 421 and not 405.
    if (info->request_method != nullptr && mg_strcasecmp (info->request_method, "OPTIONS") == 0)
        return Refusal{405, "Method not allowed: OPTIONS", {"Allow: GET, POST"}};
    return std::nullopt;
}
} // namespace LoopbackRequestGate
