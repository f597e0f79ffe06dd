// sv_widget_gallery: one window that shows the kit's widgets in named sections, so that they
// can be looked at (on a desktop) or captured (under scripts/with-xvfb). Not part of the core.
#include "GallerySection.h"
#include "GalleryWindow.h"

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    {
        gallery::GalleryWindow window (gallery::makeGallerySections(), 4, {0, 0, 1600, 960});
        juce::MessageManager::getInstance()->runDispatchLoop();
    }
    return 0;
}
