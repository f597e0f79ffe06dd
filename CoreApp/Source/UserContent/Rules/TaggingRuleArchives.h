#pragma once

#include <cstddef>

/** The built-in tagging rule archives: zip files made by the build from the text files in
    Resources/TaggingRules. */
namespace BinaryData
{
extern const unsigned char key_analyser_scripts_zip[];
extern const std::size_t key_analyser_scripts_zip_size;
extern const unsigned char tagging_scripts_zip[];
extern const std::size_t tagging_scripts_zip_size;
} // namespace BinaryData
