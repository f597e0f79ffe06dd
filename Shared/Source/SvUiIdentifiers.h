/*
 * Gives the interface code one spelling for its style, font and sidebar names. Identifiers and
 * strings alike are matched by their exact text, so a changed space or capital makes a lookup
 * miss.
 */
#pragma once

#include <juce_core/juce_core.h>

/** Identifiers of the user-interface application; the core uses only the font names. */
namespace SvLAF
{
// The only Identifier of this group; the three after it are plain strings.
inline const juce::Identifier style { "style" };
inline const juce::String primary { "primary" };
inline const juce::String alternate { "alternate" };
inline const juce::String link { "link" };
} // namespace SvLAF

namespace Sv::Fonts
{
inline const juce::String dseg14 { "DSEG14 Classic Regular" };
inline const juce::String retroComputer { "Retro Computer" };
inline const juce::String electronicHighwaySign { "Electronic Highway Sign" };
// The text differs from the constant's name: the font is asked for as "StemvaultVietnam".
inline const juce::String beVietnamPro { "StemvaultVietnam" };

inline const juce::String regular { "Regular" };
inline const juce::String medium { "Medium" };
inline const juce::String semibold { "Semibold" };
inline const juce::String bold { "Bold" };
inline const juce::String italic { "Italic" };
inline const juce::String boldItalic { "Bold Italic" };
} // namespace Sv::Fonts

namespace SvSidebars
{
inline const juce::Identifier tags { "tags" };
inline const juce::Identifier suggestions { "suggestions" };
inline const juce::Identifier history { "history" };
inline const juce::Identifier favourites { "favourites" };
inline const juce::Identifier collections { "collections" };
inline const juce::Identifier elektron { "elektron" };
inline const juce::Identifier properties { "properties" };
// Same text as properties, so the two identifiers compare equal. Code that tests for both in turn
// always takes the first branch.
inline const juce::Identifier propertiesV2 { "properties" };
inline const juce::Identifier audioAttributes { "audioAttributes" };
inline const juce::Identifier support { "support" };
inline const juce::Identifier inspire { "inspire" };
} // namespace SvSidebars
