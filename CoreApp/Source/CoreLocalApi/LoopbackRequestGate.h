#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

struct mg_connection;

/** What keeps a web page out of the core's two loopback HTTP servers. A page cannot reach
    127.0.0.1 under that name from another site, but it can through a name of its own that
    later resolves to 127.0.0.1 (DNS rebinding): its requests then carry that name as their
    Host. So a request is answered only when its Host header names the loopback address the
    server serves - 127.0.0.1, localhost or [::1], alone or with the port the request came
    in on - or when it has none (browsers always send one; the product's programs name
    127.0.0.1). A request line in absolute form ("GET http://name:port/path") names its
    host there, in place of the Host header, so that name must be a loopback one as well.
    CivetWeb reads at most MG_MAX_HEADERS header lines and drops the rest unseen, so a
    request that fills them could hide a Host header behind them: it is refused. Neither
    server answers a browser's cross-origin preflight (no OPTIONS request reaches a route)
    or lets a web origin read a reply. Any thread. */
namespace LoopbackRequestGate
{
/** The status and text of a request refused for the host it names. */
constexpr int refusalStatus = 421;
constexpr const char* refusalMessage = "Misdirected request: this server answers only for 127.0.0.1, localhost "
                                       "and [::1]";

/** The answer to a request that is not let through to its route. */
struct Refusal
{
    int status = 0;
    const char* message = "";
    juce::StringArray headers; ///< "Name: value" lines to send with it
};

/** Whether a Host header's value is one the server on serverPort answers. */
bool acceptsHost (std::string_view host, int serverPort);

/** The host and port an absolute-form request target names ("http://127.0.0.1:80/x" gives
    "127.0.0.1:80"); empty for an origin-form target ("/x") or "*". A target of neither form
    gives the whole target, which no host check accepts. */
std::string_view authorityOf (std::string_view target);

/** Why the connection's request must not reach a route: a Host header or request line that
    names another host (421), more header lines than CivetWeb reads (431), or the OPTIONS
    method (405); nothing when it may go on. A connection without request information is
    refused as misdirected. */
std::optional<Refusal> refusalFor (const mg_connection* connection);

/** CivetWeb options (name, value) that keep it from answering cross-origin preflights and
    from adding Access-Control-Allow-* headers to its replies; null-terminated. */
extern const char* const noCrossOriginOptions[];
} // namespace LoopbackRequestGate
