// sv_widget_gallery: one window that shows the kit's widgets in named sections, so that they
// can be looked at (on a desktop) or captured (under scripts/with-xvfb). Not part of the core.
#include "GallerySection.h"
#include "GalleryWindow.h"

#include "LookAndFeel/LookAndFeelTK.h"

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    // Owned here rather than left to the shutdown sweep, so that it outlives every widget.
    auto lookAndFeel = std::make_unique<tkf::LookAndFeelTK>();
    juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());
    {
        gallery::GalleryWindow window (gallery::makeGallerySections(), 4, {0, 0, 1600, 1270});
        juce::MessageManager::getInstance()->runDispatchLoop();
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return 0;
}
