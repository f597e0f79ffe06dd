/*
 * Switches start at login on or off in two places, the launch-agent property list written here and
 * the platform's LoginItem. setEnabled runs both steps and merges their results, so one failing
 * does not stop the other. isEnabled looks at the property list alone.
 */
#include "LaunchAtLoginHelper.h"

#include "Files/SvPrivateFile.h"
#include "LoginItem.h"

namespace
{
juce::String escapeXml (const juce::String& text)
{
    // The ampersand goes first; replaced last, it would turn the "&lt;" made from "<" into
    // "&amp;lt;".
    return text.replace ("&", "&amp;")
        .replace ("<", "&lt;")
        .replace (">", "&gt;")
        .replace ("\"", "&quot;")
        .replace ("'", "&apos;");
}

juce::Result combine (const juce::Result& first, const juce::Result& second)
{
    // If the first is ok the second decides; the messages are joined only when both failed.
    if (first.wasOk())
        return second;
    if (second.wasOk())
        return first;
    return juce::Result::fail (first.getErrorMessage() + "; " + second.getErrorMessage());
}

juce::Result writeLaunchAgent (const juce::File& executable)
{
    const auto file = LaunchAtLoginHelper::getLaunchAgentFile();
    if (! file.getParentDirectory().createDirectory())
        return juce::Result::fail ("Could not create " + file.getParentDirectory().getFullPathName());
    return Sv::replaceFilePrivately (file, LaunchAtLoginHelper::makeLaunchAgentText (executable));
}

juce::Result deleteLaunchAgent()
{
    const auto file = LaunchAtLoginHelper::getLaunchAgentFile();
    // A file that is already gone counts as success, so switching off twice gives no error.
    if (file.existsAsFile() && ! file.deleteFile())
        return juce::Result::fail ("Could not delete " + file.getFullPathName());
    return juce::Result::ok();
}
} // namespace

juce::File LaunchAtLoginHelper::getLaunchAgentFile()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile ("Library/LaunchAgents/com.harrowlight.StemvaultCore.plist");
}

bool LaunchAtLoginHelper::isEnabled()
{
    return getLaunchAgentFile().existsAsFile();
}

juce::Result LaunchAtLoginHelper::setEnabled (bool enabled)
{
    return setEnabled (enabled, juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

juce::Result LaunchAtLoginHelper::setEnabled (bool enabled, const juce::File& executable)
{
    const auto loginItem = createPlatformLoginItem();
    // Both calls are arguments of combine, so both have run before either result is looked at. The
    // language does not fix their order, so neither may rely on the other.
    if (enabled)
        return combine (writeLaunchAgent (executable), loginItem->enable (executable));
    return combine (deleteLaunchAgent(), loginItem->disable());
}

juce::String LaunchAtLoginHelper::makeLaunchAgentText (const juce::File& executable)
{
    // The whole path is one entry of ProgramArguments, so spaces in it need no quoting.
    const juce::StringArray lines{
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">",
        "<plist version=\"1.0\">",
        "<dict>",
        "  <key>Label</key>",
        "  <string>com.harrowlight.StemvaultCore</string>",
        "  <key>ProgramArguments</key>",
        "  <array>",
        "    <string>" + escapeXml (executable.getFullPathName()) + "</string>",
        "  </array>",
        "  <key>RunAtLoad</key>",
        "  <true/>",
        "</dict>",
        "</plist>"};
    return lines.joinIntoString ("\r\n") + "\r\n";
}
