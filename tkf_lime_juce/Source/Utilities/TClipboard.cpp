/*
 * Turns paths into file URLs and hands the joined text to the current back end. Both copy methods
 * meet in write(), which asks getBackEnd() at each call, so a newly installed back end serves the
 * next copy.
 */
#include "Utilities/TClipboard.h"

namespace tkf
{
namespace
{
/** The framework's clipboard, which reports no failure. */
class SystemClipboardBackEnd : public ClipboardBackEnd
{
public:
    bool replaceText (const juce::String& text) override
    {
        juce::SystemClipboard::copyTextToClipboard (text);
        return true;
    }
};

std::unique_ptr<ClipboardBackEnd>& installedBackEnd()
{
    static std::unique_ptr<ClipboardBackEnd> backEnd;
    return backEnd;
}

juce::Result write (const juce::StringArray& paths)
{
    juce::StringArray urls;
    for (auto& path : paths)
        urls.add (juce::URL (juce::File (path)).toString (false));
    if (TClipboard::getBackEnd().replaceText (urls.joinIntoString ("\n")))
        return juce::Result::ok();
    return juce::Result::fail ("Copy to clipboard operation failed");
}
} // namespace

juce::Result TClipboard::copyFileToClipboard (const juce::File& file)
{
    return write (juce::StringArray (file.getFullPathName()));
}

juce::Result TClipboard::copyFilesToClipboard (const juce::StringArray& paths)
{
    return write (paths);
}

ClipboardBackEnd& TClipboard::getBackEnd()
{
    static SystemClipboardBackEnd systemClipboard;
    auto& installed = installedBackEnd();
    return installed != nullptr ? *installed : static_cast<ClipboardBackEnd&> (systemClipboard);
}

void TClipboard::setBackEnd (std::unique_ptr<ClipboardBackEnd> backEnd)
{
    // Destroys the previous back end, so a reference taken earlier from getBackEnd() must not be
    // used afterwards.
    installedBackEnd() = std::move (backEnd);
}
} // namespace tkf
