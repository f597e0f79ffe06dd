#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tkf::detail
{
/** An incremental SHA-256 over the platform's digest service.
    Created, updated any number of times, finalized once. One thread at a time. */
class Sha256Stream
{
public:
    Sha256Stream();
    ~Sha256Stream();

    Sha256Stream (const Sha256Stream&) = delete;
    Sha256Stream& operator= (const Sha256Stream&) = delete;

    /** Adds bytes to the digest; any length (fed to the platform in pieces). */
    void update (const void* data, size_t numBytes);

    /** Writes the 32-byte digest. */
    void finalize (uint8_t* digest32);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/** The digest of one buffer, written to a 32-byte output. */
void sha256DigestOfBuffer (const void* data, size_t numBytes, uint8_t* digest32);
} // namespace tkf::detail
