/*
 * Pins the generated test loops to known SHA-256 values, so a change to the synthesis that alters
 * a single byte shows up here. Each case names a file, a function that writes it and the expected
 * hash; the loop writes the file, hashes it, and writes it again over a longer one.
 */
#include "SelfCheck/Suites/SyntheticLoops.h"

#include "SvTestHelpers.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

namespace
{
TEST (SyntheticLoopsTest, everyLoopHasTheSameBytesOnEveryRun)
{
    svtest::TemporaryFolder temp;
    struct Case
    {
        const char* file;
        // A common signature lets writers with extra arguments be wrapped in lambdas, while
        // writeHeldChordLoop fits as it is.
        std::function<bool (const juce::File&)> write;
        const char* sha256;
    };
    // Changing a frequency or level here changes the bytes, so its hash has to change with it.
    const Case cases[] = {
        {"triad_c_120bpm.wav", [] (const juce::File& f) { return SyntheticLoops::writeTriadLoop (f, 261.63); },
         "ec3cec5911c440adc689325e0ff659a3a1e39a8569c8970130a8473428011e4b"},
        {"triad_eb_120bpm.wav", [] (const juce::File& f) { return SyntheticLoops::writeTriadLoop (f, 311.1322574981619); },
         "8f0f6d3b7a242f489a9fe9d910e1f67c99d94f6d14e4516535e165b4bcb83134"},
        {"synthetic_120bpm.wav", SyntheticLoops::writeHeldChordLoop,
         "537427441ee1281e86da517423ca9627030405f5838eb06e7ff41edbed40dc41"},
        {"bass_and_drums.wav", [] (const juce::File& f) { return SyntheticLoops::writeStereoDrumLoop (f, {55.0}, 0.5); },
         "1a2fb3cd34118283fd6fac370907d6ade8f0e03766ecd2c4e03c3ffe96f42091"},
        {"chord_and_drums.wav",
         [] (const juce::File& f) { return SyntheticLoops::writeStereoDrumLoop (f, {261.63, 329.63, 392.0}, 0.15); },
         "030bd2e6910936484fe67d2572e5b01c0d0566b2224290ca77fff4b7ba84cd85"},
        {"drums_only.wav", [] (const juce::File& f) { return SyntheticLoops::writeStereoDrumLoop (f, {}, 0.0); },
         "0e08d82defde82eec273d4a99210169ea1b691d2cab8ef9a1808070f22c4a37b"},
    };
    for (const auto& c : cases)
    {
        const auto file = temp.getFolder().getChildFile (c.file);
        ASSERT_TRUE (c.write (file)) << c.file;
        // Taken before the file is lengthened, as the reference for the second write. The appended
        // text is 31 bytes, so a writer that left the old tail in place would end at bytes + 31.
        const auto bytes = file.getSize();
        EXPECT_EQ (juce::SHA256 (file).toHexString(), c.sha256) << c.file;
        // Writing over an older, longer file leaves exactly the new bytes.
        ASSERT_TRUE (file.appendText ("trailing bytes of an older file"));
        ASSERT_TRUE (c.write (file)) << c.file;
        EXPECT_EQ (file.getSize(), bytes) << c.file;
    }
}
} // namespace
