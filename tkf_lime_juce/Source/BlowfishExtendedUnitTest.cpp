#include "BlowfishExtended.h"

namespace tkf
{
/** Enciphers and deciphers texts on both sides of the 8-byte block, and a tree. Registered
    with the framework's test list; the process never runs it. */
class BlowFishExtendedTests : public juce::UnitTest
{
public:
    BlowFishExtendedTests() : juce::UnitTest ("BlowFishExtended") {}

    void runTest() override
    {
        beginTest ("BlowFishExtendedTests");
        static const char testKey[] = "0123456789abcdefghijklmnopqrstuv"; // 32 bytes
        const BlowfishExtended cipher (testKey, 32);

        const juce::String digits ("1234567890");
        for (int length = 10; length >= 0; --length)
        {
            const auto text = digits.substring (0, length);
            juce::String decrypted;
            expect (cipher.decrypt (cipher.encrypt (text), decrypted).wasOk());
            expectEquals (decrypted, text);
        }

        juce::ValueTree decryptedTree;
        expect (cipher.decrypt (cipher.encrypt (juce::ValueTree ("tree")), decryptedTree).wasOk());
        expect (decryptedTree.hasType ("tree"));
    }
};

BlowFishExtendedTests blowfish_extended_tests;
} // namespace tkf
