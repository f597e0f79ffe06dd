#pragma once

#include <string_view>

struct mg_connection;

/** What keeps a web page out of the core's two loopback HTTP servers. A page cannot reach
    127.0.0.1 under that name from another site, but it can through a name of its own that
    later resolves to 127.0.0.1 (DNS rebinding): its requests then carry that name as their
    Host. So a request is answered only when its Host header names the loopback address the
    server serves - 127.0.0.1, localhost or [::1], alone or with the port the request came
    in on - or when it has none (browsers always send one; the product's programs name
    127.0.0.1). Neither server answers a browser's cross-origin preflight or lets a web
    origin read a reply. Any thread. */
namespace LoopbackRequestGate
{
/** The status and text of a refused request. */
constexpr int refusalStatus = 421;
constexpr const char* refusalMessage = "Misdirected request: this server answers only for 127.0.0.1, localhost "
                                       "and [::1]";

/** Whether a Host header's value is one the server on serverPort answers. */
bool acceptsHost (std::string_view host, int serverPort);

/** Whether every Host header of the connection's request is accepted (none at all is). */
bool acceptsRequest (const mg_connection* connection);

/** CivetWeb options (name, value) that keep it from answering cross-origin preflights and
    from adding Access-Control-Allow-* headers to its replies; null-terminated. */
extern const char* const noCrossOriginOptions[];
} // namespace LoopbackRequestGate
