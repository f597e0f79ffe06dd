#pragma once

#include <string>
#include <utility>
#include <vector>

/** Text helpers the development cloud's parts share: files, form values, XML escaping and
    gzip. Plain functions, any thread. */
namespace devcloud::text
{
bool readFile (const std::string& path, std::string& content);
std::string trim (const std::string& text);
/** The first value of the name, or empty. */
std::string valueOf (const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& name);
std::string xmlEscape (const std::string& text);
/** The data in the gzip format; empty when zlib fails. */
std::string gzip (const std::string& data);
} // namespace devcloud::text
