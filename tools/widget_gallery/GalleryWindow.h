#pragma once

#include "GallerySection.h"

namespace gallery
{
/** The gallery's one window: every section in a titled cell of a grid. After the first
    paint has reached the screen it prints "ready" and then one line per section, its name,
    a tab and its screen rectangle "x y width height", and flushes them in one write. */
class GalleryWindow : public juce::DocumentWindow
{
public:
    GalleryWindow (std::vector<GallerySection>, int columns, juce::Rectangle<int> bounds);
    ~GalleryWindow() override;

    void closeButtonPressed() override;

private:
    class Content;
    std::unique_ptr<Content> content;
};
} // namespace gallery
