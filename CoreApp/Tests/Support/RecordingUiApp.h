#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace svtest
{
/** A stand-in for the user-interface application: a shell script that appends each of its
    arguments, NUL-terminated, then a newline to a file, so a test sees every launch and every
    argument byte for byte. Point SV_UI_APP at getProgram(). */
class RecordingUiApp
{
public:
    explicit RecordingUiApp (const juce::File& folder)
        : program (folder.getChildFile ("stemvault")), calls (folder.getChildFile ("launches"))
    {
        folder.createDirectory();
        const auto log = "'" + calls.getFullPathName() + "'";
        program.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done >> " + log +
                                     "\nprintf '\\n' >> " + log + "\n",
                                 false, false, "\n");
        program.setExecutePermission (true);
    }

    const juce::File& getProgram() const noexcept { return program; }

    /** Each launch so far, as its arguments. */
    std::vector<juce::StringArray> getLaunches() const
    {
        juce::MemoryBlock bytes;
        calls.loadFileAsData (bytes);
        std::vector<juce::StringArray> launches;
        juce::StringArray arguments;
        std::string current;
        for (size_t i = 0; i < bytes.getSize(); ++i)
        {
            const auto c = static_cast<char> (bytes[i]);
            if (c == '\0')
            {
                arguments.add (juce::String::fromUTF8 (current.data(), (int) current.size()));
                current.clear();
            }
            else if (c == '\n' && current.empty())
            {
                launches.push_back (arguments);
                arguments.clear();
            }
            else
            {
                current += c;
            }
        }
        return launches;
    }

    /** Each launch as its arguments joined by "|", "(none)" for a launch without any. */
    juce::StringArray describeLaunches() const
    {
        juce::StringArray described;
        for (const auto& arguments : getLaunches())
            described.add (arguments.isEmpty() ? juce::String ("(none)") : arguments.joinIntoString ("|"));
        return described;
    }

private:
    const juce::File program, calls;
};
} // namespace svtest
