#include "LaunchAtLogin/LoginItem.h"

#include "Files/SvPrivateFile.h"

namespace
{
const juce::String entryFileName{"com.harrowlight.StemvaultCore.desktop"};

/** $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when the variable is unset or not an
    absolute path (as the XDG base directory rules say). */
juce::File getAutostartFolder()
{
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    if (juce::File::isAbsolutePath (configHome))
        return juce::File (configHome).getChildFile ("autostart");
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config/autostart");
}

/** One quoted argument of an Exec line: inside the quotes '"', '`', '$' and '\' take a
    backslash; then the string escape of desktop files doubles every backslash, and '%'
    (a field code) is written "%%". Control characters cannot be written at all. */
juce::Result quoteExecArgument (const juce::String& argument, juce::String& quoted)
{
    juce::String inner;
    for (auto p = argument.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < 0x20 || c == 0x7f)
            return juce::Result::fail ("the path '" + argument.replaceCharacters ("\r\n", "  ") +
                                       "' contains a control character, which an autostart entry cannot hold");
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            inner << '\\';
        inner << juce::String::charToString (c);
    }
    quoted = "\"" + inner.replace ("\\", "\\\\").replace ("%", "%%") + "\"";
    return juce::Result::ok();
}

/** An XDG autostart entry, ~/.config/autostart/com.harrowlight.StemvaultCore.desktop, which
    desktop sessions that follow the autostart specification start at login. */
class XdgAutostartLoginItem final : public LoginItem
{
public:
    juce::Result enable (const juce::File& executable) override
    {
        juce::String exec;
        const auto quoting = quoteExecArgument (executable.getFullPathName(), exec);
        if (quoting.failed())
            return juce::Result::fail ("Could not write " + getFile().getFullPathName() + ": " +
                                       quoting.getErrorMessage());

        if (! getFile().getParentDirectory().createDirectory())
            return juce::Result::fail ("Could not create " + getFile().getParentDirectory().getFullPathName());

        const juce::String text = "[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Stemvault Core\n"
                                  "Exec=" +
                                  exec +
                                  "\n"
                                  "Terminal=false\n"
                                  "NoDisplay=true\n"
                                  "X-GNOME-Autostart-enabled=true\n";
        return Sv::replaceFilePrivately (getFile(), text);
    }

    juce::Result disable() override
    {
        if (getFile().existsAsFile() && ! getFile().deleteFile())
            return juce::Result::fail ("Could not delete " + getFile().getFullPathName());
        return juce::Result::ok();
    }

    bool isEnabled() const override { return getFile().existsAsFile(); }

    juce::File getFile() const override { return getAutostartFolder().getChildFile (entryFileName); }
};
} // namespace

std::unique_ptr<LoginItem> createPlatformLoginItem()
{
    return std::make_unique<XdgAutostartLoginItem>();
}
