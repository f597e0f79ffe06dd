/*
 * Builds the command and environment for a timidity run that reads a chosen configuration, and
 * judges from the run's output whether the redirection took effect. A caller starts the process
 * itself from what invocation() returns, then hands the captured text to checkOutput().
 * Separately, dpkg's records serve to verify the freepats file and to describe the installed
 * versions. Both of those answers are computed once and kept in function statics for the life of
 * the process.
 */
#include "PrivateTimidity.h"

#include "ToolProcess.h"

#include <juce_cryptography/juce_cryptography.h>

#include <mutex>

namespace PrivateTimidity
{
namespace
{
// The first redirected open writes this line (see TimidityConfigurationRedirect.c).
const char* const redirectedLine = "sv-private-timidity: configuration read from ";

juce::String installedVersion (const juce::String& package)
{
    const auto version = installedPackageVersion (package);
    return version.isEmpty() ? juce::String ("(not installed)") : version;
}

/** What dpkg recorded of the package's configuration file: its MD5 as shipped. */
juce::String shippedChecksum (const juce::String& package, const juce::File& file)
{
    // A failed query and a file dpkg does not list both give an empty string, which the caller
    // treats as a mismatch.
    juce::String output;
    if (! ToolProcess::run ({"dpkg-query", "-W", "-f=${Conffiles}", package}, output, 60000))
        return {};
    for (const auto& line : juce::StringArray::fromLines (output))
    {
        // Conffiles lines are indented, so without the trim the path would not be the first field;
        // "/etc/a.cfg 0123" splits into the path and its checksum.
        const auto fields = juce::StringArray::fromTokens (line.trim(), " ", "");
        if (fields.size() >= 2 && fields[0] == file.getFullPathName())
            return fields[1];
    }
    return {};
}
} // namespace

Invocation invocation (const juce::File& configuration, const juce::File& home)
{
    return {{"timidity"},
            {"LD_PRELOAD=" SV_TIMIDITY_REDIRECT_LIBRARY, "SV_TIMIDITY_CONFIGURATION=" + configuration.getFullPathName(),
             "HOME=" + home.getFullPathName()}};
}

juce::Result checkOutput (const juce::String& output)
{
    if (output.contains (redirectedLine))
        return juce::Result::ok();
    return juce::Result::fail ("timidity did not read our configuration in place of /etc/timidity/timidity.cfg "
                               "(the library " SV_TIMIDITY_REDIRECT_LIBRARY " took no effect)");
}

const juce::File& freepatsConfiguration()
{
    static const juce::File file ("/etc/timidity/freepats.cfg");
    return file;
}

juce::Result checkFreepatsConfiguration()
{
    // Asked once a process: the answer holds while it runs.
    static std::once_flag once;
    // Written only inside call_once, which makes concurrent first callers wait, so the return
    // below reads a finished result.
    static juce::Result result = juce::Result::ok();
    std::call_once (once, []
    {
        const auto& file = freepatsConfiguration();
        if (! file.existsAsFile())
        {
            result = juce::Result::fail ("package freepats is not installed (run scripts/install-deps)");
            return;
        }
        const auto expected = shippedChecksum ("freepats", file);
        juce::MemoryBlock bytes;
        // A failed read leaves too few bytes to match, so the comparison below reports it as a
        // changed file.
        file.loadFileAsData (bytes);
        const auto actual = juce::MD5 (bytes.getData(), bytes.getSize()).toHexString();
        if (expected.isEmpty() || actual != expected)
            result = juce::Result::fail (file.getFullPathName() + " is not the one the freepats package shipped "
                                         "(changed by hand?): the renders use the patch set as shipped; restore it with "
                                         "'apt-get install --reinstall -o Dpkg::Options::=--force-confask freepats'");
    });
    return result;
}

juce::String rendererDescription()
{
    // A missing package still adds its placeholder, so installing it later changes the text in a
    // new process.
    static const juce::String text = "timidity " + installedVersion ("timidity") + ", freepats " +
                                     installedVersion ("freepats") + ", private configuration 1";
    return text;
}
} // namespace PrivateTimidity
