#include "../Sha256Stream.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace tkf::detail
{
namespace
{
// The macOS digest call takes a 32-bit length; keep the same piece size so very large
// inputs are handled the same way on every platform.
constexpr size_t maxPieceBytes = 4294967295u;
} // namespace

struct Sha256Stream::Impl
{
    EVP_MD_CTX* context = nullptr;
};

Sha256Stream::Sha256Stream() : impl (std::make_unique<Impl>())
{
    impl->context = EVP_MD_CTX_new();
    if (impl->context == nullptr || EVP_DigestInit_ex (impl->context, EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

Sha256Stream::~Sha256Stream()
{
    EVP_MD_CTX_free (impl->context);
}

void Sha256Stream::update (const void* data, size_t numBytes)
{
    auto* bytes = static_cast<const unsigned char*> (data);
    while (numBytes > 0)
    {
        const auto piece = std::min (numBytes, maxPieceBytes);
        EVP_DigestUpdate (impl->context, bytes, piece);
        bytes += piece;
        numBytes -= piece;
    }
}

void Sha256Stream::finalize (uint8_t* digest32)
{
    unsigned int length = 0;
    EVP_DigestFinal_ex (impl->context, digest32, &length);
}

void sha256DigestOfBuffer (const void* data, size_t numBytes, uint8_t* digest32)
{
    Sha256Stream stream;
    stream.update (data, numBytes);
    stream.finalize (digest32);
}
} // namespace tkf::detail
