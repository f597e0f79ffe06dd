// Build-time tool: white_logo_renderer IN.svg OUT.png
// Renders an SVG at its own size and writes a PNG in which every pixel is white, keeping the
// drawing's coverage as alpha: the white form of a logo for dark backgrounds.
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: white_logo_renderer IN.svg OUT.png\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File in (argv[1]), out (argv[2]);
    auto drawable = juce::Drawable::createFromSVGFile (in);
    if (drawable == nullptr)
    {
        std::cerr << "cannot read the SVG " << in.getFullPathName() << "\n";
        return 1;
    }
    auto bounds = drawable->getDrawableBounds().getSmallestIntegerContainer();
    if (bounds.isEmpty())
    {
        std::cerr << "the SVG " << in.getFullPathName() << " draws nothing\n";
        return 1;
    }
    juce::Image image (juce::Image::ARGB, bounds.getRight(), bounds.getBottom(), true);
    {
        juce::Graphics g (image);
        drawable->draw (g, 1.0f);
    }
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            image.setPixelAt (x, y, juce::Colours::white.withAlpha (image.getPixelAt (x, y).getAlpha()));

    out.deleteFile();
    juce::FileOutputStream stream (out);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::cerr << "cannot write " << out.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
