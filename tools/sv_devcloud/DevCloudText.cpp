/*
 * Small helpers without shared state: reading a whole file, trimming whitespace, writing bytes as
 * hex and compressing to gzip in memory, with failure told by false or an empty string.
 */
#include "DevCloudText.h"

#include <zlib.h>

#include <fstream>
#include <sstream>

namespace devcloud::text
{
bool readFile (const std::string& path, std::string& content)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        return false;
    std::ostringstream out;
    out << in.rdbuf();
    content = out.str();
    return true;
}

std::string trim (const std::string& text)
{
    const auto first = text.find_first_not_of (" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr (first, text.find_last_not_of (" \t\r\n") - first + 1);
}

std::string hex (const unsigned char* bytes, size_t size)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i)
    {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string gzip (const std::string& data)
{
    z_stream z{};
    // 31 is zlib's largest window, 15 bits, plus 16, which asks for a gzip header and trailer
    // instead of zlib's own.
    if (deflateInit2 (&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    std::string out (deflateBound (&z, (uLong) data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*> (const_cast<char*> (data.data()));
    z.avail_in = (uInt) data.size();
    z.next_out = reinterpret_cast<Bytef*> (out.data());
    z.avail_out = (uInt) out.size();
    const auto result = deflate (&z, Z_FINISH);
    // One Z_FINISH call has to end the stream; with any other result the output is emptied, so a
    // caller does not get a cut stream.
    out.resize (result == Z_STREAM_END ? z.total_out : 0);
    deflateEnd (&z);
    return out;
}
} // namespace devcloud::text
