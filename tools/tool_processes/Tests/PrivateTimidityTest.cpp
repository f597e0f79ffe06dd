#include "PrivateTimidity.h"

#include "ToolProcess.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include "SvTestHelpers.h"

namespace
{
juce::MemoryBlock pianoNote()
{
    juce::MidiMessageSequence sequence;
    sequence.addEvent (juce::MidiMessage::programChange (1, 0), 0.0);
    sequence.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0.0);
    sequence.addEvent (juce::MidiMessage::noteOff (1, 60), 480.0);
    juce::MidiFile file;
    file.setTicksPerQuarterNote (480);
    file.addTrack (sequence);
    juce::MemoryOutputStream stream;
    file.writeTo (stream, 0);
    return stream.getMemoryBlock();
}

/** The shell words of a command, for sh -c. */
juce::String quoted (const juce::StringArray& words)
{
    juce::StringArray parts;
    for (const auto& word : words)
        parts.add ("'" + word.replace ("'", "'\\''") + "'");
    return parts.joinIntoString (" ");
}
} // namespace

// A system configuration that makes another sound bank timidity's default (as installing a
// General MIDI SoundFont package does) and changes its options: the private render is the same
// byte for byte as on a machine without it, while timidity run as it comes plays the other
// bank. The hostile configuration is bind-mounted over /etc/timidity in a private mount
// namespace, so the machine itself is not changed.
TEST (PrivateTimidityTest, aSystemConfigurationNamingAnotherBankChangesNoRender)
{
    if (! PrivateTimidity::checkFreepatsConfiguration().wasOk() || ! juce::File ("/usr/share/sounds/sf2/sf_GMbank.sf2").existsAsFile())
        GTEST_SKIP() << "needs timidity, freepats and csound-soundfont (scripts/install-deps)";
    juce::String probe;
    if (! ToolProcess::run ({"unshare", "-m", "sh", "-c", "mount -t tmpfs none /mnt"}, probe, 10000))
        GTEST_SKIP() << "skipped: a private mount namespace cannot be made here (unshare -m needs root): " << probe;

    svtest::TemporaryFolder folder;
    const auto midi = folder.getChildFile ("note.mid");
    const auto notes = pianoNote();
    ASSERT_TRUE (midi.replaceWithData (notes.getData(), notes.getSize()));
    const auto configuration = folder.getChildFile ("private.cfg");
    ASSERT_TRUE (configuration.replaceWithText ("source /etc/timidity/freepats.cfg\n"));
    const auto hostile = folder.getChildFile ("etc-timidity");
    ASSERT_TRUE (hostile.createDirectory());
    for (const auto& file : juce::File ("/etc/timidity").findChildFiles (juce::File::findFiles, false))
        ASSERT_TRUE (file.copyFileTo (hostile.getChildFile (file.getFileName())));
    ASSERT_TRUE (hostile.getChildFile ("timidity.cfg").replaceWithText ("source /etc/timidity/other-bank.cfg\n"));
    ASSERT_TRUE (hostile.getChildFile ("other-bank.cfg")
                     .replaceWithText ("opt -A300\nsoundfont /usr/share/sounds/sf2/sf_GMbank.sf2\n"));

    // Renders the note with the private configuration (or with timidity as it comes), on this
    // machine or under the hostile system configuration.
    auto render = [&] (const juce::String& name, bool privately, bool underHostile, juce::String& output)
    {
        const auto wav = folder.getChildFile (name);
        const auto home = folder.getChildFile ("home-" + name);
        home.createDirectory();
        auto timidity = PrivateTimidity::invocation (configuration, home);
        juce::StringArray command{"env"};
        if (privately)
            command.addArray (timidity.environment);
        command.addArray (timidity.command);
        if (! privately)
            command.addArray ({"-c", configuration.getFullPathName()});
        command.addArray ({"-Ow", "--output-mono", "-s", "44100", "-o", wav.getFullPathName(), midi.getFullPathName()});
        const auto shell = (underHostile ? "mount --bind " + quoted ({hostile.getFullPathName()}) + " /etc/timidity && exec "
                                         : juce::String ("exec ")) + quoted (command);
        EXPECT_TRUE (ToolProcess::run ({"unshare", "-m", "sh", "-c", shell}, output, 60000)) << output;
        juce::MemoryBlock bytes;
        wav.loadFileAsData (bytes);
        return bytes;
    };
    juce::String clean, hostileOutput, plain, plainHostile;
    const auto onACleanMachine = render ("clean.wav", true, false, clean);
    const auto underTheOtherBank = render ("hostile.wav", true, true, hostileOutput);
    ASSERT_GT (onACleanMachine.getSize(), 44000u);
    EXPECT_TRUE (onACleanMachine == underTheOtherBank) << hostileOutput;
    EXPECT_TRUE (PrivateTimidity::checkOutput (clean).wasOk());
    EXPECT_TRUE (PrivateTimidity::checkOutput (hostileOutput).wasOk()) << hostileOutput;

    // The hostile setup bites: timidity as it comes renders another sound under it, and its
    // output is refused.
    EXPECT_FALSE (render ("plain-hostile.wav", false, true, plainHostile) == render ("plain.wav", false, false, plain));
    EXPECT_FALSE (PrivateTimidity::checkOutput (plain).wasOk());
}
