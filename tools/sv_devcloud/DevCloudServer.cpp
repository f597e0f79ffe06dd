#include "DevCloudServer.h"

#include "DevCloudText.h"

#include <civetweb.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <strings.h>
#include <thread>
#include <atomic>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace devcloud
{
namespace
{
// CivetWeb carries one user pointer per listener, so this bundles the server with the port the
// listener stands for. start() allocates one for each mg_start(); it is deleted after that
// listener has stopped, because workers read it until then.
struct PortContext
{
    DevCloudServer* server;
    Port port;
};

// Steady time, so a change of the wall clock neither expires a token early nor prolongs it. The
// values mean something only when compared with each other.
long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Decodes form style, where '+' is a space: "a+b%20c" becomes "a b c".
std::string urlDecode (const std::string& text)
{
    // The extra byte is for the terminator mg_url_decode() writes. Decoding never lengthens the
    // text, so this size is enough, and the resize below drops the rest.
    std::string out (text.size() + 1, '\0');
    const auto length = mg_url_decode (text.data(), (int) text.size(), out.data(), (int) out.size(), 1);
    out.resize (length < 0 ? 0 : (size_t) length);
    return out;
}

const std::string logUploadPath = "/public/crashreport_v2.php";
// The fixed ports the core's plug-in API listens on (LocalApi::canonicalPrimaryPort and
// canonicalSecondaryPort; this tool does not link the core, so they are repeated here).
constexpr int pluginApiPorts[] = {45757, 52274};
const std::string catalogueFilePath = "/cloud/products.xml.gz", catalogueChecksumPath = "/cloud/products.xml.gz.md5";
const std::string picturePrefix = "/pictures/";
const std::string coverPrefix = "/cloud/covers/";

/** The HTTP date of a time (RFC 7231 IMF-fixdate). */
std::string httpDate (std::time_t time)
{
    // gmtime_r() fills a local struct, so worker threads that format dates at the same time do not
    // share gmtime()'s static buffer.
    std::tm utc{};
    gmtime_r (&time, &utc);
    char text[64];
    std::strftime (text, sizeof (text), "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

/** An IMF-fixdate as a time; nothing for any other text. */
std::optional<std::time_t> parseHttpDate (const std::string& text)
{
    std::tm utc{};
    const char* end = strptime (text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &utc);
    // strptime() stops after the last matched character; anything left over means the text is not
    // exactly this form.
    if (end == nullptr || *end != '\0')
        return std::nullopt;
    // timegm() reads the fields as UTC. mktime() would shift the result by the machine's time zone
    // and spoil the comparison with a file's modification time.
    return timegm (&utc);
}

// One part of a form body. An empty fileName marks a plain field, which is how the callers tell
// fields from files. parseMultipart() fills the members by position, so their order matters.
struct MultipartPart
{
    std::string name, fileName, bytes, contentType;
};

// Finds a quoted value in a part's header block: with key "name", the text name="version" gives
// "version". A missing key and an unclosed quote both give an empty string.
std::string dispositionValue (const std::string& headers, const std::string& key)
{
    const auto at = headers.find (key + "=\"");
    if (at == std::string::npos)
        return {};
    // Skips the key and the two characters =" that follow it.
    const auto start = at + key.size() + 2;
    const auto end = headers.find ('"', start);
    return end == std::string::npos ? std::string() : headers.substr (start, end - start);
}

/** The parts of a multipart/form-data body; empty when the body does not follow the form. */
std::vector<MultipartPart> parseMultipart (const std::string& contentType, const std::string& body)
{
    const auto at = contentType.find ("boundary=");
    if (contentType.rfind ("multipart/form-data", 0) != 0 || at == std::string::npos)
        return {};
    // 9 is the length of "boundary=". The value may be quoted, in which case the text between the
    // quotes is taken.
    auto boundary = contentType.substr (at + 9);
    if (! boundary.empty() && boundary.front() == '"')
        boundary = boundary.substr (1, boundary.find ('"', 1) - 1);
    const auto delimiter = "--" + boundary;

    std::vector<MultipartPart> parts;
    auto position = body.find (delimiter);
    while (position != std::string::npos)
    {
        auto start = position + delimiter.size();
        // The closing delimiter carries two more dashes. With boundary X, "--X" starts a part and
        // "--X--" ends the body.
        if (body.compare (start, 2, "--") == 0)
            break;
        start += 2; // CR LF after the delimiter
        const auto headersEnd = body.find ("\r\n\r\n", start);
        // The search includes the CR LF before the delimiter, because that line break belongs to
        // the delimiter and must not end up in the part's bytes.
        const auto next = body.find ("\r\n" + delimiter, start);
        // If the blank line lies beyond the next delimiter, it belongs to a later part and this
        // one has no header end. One malformed or truncated part discards the whole body,
        // including the parts already read.
        if (headersEnd == std::string::npos || next == std::string::npos || headersEnd > next)
            return {};
        const auto headers = body.substr (start, headersEnd - start);
        std::string partType;
        // When Content-Type is the last header, no CR LF follows it in this block. find() then
        // gives npos, the count becomes huge, and substr() takes the rest of the text.
        if (const auto typeAt = headers.find ("Content-Type: "); typeAt != std::string::npos)
            partType = headers.substr (typeAt + 14, headers.find ("\r\n", typeAt) - typeAt - 14);
        parts.push_back ({dispositionValue (headers, "name"), dispositionValue (headers, "filename"),
                          body.substr (headersEnd + 4, next - headersEnd - 4), partType});
        // Steps over the CR LF so that position points at the delimiter again, as it did on the
        // first round.
        position = next + 2;
    }
    return parts;
}

/** Keeps a received file as <state>/uploads/<number>_<name>; the name loses any folder part. */
void keepUpload (const std::string& stateFolder, size_t number, const std::string& fileName, const std::string& bytes)
{
    // Cuts at the last slash of either kind, so a Windows path works too: "C:\logs\a.log" as
    // upload 3 is kept as "3_a.log".
    auto safeName =
        fileName.substr (fileName.find_last_of ("/\\") == std::string::npos ? 0 : fileName.find_last_of ("/\\") + 1);
    // A name that ends in a slash leaves nothing, and dot names denote folders; both get a fixed
    // name instead.
    if (safeName.empty() || safeName == "." || safeName == "..")
        safeName = "upload";
    // The two mkdir() results are ignored because the folders normally exist after the first
    // upload. If one cannot be made, fopen() fails and the upload stays in memory only.
    const auto folder = stateFolder + "/uploads";
    ::mkdir (stateFolder.c_str(), 0700);
    ::mkdir (folder.c_str(), 0700);
    if (auto* file = std::fopen ((folder + "/" + std::to_string (number) + "_" + safeName).c_str(), "wb"))
    {
        std::fwrite (bytes.data(), 1, bytes.size(), file);
        std::fclose (file);
    }
}

// Splits before decoding, so an encoded %26 or %3D inside a value is not taken for a separator.
// Order and duplicates are kept, and empty pieces are skipped: "a=1&&b" gives (a, 1) and (b,
// empty).
Pairs parseForm (const std::string& text)
{
    Pairs pairs;
    size_t start = 0;
    // start may equal the size after a trailing '&', which yields one empty piece. The last piece
    // sets start to size + 1, which ends the loop.
    while (start <= text.size() && ! text.empty())
    {
        auto end = text.find ('&', start);
        if (end == std::string::npos)
            end = text.size();
        const auto piece = text.substr (start, end - start);
        if (! piece.empty())
        {
            const auto equals = piece.find ('=');
            pairs.emplace_back (urlDecode (piece.substr (0, equals)),
                                equals == std::string::npos ? std::string() : urlDecode (piece.substr (equals + 1)));
        }
        start = end + 1;
    }
    return pairs;
}

// Compares digests, so neither the content nor the length of a guess shows in the timing.
bool equalInConstantTime (const std::string& a, const std::string& b)
{
    unsigned char da[EVP_MAX_MD_SIZE], db[EVP_MAX_MD_SIZE];
    unsigned int la = 0, lb = 0;
    // A failed digest counts as a mismatch, so an error in the hash never lets a login through.
    if (EVP_Digest (a.data(), a.size(), da, &la, EVP_sha256(), nullptr) != 1 ||
        EVP_Digest (b.data(), b.size(), db, &lb, EVP_sha256(), nullptr) != 1)
        return false;
    return la == lb && CRYPTO_memcmp (da, db, la) == 0;
}

// Turns 32 random bytes into 64 hex digits, high half first: the byte 0xA7 becomes "a7". An empty
// result means there was no random source, and tokenGrant() must check for it before storing the
// token.
std::string makeToken()
{
    unsigned char bytes[32];
    if (RAND_bytes (bytes, sizeof (bytes)) != 1)
        return {};
    static const char* hex = "0123456789abcdef";
    std::string token;
    for (auto b : bytes)
    {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

// Status codes without a case share the neutral text "Status"; HTTP clients go by the number.
const char* reasonOf (int status)
{
    switch (status)
    {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// CivetWeb's listener looks at its stop flag only between polls of up to two seconds; a
// connection attempt ends the poll at once.
void stopAndWake (mg_context* context, int port)
{
    // Atomic because the stopper thread sets it while this thread polls it.
    std::atomic<bool> stopped{false};
    // mg_stop() blocks until the listener and its workers have ended, so it runs on a thread of
    // its own while this one keeps connecting to the port.
    std::thread stopper (
        [&]
        {
            mg_stop (context);
            stopped = true;
        });
    // One connection attempt could fall between two polls, so they repeat every 20 ms until
    // mg_stop() returns. Failed attempts do not matter.
    while (! stopped)
    {
        const int s = socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        if (s >= 0)
        {
            connect (s, reinterpret_cast<sockaddr*> (&address), sizeof (address));
            close (s);
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    stopper.join();
}

// Writes in pieces of at most 1 MiB. A failed write usually means the client has gone, so the rest
// is dropped and the caller is not told.
void sendAll (mg_connection* connection, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto chunk = std::min<size_t> (size, 1 << 20);
        if (mg_write (connection, data, chunk) <= 0)
            return;
        data += chunk;
        size -= chunk;
    }
}
} // namespace

// Wires storage and account state to each other: storage asks the account about its quota, and the
// account asks storage for object sizes. The lambdas keep this, so they are valid only while the
// object stays at its address.
DevCloudServer::DevCloudServer()
{
    storage.setQuota (&accountState);
    accountState.setStoredSizeLookup ([this] (const std::string& fingerprint)
                                      { return storage.storedSize (fingerprint); });
    // Reads the catalogue at each call, so it sees the items that start() loads later. An unknown
    // product gives an empty list.
    accountState.setProductItemsLookup (
        [this] (long long productId)
        {
            DevCloudAccountState::ProductItems found;
            for (const auto& item : catalogueRoutes.getCatalogue().items)
                if (item.productId == productId)
                    found.emplace_back (item.uuid, item.name);
            return found;
        });
}

DevCloudServer::~DevCloudServer()
{
    stop();
}

// Returns an empty string on success, otherwise the reason. The fixture is loaded first because
// the account state and the catalogue are filled from it, and the ports open last so that no
// request meets half-loaded data.
std::string DevCloudServer::start (const Options& newOptions)
{
    options = newOptions;
    // An exact text comparison: "localhost" is refused as well.
    if (options.bindAddress != "127.0.0.1")
        return "refusing to listen on " + options.bindAddress + ": the development cloud speaks on 127.0.0.1 only";
    if (auto problem = fixture.load (options.fixtureFolder, options.accountFile); ! problem.empty())
        return "fixture not loaded: " + problem;
    if (auto problem = accountState.seed (fixture); ! problem.empty())
        return "fixture not loaded: " + problem;
    if (auto problem = storage.start (options.stateFolder); ! problem.empty())
        return problem;
    catalogueRoutes.setMediaFolder (options.mediaFolder);
    if (auto problem = catalogueRoutes.load (fixture, options.fixtureFolder); ! problem.empty())
        return "catalogue not loaded: " + problem;

    mg_init_library (0);
    // Opens one listener and reports the port it really got. With wanted 0 the system picks the
    // port, so actual may differ from wanted.
    auto startOne = [this] (Port port, int wanted, mg_context*& context, int& actual) -> std::string
    {
        const auto listening = "127.0.0.1:" + std::to_string (wanted);
        // Name and value pairs closed by a null pointer. A delayed or stalled scripted answer
        // occupies one of the 32 workers for as long as it lasts, so this number limits how many
        // can wait at once. The access list denies every address and then admits 127.0.0.1.
        const char* civetOptions[] = {"listening_ports",
                                      listening.c_str(),
                                      "num_threads",
                                      "32",
                                      "request_timeout_ms",
                                      "30000",
                                      "enable_directory_listing",
                                      "no",
                                      "access_control_list",
                                      "-0.0.0.0/0,+127.0.0.1",
                                      nullptr};
        mg_callbacks callbacks{};
        callbacks.begin_request = &DevCloudServer::beginRequest;
        // A port the system picks comes from its ephemeral range, which holds the fixed ports of
        // the core's plug-in API: one taken here would keep a core beside this server from
        // listening there. Such a pick is held while another is taken (the system would hand
        // the same port out again), then given back.
        std::vector<mg_context*> heldBack;
        std::string problem;
        for (int attempt = 0;; ++attempt)
        {
            context = mg_start (&callbacks, new PortContext{this, port}, civetOptions);
            if (context == nullptr)
            {
                problem = "cannot listen on " + listening;
                break;
            }
            mg_server_port ports[2]{};
            // Falls back to the wanted number if CivetWeb reports no port.
            actual = mg_get_server_ports (context, 2, ports) >= 1 ? ports[0].port : wanted;
            const bool corePort = actual == pluginApiPorts[0] || actual == pluginApiPorts[1];
            // Two tries are enough to hold both fixed ports: if the picks are 45757 and then
            // 52274, both stay occupied and the third pick must be another port. A port asked for
            // by number is taken as it is.
            if (wanted != 0 || ! corePort || attempt == 2)
                break;
            heldBack.push_back (context);
        }
        // Runs after a failed start too, so no held listener outlives this function. The user
        // pointer must be read before mg_stop() frees the context.
        for (auto* held : heldBack)
        {
            auto* portContext = static_cast<PortContext*> (mg_get_user_data (held));
            mg_stop (held);
            delete portContext;
        }
        return problem;
    };

    {
        // Cleared before the ports open, since requests may arrive at once. Left over from an
        // earlier stop(), the flag would end every delayed or stalled answer immediately.
        const std::lock_guard<std::mutex> guard (lock);
        stopping = false;
    }
    if (auto problem = startOne (Port::web, options.webPort, webContext, webPort); ! problem.empty())
        return problem;
    // A server with one port is of no use, so the web listener that is already running is taken
    // down again.
    if (auto problem = startOne (Port::api, options.apiPort, apiContext, apiPort); ! problem.empty())
    {
        stop();
        return problem;
    }
    return {};
}

// May be called repeatedly: contexts already stopped are null and are skipped. The destructor
// relies on this.
void DevCloudServer::stop()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Set under the lock so that a worker about to wait cannot miss it. Without the flag and
        // the wake-up, a stalled worker would keep mg_stop() waiting for ever.
        stopping = true;
    }
    wake.notify_all();
    // The pairs hold the addresses of the context members, so the loop can null the members
    // themselves; the ports are copies.
    for (auto [context, port] : {std::pair (&webContext, webPort), std::pair (&apiContext, apiPort)})
        if (*context != nullptr)
        {
            auto* portContext = static_cast<PortContext*> (mg_get_user_data (*context));
            stopAndWake (*context, port);
            // Only now have the workers ended, and they read this object at the start of each
            // request.
            delete portContext;
            *context = nullptr;
        }
    // Comes last, because until the listeners have stopped a worker may still be writing an upload
    // into the storage folder.
    storage.stop();
}

// Gives the actual ports, so with a system-picked port it is meaningful only after start() has
// succeeded.
std::string DevCloudServer::getBaseUrl (Port port) const
{
    return "http://127.0.0.1:" + std::to_string (port == Port::web ? webPort : apiPort);
}

std::vector<RecordedRequest> DevCloudServer::getRecordedRequests() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return recorded;
}

void DevCloudServer::clearRecordedRequests()
{
    const std::lock_guard<std::mutex> guard (lock);
    recorded.clear();
}

// A sequence of one: its last answer repeats, so this answer stays until it is replaced or
// removed.
void DevCloudServer::setScriptedAnswer (Port port, const std::string& path, const ScriptedAnswer& answer)
{
    setScriptedSequence (port, path, {answer});
}

// Replaces any script for this port and path and starts again at the first answer. An empty list
// removes the script, so the path gets its real answer again.
void DevCloudServer::setScriptedSequence (Port port, const std::string& path, std::vector<ScriptedAnswer> answers)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (answers.empty())
        scripts.erase ({port, path});
    else
        scripts[{port, path}] = {std::move (answers), 0};
}

// Raises a counter instead of setting a flag: the answers stalled now are let go, while one that
// stalls later waits for the next release.
void DevCloudServer::releaseStalls()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        ++stallGeneration;
    }
    wake.notify_all();
}

// The entry stays in the map, marked as revoked, so hasLiveToken() refuses it. An unknown token is
// ignored.
void DevCloudServer::revokeToken (const std::string& token)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (auto found = tokens.find (token); found != tokens.end())
        found->second.revoked = true;
}

void DevCloudServer::revokeAllTokens()
{
    const std::lock_guard<std::mutex> guard (lock);
    for (auto& entry : tokens)
        entry.second.revoked = true;
}

// In order of issue, including tokens that have been revoked or have expired.
std::vector<std::string> DevCloudServer::getIssuedTokens() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return tokenOrder;
}

// Returns true when the full time has passed, false when the server is stopping.
bool DevCloudServer::waitUnlessStopped (int ms)
{
    std::unique_lock<std::mutex> guard (lock);
    // releaseStalls() notifies the same condition variable. The predicate looks at the stop flag
    // alone, so such a wake-up does not shorten a delay.
    wake.wait_for (guard, std::chrono::milliseconds (ms), [this] { return stopping; });
    return ! stopping;
}

// CivetWeb takes a plain function pointer, so this static function finds its way back to the
// object through the listener's user data.
int DevCloudServer::beginRequest (mg_connection* connection)
{
    auto* context = static_cast<PortContext*> (mg_get_request_info (connection)->user_data);
    return context->server->handle (connection, context->port);
}

// Returns the status sent, because a non-zero result tells CivetWeb that the request has been
// answered. The lock is not held here; the helpers take it briefly for themselves.
int DevCloudServer::handle (mg_connection* connection, Port port)
{
    const auto* info = mg_get_request_info (connection);
    RecordedRequest request;
    request.port = port;
    request.method = info->request_method != nullptr ? info->request_method : "";
    request.path = info->local_uri != nullptr ? info->local_uri : "";
    request.query = info->query_string != nullptr ? info->query_string : "";
    request.queryParameters = parseForm (request.query);
    for (int i = 0; i < info->num_headers; ++i)
        request.headers.emplace_back (info->http_headers[i].name, info->http_headers[i].value);

    char chunk[8192];
    // Every answer closes the connection, so request bytes left unread, as after a 413, cannot be
    // mistaken for a next request.
    auto send = [&] (const Reply& reply)
    {
        std::string head = "HTTP/1.1 " + std::to_string (reply.status) + " " + reasonOf (reply.status) + "\r\n";
        head += "Content-Type: " + reply.contentType + "\r\nContent-Length: " + std::to_string (reply.body.size()) +
                "\r\nConnection: close\r\n";
        for (const auto& [key, value] : reply.headers)
            head += key + ": " + value + "\r\n";
        head += "\r\n";
        sendAll (connection, head.data(), head.size());
        // A HEAD answer keeps the Content-Length of the full body but sends none of it.
        if (request.method != "HEAD")
            sendAll (connection, reply.body.data(), reply.body.size());
        return reply.status;
    };

    // A presigned PUT streams into storage, so its size is bounded by the disk, not the memory.
    if (port == Port::api && request.path.rfind (DevCloudStorage::uploadPathPrefix, 0) == 0)
    {
        if (const auto script = recordAndFindScript (request))
        {
            // Reads the upload away first. Closing a socket with unread data can reset the
            // connection before the client has read the answer. These bytes do not appear in the
            // recorded request.
            for (int got; (got = mg_read (connection, chunk, sizeof (chunk))) > 0;)
                continue;
            sendScripted (connection, request, *script);
            return script->status;
        }
        return send (storage.receive (request, info->content_length,
                                      [connection] (char* buffer, size_t size)
                                      { return mg_read (connection, buffer, size); }));
    }

    // Bodies are bounded: a larger announcement is refused before reading.
    const auto maxBody =
        port == Port::web && request.path == logUploadPath ? options.maxUploadBodyBytes : options.maxBodyBytes;
    // The announced length is negative when the client gave none, so the reading loop below checks
    // the real size again. A request refused for its size returns before it is recorded.
    if (info->content_length > (long long) maxBody)
        return send ({413, "text/plain", "Payload Too Large", {}});
    for (int got; (got = mg_read (connection, chunk, sizeof (chunk))) > 0;)
    {
        request.body.append (chunk, (size_t) got);
        if (request.body.size() > maxBody)
            return send ({413, "text/plain", "Payload Too Large", {}});
    }
    const auto contentType = request.header ("Content-Type");
    if (contentType.rfind ("application/x-www-form-urlencoded", 0) == 0)
        request.formParameters = parseForm (request.body);
    else if (port == Port::api)
    {
        // For the API port, fields and files are split here so that the handlers find them ready.
        // On the web port logUpload() parses the raw body itself.
        for (auto& part : parseMultipart (contentType, request.body))
        {
            if (part.fileName.empty())
                request.formParameters.emplace_back (part.name, part.bytes);
            else
                request.fileParts.push_back ({part.name, part.fileName, part.contentType, part.bytes});
        }
    }

    if (const auto script = recordAndFindScript (request))
    {
        // Here the real route answers and the script changes just the body; status and headers
        // stay. send() computes Content-Length afterwards, so it fits the edited text.
        if (script->editBody)
        {
            auto reply = route (request);
            reply.body = script->editBody (reply.body);
            return send (reply);
        }
        sendScripted (connection, request, *script);
        return script->status;
    }
    return send (route (request));
}

// Records and picks the script under one lock, so concurrent requests each take their own step of
// a sequence. The answer is returned as a copy, because the script may be replaced while it is
// being sent.
std::optional<ScriptedAnswer> DevCloudServer::recordAndFindScript (const RecordedRequest& request)
{
    const std::lock_guard<std::mutex> guard (lock);
    recorded.push_back (request);
    auto found = scripts.find ({request.port, request.path});
    if (found == scripts.end())
        return scriptedCatalogueChecksum (request);
    auto& sequence = found->second;
    // After the end the last answer repeats: with answers A and B, requests get A, B, B and so on.
    const auto answer = sequence.answers[std::min (sequence.next, sequence.answers.size() - 1)];
    ++sequence.next;
    // A pass-through step has already advanced the counter, so it uses up its turn although the
    // real route answers.
    if (answer.passThrough)
        return std::nullopt;
    return answer;
}

// Called by recordAndFindScript() with the lock held. It must not lock again, since std::mutex is
// not recursive.
std::optional<ScriptedAnswer> DevCloudServer::scriptedCatalogueChecksum (const RecordedRequest& request) const
{
    // A catalogue file scripted whole (and not its checksum) is answered with its own MD5, so
    // a test that changes the file through the seam sees a checksum that follows it.
    if (request.port != Port::web || request.path != catalogueChecksumPath)
        return std::nullopt;
    const auto file = scripts.find ({Port::web, catalogueFilePath});
    if (file == scripts.end())
        return std::nullopt;
    const auto& answers = file->second.answers;
    // Looks at the answer the next request for the file will get, without advancing the sequence.
    const auto& next = answers[std::min (file->second.next, answers.size() - 1)];
    // The checksum is made from the plain body, so any setting that alters, cuts or extends what
    // the client receives rules it out, and the real checksum route answers.
    if (next.passThrough || next.status != 200 || next.gzip || next.generatedBytes > 0 || next.cutAfterBytes >= 0 ||
        next.stallAfterBytes >= 0 || next.editBody || next.repeatCount > 0)
        return std::nullopt;
    ScriptedAnswer checksum;
    checksum.headers = {{"Content-Type", "text/plain"}};
    checksum.body = DevCloudCatalogue::md5Text (next.body);
    return checksum;
}

void DevCloudServer::sendScripted (mg_connection* connection, const RecordedRequest& request,
                                   const ScriptedAnswer& answer)
{
    // When the server stops during the delay, nothing is sent and the connection just ends.
    if (answer.delayMs > 0 && ! waitUnlessStopped (answer.delayMs))
        return;

    // The hop count travels in the query, so no state is kept here. With redirectHops 2, hop 0 is
    // sent to ?hop=1 and that to ?hop=2, where 2 < 2 fails and the real answer follows. Each hop
    // is a request of its own: it is recorded and takes a step of the sequence.
    const auto hop = std::atoi (valueOf (request.queryParameters, "hop").c_str());
    if (hop < answer.redirectHops)
    {
        const auto head = "HTTP/1.1 302 Found\r\nLocation: " + request.path + "?hop=" + std::to_string (hop + 1) +
                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll (connection, head.data(), head.size());
        return;
    }

    // This form ignores the scripted status, headers and body: it is a 200 with filler bytes. One
    // 1 MiB block is reused, so 2.5 MiB goes out as 1, 1 and 0.5 MiB.
    if (answer.generatedBytes > 0)
    {
        // Large bodies for measurements, made as they are sent.
        const auto head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string (answer.generatedBytes) +
                          "\r\nConnection: close\r\n\r\n";
        sendAll (connection, head.data(), head.size());
        const std::string chunk (1 << 20, 'g');
        for (auto left = answer.generatedBytes; left > 0;)
        {
            const auto n = std::min<long long> (left, (long long) chunk.size());
            if (mg_write (connection, chunk.data(), (size_t) n) <= 0)
                return;
            left -= n;
        }
        return;
    }

    const auto body = answer.gzip ? text::gzip (answer.body) : answer.body;
    // The size of the part that follows the body: 1000 repeats of a 10-byte chunk with a 2-byte
    // end add 10002 bytes. With no repeats, bodyEnd is not sent either. Only the body is gzipped.
    const auto repeated = answer.repeatCount > 0 ? answer.repeatCount * (long long) answer.repeatedChunk.size() +
                                                       (long long) answer.bodyEnd.size()
                                                 : 0LL;
    std::string head = "HTTP/1.1 " + std::to_string (answer.status) + " " + reasonOf (answer.status) + "\r\n";
    // Announces the full length even when the body will be cut or stalled, so the client can
    // notice that bytes are missing.
    head += "Content-Length: " + std::to_string ((long long) body.size() + repeated) + "\r\nConnection: close\r\n";
    if (answer.gzip)
        head += "Content-Encoding: gzip\r\n";
    for (const auto& [key, value] : answer.headers)
        head += key + ": " + value + "\r\n";
    head += "\r\n";
    sendAll (connection, head.data(), head.size());

    // Negative limits mean none, and 0 stops right after the headers. The smaller limit wins: of
    // 100 bytes with a cut at 40 and a stall at 60, 40 are sent.
    auto toSend = (long long) body.size();
    if (answer.cutAfterBytes >= 0)
        toSend = std::min (toSend, answer.cutAfterBytes);
    if (answer.stallAfterBytes >= 0)
        toSend = std::min (toSend, answer.stallAfterBytes);
    sendAll (connection, body.data(), (size_t) toSend);
    if (repeated > 0)
    {
        for (long long i = 0; i < answer.repeatCount; ++i)
            if (mg_write (connection, answer.repeatedChunk.data(), answer.repeatedChunk.size()) <= 0)
                return;
        sendAll (connection, answer.bodyEnd.data(), answer.bodyEnd.size());
    }

    // Holds the connection open without sending more. The counter is read under the lock, so a
    // release between reading and waiting cannot be lost.
    if (answer.stallAfterBytes >= 0)
    {
        std::unique_lock<std::mutex> guard (lock);
        const auto generation = stallGeneration;
        wake.wait (guard, [&] { return stopping || stallGeneration != generation; });
    }
}

// Accepts a token that was issued here, is not revoked and has not expired. The scheme word must
// be exactly "Token " with its space, six characters, which substr() then removes.
bool DevCloudServer::hasLiveToken (const RecordedRequest& request)
{
    const auto header = request.header ("Authorization");
    if (header.rfind ("Token ", 0) != 0)
        return false;
    const auto token = header.substr (6);
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = tokens.find (token);
    return found != tokens.end() && ! found->second.revoked && nowMs() < found->second.expiresAtMs;
}

Reply DevCloudServer::tokenGrant (const RecordedRequest& request)
{
    if (request.method != "POST")
        return {405, "application/json", R"({"error":"method_not_allowed"})", {{"Allow", "POST"}}};

    const auto& form = request.formParameters;
    if (valueOf (form, "grant_type") != "password")
        return {400, "application/json", R"({"error":"unsupported_grant_type"})", {}};

    // Both comparisons run before the decision, so neither the timing nor the answer tells which
    // of the two was wrong.
    const bool userMatches = equalInConstantTime (valueOf (form, "username"), fixture.userName);
    const bool passwordMatches = equalInConstantTime (valueOf (form, "password"), fixture.password);
    if (! (userMatches && passwordMatches))
        return {401, "application/json", R"({"error":"invalid_grant"})", {}};

    const auto token = makeToken();
    if (token.empty())
        return {503, "application/json", R"({"error":"no_random_source"})", {}};
    {
        const std::lock_guard<std::mutex> guard (lock);
        // The lifetime is in seconds and the clock in milliseconds; LL makes the product a long
        // long. The token is stored before it is sent, so the client can use it at once.
        tokens[token] = {nowMs() + fixture.tokenLifetimeSeconds * 1000LL, false};
        tokenOrder.push_back (token);
    }
    const nlohmann::json reply = {
        {"access_token", token}, {"token_type", "bearer"}, {"expires_in", fixture.tokenLifetimeSeconds}};
    return {200, "application/json", reply.dump(), {}};
}

std::vector<DevCloudServer::ReceivedUpload> DevCloudServer::getReceivedUploads() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return uploads;
}

Reply DevCloudServer::logUpload (const RecordedRequest& request)
{
    if (request.method != "POST")
        return {405, "text/plain", "Method Not Allowed", {{"Allow", "POST"}}};

    const auto parts = parseMultipart (request.header ("Content-Type"), request.body);
    ReceivedUpload upload;
    for (const auto& part : parts)
    {
        // Fields are collected wherever they stand, before or after the file. The first file part
        // wins and later ones are ignored; the fields gathered so far are carried over into the
        // new value.
        if (part.fileName.empty())
            upload.fields.emplace_back (part.name, part.bytes);
        else if (upload.fileField.empty())
            upload = ReceivedUpload{upload.fields, part.name, part.fileName, part.bytes};
    }
    // The first missing name in this order is the one reported. A field that is present but empty
    // is accepted.
    for (const char* required : {"version", "plugin", "userdata"})
    {
        const bool present = std::any_of (upload.fields.begin(), upload.fields.end(),
                                          [required] (const auto& field) { return field.first == required; });
        if (! present)
            return {400, "text/plain", std::string ("missing field ") + required, {}};
    }
    if (upload.fileField.empty())
        return {400, "text/plain", "missing file part", {}};

    size_t number = 0;
    {
        const std::lock_guard<std::mutex> guard (lock);
        uploads.push_back (upload);
        // Taken under the lock and counted from 1, so two simultaneous uploads get different
        // numbers and their files cannot overwrite each other. The disk is written after the lock
        // is released.
        number = uploads.size();
    }
    if (! options.stateFolder.empty())
        keepUpload (options.stateFolder, number, upload.fileName, upload.fileBytes);
    return {200, "text/plain", "Status=Ok\n", {}};
}

Reply DevCloudServer::picture (const RecordedRequest& request, const std::string& prefix) const
{
    // Public, like the maker's picture storage: no token. A name never leaves the folder.
    const auto name = request.path.substr (prefix.size());
    // The permitted characters include no slash, and a leading dot is refused, so the name can
    // denote neither a parent folder nor a hidden file. Upper-case letters are refused too.
    const bool plainName = ! name.empty() && name[0] != '.' &&
                           name.find_first_not_of ("abcdefghijklmnopqrstuvwxyz0123456789-_.") == std::string::npos;
    if (! plainName || options.pictureFolder.empty())
        return {};
    if (request.method != "GET" && request.method != "HEAD")
        return {405, "text/plain", "Method Not Allowed", {{"Allow", "GET"}}};

    const auto path = options.pictureFolder + "/" + name;
    struct stat info{};
    std::string bytes;
    if (::stat (path.c_str(), &info) != 0 || ! text::readFile (path, bytes))
        return {};
    // Caches revalidate their copies: an unchanged file is answered without its bytes.
    const auto lastModified = httpDate (info.st_mtime);
    // A missing or unreadable date gives no value, and the full picture is sent. Both times are
    // whole seconds, so a client that returns our Last-Modified unchanged gets a 304.
    const auto since = parseHttpDate (request.header ("If-Modified-Since"));
    if (since && info.st_mtime <= *since)
        return {304, "text/plain", "", {{"Last-Modified", lastModified}}};
    const bool isPng = name.size() > 4 && name.compare (name.size() - 4, 4, ".png") == 0;
    return {200, isPng ? "image/png" : "image/jpeg", bytes, {{"Last-Modified", lastModified}}};
}

// Picks the handler by port first and then by path. Paths that nobody answers get the default
// Reply.
Reply DevCloudServer::route (const RecordedRequest& request)
{
    if (request.port == Port::web)
    {
        if (request.path == logUploadPath)
            return logUpload (request);
        if (request.path.rfind (picturePrefix, 0) == 0)
            return picture (request, picturePrefix);
        if (request.path.rfind (coverPrefix, 0) == 0)
            return picture (request, coverPrefix);
        if (request.path == "/oauth/token")
            return tokenGrant (request);
        // The false says that the request carries no live token: the web port does not look at the
        // Authorization header.
        auto reply =
            catalogueRoutes.answer (request, false, getBaseUrl (Port::web), getBaseUrl (Port::api), accountState);
        return reply ? *reply : Reply{};
    }

    // The catalogue comes before the token check below, because it is told whether the token is
    // live and decides for itself what to answer.
    if (auto reply = catalogueRoutes.answer (request, request.port == Port::api && hasLiveToken (request),
                                             getBaseUrl (Port::web), getBaseUrl (Port::api), accountState))
        return *reply;

    const std::string imagePrefix = "/storage/collection_images/";
    if (request.path.rfind (imagePrefix, 0) == 0 && request.method == "GET")
    {
        // The address a private collection's picture resolves to: unguessable enough here.
        std::string bytes;
        const auto name = request.path.substr (imagePrefix.size());
        // Drops the last four characters, meant for an extension such as ".jpg", and looks up the
        // rest: "12.jpg" asks for "12". No token is needed on this path.
        if (name.size() > 4 && accountState.getCollectionImage (name.substr (0, name.size() - 4), bytes))
            return {200, "image/jpeg", bytes, {}};
        return {};
    }

    const bool isStorage = DevCloudStorage::isApiPath (request.path);
    // Unknown paths leave before the token check, so they do not get a 401.
    if (! isStorage && ! DevCloudAccountState::isAccountPath (request.path))
        return {};
    if (! hasLiveToken (request))
        return Reply::error (401, "Unauthorized");
    const auto apiBase = getBaseUrl (Port::api);
    return isStorage ? storage.handle (request, apiBase) : accountState.handle (request, apiBase);
}
} // namespace devcloud
