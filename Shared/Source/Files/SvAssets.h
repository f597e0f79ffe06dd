#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** Support assets: "assets/<folder>/<name>" in the support-files folder (classifier
    models, root certificates, colour schemes, icons). Any thread; drawables are made on
    the calling thread. */
namespace Sv
{
juce::File getAsset (const juce::String& folder, const juce::String& name);

/** The asset parsed as SVG; null when it is missing or not valid SVG. */
std::unique_ptr<juce::Drawable> getDrawableSvgAsset (const juce::String& folder, const juce::String& name);

/** The framework's drawable of the asset's image file; null on failure. */
std::unique_ptr<juce::Drawable> getDrawableAsset (const juce::String& folder, const juce::String& name);
} // namespace Sv
