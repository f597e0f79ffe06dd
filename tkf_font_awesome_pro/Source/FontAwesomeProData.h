#pragma once

#include "FontAwesomeFreeData.h"

/** The data blocks of the three weights: all the same free Font Awesome font (see
    FontAwesomePro.h). Each starts with the bytes "OTTO". */
namespace fontawesomepro::FontAwesomeProData
{
inline const unsigned char* const Font_Awesome_5_ProSolid900_otf = FontAwesome_otf;
inline const unsigned char* const Font_Awesome_5_ProLight300_otf = FontAwesome_otf;
inline const unsigned char* const Font_Awesome_5_ProRegular400_otf = FontAwesome_otf;
inline const std::size_t Font_Awesome_5_ProSolid900_otfSize = FontAwesome_otfSize;
inline const std::size_t Font_Awesome_5_ProLight300_otfSize = FontAwesome_otfSize;
inline const std::size_t Font_Awesome_5_ProRegular400_otfSize = FontAwesome_otfSize;
} // namespace fontawesomepro::FontAwesomeProData
