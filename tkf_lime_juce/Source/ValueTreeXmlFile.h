#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace tkf
{
/** Reads a whole XML file into a value tree: the root element's name becomes the tree's
    type, its attributes the properties ("base64:" attributes become binary values), its
    child elements the children. An unreadable, unparsable or oversized file gives an
    invalid tree. */
juce::ValueTree loadValueTreeFromXml (const juce::File& file);

/** As above, and says why the tree is invalid: the message starts with "missing" when the
    file does not exist. */
[[nodiscard]] juce::Result loadValueTreeFromXml (const juce::File& file, juce::ValueTree& tree);

/** Why a file gave no tree. `unusable` means its bytes are there but are not a tree (not XML,
    no usable root, over the size limit); `cannotRead` that reading them failed; `empty` a file
    of no bytes or only white space. */
enum class ValueTreeXmlFault
{
    none,
    missing,
    empty,
    cannotRead,
    unusable
};

/** As above, and tells the kind of fault. */
[[nodiscard]] juce::Result loadValueTreeFromXml (const juce::File& file, juce::ValueTree& tree,
                                                 ValueTreeXmlFault& fault);

/** Writes the tree's XML text over the file with every line ended by CR LF, through a
    temporary file that is moved over the target, so readers see the old or the new file. */
[[nodiscard]] juce::Result saveValueTreeToXml (const juce::File& file, const juce::ValueTree& tree);

/** Files larger than this are not read as settings. */
constexpr juce::int64 maxValueTreeXmlFileBytes = 16 * 1024 * 1024;
} // namespace tkf
