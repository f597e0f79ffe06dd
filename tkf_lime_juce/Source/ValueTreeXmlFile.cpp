#include "ValueTreeXmlFile.h"

#include <sys/stat.h>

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
    ValueTreeXmlFault fault;
    return loadValueTreeFromXml (file, tree, fault);
}

juce::Result loadValueTreeFromXml (const juce::File& file, juce::ValueTree& tree, ValueTreeXmlFault& fault)
{
    tree = {};
    const auto fail = [&fault] (ValueTreeXmlFault kind, const juce::String& message)
    {
        fault = kind;
        return juce::Result::fail (message);
    };
    if (! file.existsAsFile())
        return fail (ValueTreeXmlFault::missing, "missing settings file " + file.getFullPathName());
    if (file.getSize() > maxValueTreeXmlFileBytes)
        return fail (ValueTreeXmlFault::unusable,
                     file.getFullPathName() + " is larger than " + juce::String (maxValueTreeXmlFileBytes) + " bytes");

    juce::MemoryBlock content;
    if (! file.loadFileAsData (content))
        return fail (ValueTreeXmlFault::cannotRead, "cannot read " + file.getFullPathName());
    if (content.getSize() > (size_t) maxValueTreeXmlFileBytes)
        return fail (ValueTreeXmlFault::unusable,
                     file.getFullPathName() + " grew past the size limit while being read");

    const auto text = content.toString();
    const auto xml = juce::parseXML (text);
    if (xml == nullptr)
        return fail (text.trim().isEmpty() ? ValueTreeXmlFault::empty : ValueTreeXmlFault::unusable,
                     file.getFullPathName() + " is not valid XML");
    // The parser accepts a root start tag that the end of the file cuts off ("<state a=\"1\""),
    // which would load part of the settings and let the next save drop the rest.
    if (! text.trimEnd().endsWithChar ('>'))
        return fail (ValueTreeXmlFault::unusable, file.getFullPathName() + " is not valid XML: it is cut off");

    tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return fail (ValueTreeXmlFault::unusable, file.getFullPathName() + " has no usable root element");
    fault = ValueTreeXmlFault::none;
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
        // Settings name the account and its servers: for the owner only, before a byte lands.
        written = out.openedOk() &&
                  ::chmod (temporary.getFile().getFullPathName().toRawUTF8(), S_IRUSR | S_IWUSR) == 0 &&
                  out.writeText (tree.toXmlString(), false, false, "\r\n");
        out.flush();
        written = written && out.getStatus().wasOk();
    }
    if (written && temporary.getFile().replaceFileIn (file))
        return juce::Result::ok();
    return juce::Result::fail ("Save failed to " + file.getFullPathName());
}
} // namespace tkf
