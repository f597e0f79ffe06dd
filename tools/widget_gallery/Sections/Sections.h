#pragma once

#include "../GallerySection.h"

/** The makers of the gallery's sections, one per file in this folder. */
namespace gallery
{
GallerySection themeSection();
GallerySection slidersSection();
GallerySection controlsSection();
GallerySection popupsSection();
GallerySection knobsSection();
GallerySection iconsSection();

// Data views
GallerySection rulersSection();
GallerySection editorSection();

// Push buttons and adjustable boxes.
GallerySection pushButtonsSection();
GallerySection adjustableBoxesSection();

// The scrolling audio graph.
GallerySection scrollingGraphSection();
} // namespace gallery
