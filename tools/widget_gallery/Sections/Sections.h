#pragma once

#include "../GallerySection.h"

/** The makers of the gallery's sections, one per file in this folder. */
namespace gallery
{
GallerySection themeSection();
} // namespace gallery
