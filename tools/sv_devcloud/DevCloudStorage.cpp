/*
 * Keeps uploaded objects in a temporary folder that lasts from start() to stop(). An upload takes
 * three steps: presign() hands out a signed URL that expires, receive() streams the bytes to disk
 * and notes their SHA-256, and complete() accepts the object if that hash equals the fingerprint
 * it was announced under. The map received lists what has arrived, the set held what has been
 * completed. Both are guarded by the mutex together with the key and the folder, and long reads
 * and quota calls run without it.
 */
#include "DevCloudStorage.h"

#include "DevCloudAccountState.h"
#include "DevCloudText.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace devcloud
{
namespace
{
std::string toHex (const unsigned char* bytes, size_t size)
{
    return text::hex (bytes, size);
}

// Also what makes the text fit for use as a file name in receive(): 64 characters of 0-9 and a-f
// can contain no slash or dot.
bool isFingerprint (const std::string& text)
{
    return text.size() == 64 && text.find_first_not_of ("0123456789abcdef") == std::string::npos;
}

// Wall-clock time, since the expiry is written into a URL as a plain date in seconds.
long long nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds> (std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The lengths must agree first, because CRYPTO_memcmp() reads the same number of bytes from both.
// Its running time does not show where the texts differ.
bool sameText (const std::string& a, const std::string& b)
{
    return a.size() == b.size() && CRYPTO_memcmp (a.data(), b.data(), a.size()) == 0;
}

// Deletes the files directly inside and then the folder. It does not descend, so a subfolder would
// make rmdir() fail and stay behind.
void removeFolder (const std::string& folder)
{
    if (auto* dir = opendir (folder.c_str()))
    {
        while (auto* entry = readdir (dir))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                unlink ((folder + "/" + name).c_str());
        }
        closedir (dir);
    }
    rmdir (folder.c_str());
}
} // namespace

DevCloudStorage::DevCloudStorage() = default;

DevCloudStorage::~DevCloudStorage()
{
    stop();
}

std::string DevCloudStorage::start (const std::string& parentFolder)
{
    const std::lock_guard<std::mutex> guard (lock);
    // A new key at every start, so URLs signed before a restart no longer match.
    unsigned char key[32];
    if (RAND_bytes (key, sizeof (key)) != 1)
        return "no random source for the storage signing key";
    signingKey.assign (reinterpret_cast<const char*> (key), sizeof (key));
    held.clear();
    received.clear();

    auto parent = parentFolder;
    if (parent.empty())
        parent = std::getenv ("TMPDIR") != nullptr ? std::getenv ("TMPDIR") : "/tmp";
    ::mkdir (parent.c_str(), 0700); // a state folder may not exist yet
    // mkdtemp() replaces the XXXXXX in place, so pattern holds the real name afterwards. Each
    // server gets its own folder, even under a shared parent.
    std::string pattern = parent + "/sv_devcloud_storage_XXXXXX";
    if (mkdtemp (pattern.data()) == nullptr)
        return "cannot make a storage folder in " + parent;
    folder = pattern;
    return {};
}

void DevCloudStorage::stop()
{
    const std::lock_guard<std::mutex> guard (lock);
    // An empty folder name means not running, so a second stop() does nothing and receive()
    // answers 503.
    if (! folder.empty())
        removeFolder (folder);
    folder.clear();
}

bool DevCloudStorage::isApiPath (const std::string& path)
{
    return path.rfind ("/api/cloud_data/", 0) == 0;
}

std::string DevCloudStorage::signature (const std::string& path, const std::string& expires,
                                        const std::string& contentType) const
{
    // Covers everything the client must not change: method, path, expiry and content type.
    // receive() rebuilds this text from the request, so the order and the line breaks must be the
    // same for both.
    const auto text = "PUT\n" + path + "\n" + expires + "\n" + contentType;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC (EVP_sha256(), signingKey.data(), (int) signingKey.size(),
          reinterpret_cast<const unsigned char*> (text.data()), text.size(), digest, &length);
    return toHex (digest, length);
}

Reply DevCloudStorage::handle (const RecordedRequest& request, const std::string& apiBase)
{
    if (request.method != "POST")
        return Reply::notAllowed();
    if (request.path == "/api/cloud_data/presign.xml")
        return presign (request, apiBase);

    const std::string prefix = "/api/cloud_data/", suffix = "/complete.xml";
    const auto& path = request.path;
    // The length test makes sure something stands between prefix and suffix: they are 16 and 13
    // characters long, so a path of 29 or fewer holds no fingerprint.
    if (path.size() > prefix.size() + suffix.size() &&
        path.compare (path.size() - suffix.size(), suffix.size(), suffix) == 0)
        return complete (path.substr (prefix.size(), path.size() - prefix.size() - suffix.size()));
    return {};
}

Reply DevCloudStorage::presign (const RecordedRequest& request, const std::string& apiBase)
{
    const auto fingerprint = request.parameter ("fingerprint");
    const auto contentType = request.parameter ("content_type");
    if (! isFingerprint (fingerprint))
        return Reply::error (422, "fingerprint is not a SHA-256 in lower-case hex");
    // A line break would blur the lines of the signed text and could not be sent back as a header
    // value.
    if (contentType.empty() || contentType.find_first_of ("\r\n") != std::string::npos)
        return Reply::error (422, "content_type is required");

    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<presign>";
    // Bytes already completed need no second upload. holds() takes the lock itself, so it must run
    // before the lock below.
    if (holds (fingerprint))
        return Reply::xml (200, xml + xmlElement ("upload_required", "false") + "</presign>\n");
    // Without a quota object there is no limit. The size is the client's own statement; complete()
    // later charges the size on disk.
    if (quota != nullptr && quota->wouldExceedStorage (std::atoll (request.parameter ("size").c_str())))
        return Reply::error (403, "StorageLimitExceeded");

    const std::lock_guard<std::mutex> guard (lock);

    const auto path = uploadPathPrefix + fingerprint;
    const auto expires = std::to_string (nowSeconds() + urlLifetimeSeconds);
    const auto url = apiBase + path + "?expires=" + expires + "&signature=" + signature (path, expires, contentType);
    return Reply::xml (200, xml + xmlElement ("upload_required", "true") + xmlElement ("upload_url", url) +
                                xmlElement ("http_method", "PUT") + xmlElement ("header_content_type", contentType) +
                                "</presign>\n");
}

// Needs no token, since the signature in the URL is the permission. It returns errors before
// reading the body where it can.
Reply DevCloudStorage::receive (const RecordedRequest& request, long long contentLength,
                                const std::function<int (char*, size_t)>& read)
{
    if (request.method != "PUT")
        return Reply::notAllowed();
    const auto fingerprint = request.path.substr (std::string (uploadPathPrefix).size());
    if (! isFingerprint (fingerprint))
        return Reply::error (404, "no such storage object");

    const auto expires = request.parameter ("expires");
    const auto expiresAt = std::atoll (expires.c_str());
    std::string target;
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (folder.empty())
            return Reply::error (503, "storage is not running");
        // The expiry is part of the signed text, so a client that edits it fails here, before the
        // date is looked at.
        if (! sameText (request.parameter ("signature"),
                        signature (request.path, expires, request.header ("Content-Type"))))
            return Reply::error (403, "SignatureDoesNotMatch");
        target = folder + "/" + fingerprint;
    }
    if (expiresAt < nowSeconds())
        return Reply::error (403, "Request has expired");
    // The length is needed to recognise a broken transfer: without it, a lost connection would
    // look like a normal end.
    if (contentLength < 0)
        return Reply::error (411, "Content-Length is required");

    // Streamed to a part file and hashed on the way: a large object never sits in memory.
    const auto partFile = target + ".part";
    // The smart pointers close the file and free the hash on each early return.
    std::unique_ptr<FILE, int (*) (FILE*)> file (std::fopen (partFile.c_str(), "wb"), &std::fclose);
    std::unique_ptr<EVP_MD_CTX, void (*) (EVP_MD_CTX*)> hash (EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (file == nullptr || hash == nullptr || EVP_DigestInit_ex (hash.get(), EVP_sha256(), nullptr) != 1)
        return Reply::error (500, "cannot store the object");
    std::string buffer (1 << 16, '\0');
    long long total = 0;
    for (int got; (got = read (buffer.data(), buffer.size())) > 0;)
    {
        total += got;
        if (std::fwrite (buffer.data(), 1, (size_t) got, file.get()) != (size_t) got ||
            EVP_DigestUpdate (hash.get(), buffer.data(), (size_t) got) != 1)
        {
            unlink (partFile.c_str());
            return Reply::error (500, "cannot store the object");
        }
    }
    // Closes the file before the rename, so that buffered bytes are written out and the object is
    // whole when it gets its final name.
    file.reset();
    if (total != contentLength)
    {
        unlink (partFile.c_str());
        return Reply::error (400, "IncompleteBody");
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex (hash.get(), digest, &length);
    if (std::rename (partFile.c_str(), target.c_str()) != 0)
        return Reply::error (500, "cannot store the object");

    const std::lock_guard<std::mutex> guard (lock);
    // Notes the hash of what really arrived, without judging it; complete() compares it with the
    // fingerprint. A repeated upload replaces the note.
    received[fingerprint] = toHex (digest, length);
    return {200, "text/plain", "", {{"ETag", "\"" + received[fingerprint] + "\""}}};
}

Reply DevCloudStorage::complete (const std::string& fingerprint)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto found = received.find (fingerprint);
        if (found == received.end())
            return Reply::error (422, "nothing was uploaded for this fingerprint");
        if (found->second != fingerprint)
            return Reply::error (422, "the uploaded bytes do not match the fingerprint");
        // insert() reports whether the entry is new. Completing twice gives the same answer but
        // charges the quota once.
        if (! held.insert (fingerprint).second)
            return completed (fingerprint);
    }
    // Outside the locked block, because storedSize() takes the same mutex, which is not recursive.
    if (quota != nullptr)
        quota->addStorageUsed (storedSize (fingerprint));
    return completed (fingerprint);
}

Reply DevCloudStorage::completed (const std::string& fingerprint)
{
    return Reply::xml (200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cloud_data>" +
                                xmlElement ("fingerprint", fingerprint) + xmlElement ("state", "complete") +
                                "</cloud_data>\n");
}

bool DevCloudStorage::holds (const std::string& fingerprint) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return held.count (fingerprint) != 0;
}

// Counts completed objects only; one that was uploaded but not completed has size 0, as has one
// whose file cannot be read.
long long DevCloudStorage::storedSize (const std::string& fingerprint) const
{
    const std::lock_guard<std::mutex> guard (lock);
    struct stat info
    {
    };
    if (held.count (fingerprint) == 0 || ::stat ((folder + "/" + fingerprint).c_str(), &info) != 0)
        return 0;
    return (long long) info.st_size;
}

// Unlike storedSize(), this also gives the path of an upload that was not completed. An empty
// string means nothing has arrived.
std::string DevCloudStorage::storedFile (const std::string& fingerprint) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return received.count (fingerprint) != 0 ? folder + "/" + fingerprint : std::string();
}
} // namespace devcloud
