#pragma once

#include "DevCloudHttp.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace devcloud
{
class DevCloudAccountState;

/** The cloud-data store: presigns uploads, takes the signed PUT of the bytes (streamed to a
    file, hashed on the way) and completes an upload when the bytes' SHA-256 is the
    fingerprint. The signing key is random per start, so no address outlives the server.
    Files live in a private folder that stop() removes. Any thread (one lock). */
class DevCloudStorage
{
public:
    DevCloudStorage();
    ~DevCloudStorage();

    /** Empty on success, else why the folder or the key could not be made. */
    std::string start (const std::string& parentFolder);
    void stop();

    static constexpr const char* uploadPathPrefix = "/storage/cloud_data/";
    /** POST "/api/cloud_data/presign.xml" and POST /api/cloud_data/{fingerprint}/complete.xml. */
    static bool isApiPath (const std::string& path);
    Reply handle (const RecordedRequest& request, const std::string& apiBase);

    /** The PUT to a presigned address; read gives the body in pieces (0 at its end, < 0 on error). */
    Reply receive (const RecordedRequest& request, long long contentLength,
                   const std::function<int (char*, size_t)>& read);

    /** The account whose quota a presign checks ("size" would take the use above the limit:
        403) and a completion charges. Set before start. */
    void setQuota (DevCloudAccountState* account) { quota = account; }

    bool holds (const std::string& fingerprint) const;
    /** Bytes held for a completed upload; 0 when none. */
    long long storedSize (const std::string& fingerprint) const;
    /** The stored bytes of an upload, or empty. */
    std::string storedFile (const std::string& fingerprint) const;

    /** Seconds an upload address stays valid. */
    static constexpr long long urlLifetimeSeconds = 900;

private:
    std::string signature (const std::string& path, const std::string& expires, const std::string& contentType) const;
    Reply presign (const RecordedRequest& request, const std::string& apiBase);
    Reply complete (const std::string& fingerprint);
    static Reply completed (const std::string& fingerprint);

    DevCloudAccountState* quota = nullptr; // its lock is never taken under ours
    mutable std::mutex lock;
    std::string folder;
    std::string signingKey;
    std::set<std::string> held;                  // completed fingerprints
    std::map<std::string, std::string> received; // fingerprint → SHA-256 of the bytes PUT
};
} // namespace devcloud
