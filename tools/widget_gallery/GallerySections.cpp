#include "GallerySection.h"

#include "Sections/Sections.h"

namespace gallery
{
std::vector<GallerySection> makeGallerySections()
{
    // One line per section; each kit area adds its own maker in Sections/.
    // clang-format off
    return {
        themeSection(),
        slidersSection(),
        controlsSection(),
        popupsSection(),
        knobsSection(),
        iconsSection(),

        // Data views
        rulersSection(),
        editorSection(),

        // push buttons and adjustable boxes
        pushButtonsSection(),
        adjustableBoxesSection(),

        // scrolling audio graph
        scrollingGraphSection(),
    };
    // clang-format on
}
} // namespace gallery
