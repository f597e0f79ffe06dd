#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace gallery
{
/** One named section of the widget gallery: a maker for the component that shows some of
    the kit's widgets, and how many grid columns and rows it spans. The gallery owns what
    the maker returns and lays it out in the section's cell below the section's title. */
struct GallerySection
{
    juce::String name;
    std::function<std::unique_ptr<juce::Component>()> create;
    int columnSpan = 1;
    int rowSpan = 1;
};

/** Every section, in the order the gallery shows them (see GallerySections.cpp). */
std::vector<GallerySection> makeGallerySections();
} // namespace gallery
