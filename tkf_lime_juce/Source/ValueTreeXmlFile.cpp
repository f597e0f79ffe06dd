#include "ValueTreeXmlFile.h"

namespace tkf
{
juce::ValueTree loadValueTreeFromXml (const juce::File& file)
{
    juce::ValueTree tree;
    [[maybe_unused]] const auto result = loadValueTreeFromXml (file, tree);
    return tree;
}

juce::Result loadValueTreeFromXml (const juce::File& file, juce::ValueTree& tree)
{
    tree = {};
    if (! file.existsAsFile())
        return juce::Result::fail ("missing settings file " + file.getFullPathName());
    if (file.getSize() > maxValueTreeXmlFileBytes)
        return juce::Result::fail (file.getFullPathName() + " is larger than " +
                                   juce::String (maxValueTreeXmlFileBytes) + " bytes");

    juce::MemoryBlock content;
    if (! file.loadFileAsData (content))
        return juce::Result::fail ("cannot read " + file.getFullPathName());
    if (content.getSize() > (size_t) maxValueTreeXmlFileBytes)
        return juce::Result::fail (file.getFullPathName() + " grew past the size limit while being read");

    const auto xml = juce::parseXML (content.toString());
    if (xml == nullptr)
        return juce::Result::fail (file.getFullPathName() + " is not valid XML");

    tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return juce::Result::fail (file.getFullPathName() + " has no usable root element");
    return juce::Result::ok();
}

juce::Result saveValueTreeToXml (const juce::File& file, const juce::ValueTree& tree)
{
    // File::replaceWithText ignores write errors and would move a truncated file over
    // the settings on a full disk, so every step is checked here.
    const juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    bool written = false;
    {
        juce::FileOutputStream out (temporary.getFile());
        written = out.openedOk() && out.writeText (tree.toXmlString(), false, false, "\r\n");
        out.flush();
        written = written && out.getStatus().wasOk();
    }
    if (written && temporary.getFile().replaceFileIn (file))
        return juce::Result::ok();
    return juce::Result::fail ("Save failed to " + file.getFullPathName());
}
} // namespace tkf
