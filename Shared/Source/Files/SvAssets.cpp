/*
 * Builds asset paths below the support-files folder and turns the files into drawables that the
 * caller owns.
 */
#include "SvAssets.h"

#include "SvFileLocations.h"

namespace Sv
{
juce::File getAsset (const juce::String& folder, const juce::String& name)
{
    // Existence is not checked here; the drawable functions below do that themselves.
    return getSupportFilesLocation().getChildFile ("assets").getChildFile (folder).getChildFile (name);
}

std::unique_ptr<juce::Drawable> getDrawableSvgAsset (const juce::String& folder, const juce::String& name)
{
    const auto file = getAsset (folder, name);
    if (! file.existsAsFile())
        return nullptr;
    // Well-formed XML with another root, such as "html", is refused as well.
    const auto xml = juce::parseXML (file);
    if (xml == nullptr || ! xml->hasTagName ("svg"))
        return nullptr;
    return juce::Drawable::createFromSVG (*xml);
}

std::unique_ptr<juce::Drawable> getDrawableAsset (const juce::String& folder, const juce::String& name)
{
    const auto file = getAsset (folder, name);
    return file.existsAsFile() ? juce::Drawable::createFromImageFile (file) : nullptr;
}
} // namespace Sv
