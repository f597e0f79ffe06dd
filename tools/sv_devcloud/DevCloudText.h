#pragma once

#include <string>
#include <utility>
#include <vector>

/** Text helpers the development cloud's parts share: files, trimming and gzip. Plain functions, any thread. */
namespace devcloud::text
{
bool readFile (const std::string& path, std::string& content);
std::string trim (const std::string& text);
/** Lower-case hexadecimal digits of the bytes. */
std::string hex (const unsigned char* bytes, size_t size);
/** The data in the gzip format; empty when zlib fails. */
std::string gzip (const std::string& data);
} // namespace devcloud::text
