/*
 * Gives range-checked access to single bits of the flag word and writes the word out as text from
 * a fixed table.
 */
#include "Databases/CloudItemFlags.h"

#include <stdexcept>

namespace
{
// Has to run before bit() shifts by the number, because shifting a 64-bit value by a negative
// count or by 64 and more is undefined behaviour.
void checkBitNumber (int bit)
{
    if (bit < 0 || bit >= 64)
        throw std::out_of_range ("bitset test argument out of range");
}

struct NamedBit
{
    int bit;
    const char* text;
};

// The order and the missing blank after "ANALYSE AI" are what readers of this text expect.
constexpr NamedBit textOrder[] = {
    {CloudItemFlags::ROFC, "ROFC "},
    {CloudItemFlags::PURL, "PURL "},
    {CloudItemFlags::CLAIMABLE, "CLAIMABLE "},
    {CloudItemFlags::PURCHASABLE, "PURCHASABLE "},
    {CloudItemFlags::OWNED, "OWNED "},
    {CloudItemFlags::SYNCED, "SYNCED "},
    {CloudItemFlags::USE_PNAME, "USE_PNAME "},
    {CloudItemFlags::USER_CONTENT, "USER_CONTENT "},
    {CloudItemFlags::DISPLAY_NAME, "DISPLAY_NAME "},
    {CloudItemFlags::DEFERRED_HASH, "DEFERRED_HASH "},
    {CloudItemFlags::ANALYSE_HASH, "ANALYSE_HASH "},
    {CloudItemFlags::ANALYSE_FEATURES, "ANALYSE_FEATURES "},
    {CloudItemFlags::ANALYSE_PITCH, "ANALYSE_PITCH "},
    {CloudItemFlags::ANALYSE_AI, "ANALYSE AI"},
    {CloudItemFlags::ANALYSE_VECTORS, "ANALYSE_VECTORS "},
    {CloudItemFlags::ANALYSE_PITCH_NOFILENAME, "ANALYSE_PITCH_NOFILENAME "},
    {CloudItemFlags::ANALYSE_BPM_WIDE, "ANALYSE_BPM_WIDE "},
    {CloudItemFlags::ANALYSE_BPM_NOREPLACE, "ANALYSE_BPM_NOREPLACE "},
    {CloudItemFlags::ANALYSE_BPM_OPTIONS, "ANALYSE_BPM_OPTIONS "},
    {CloudItemFlags::ANALYSE_BPM_FAST, "ANALYSE_BPM_FAST "},
    {CloudItemFlags::ANALYSE_BPM_MED, "ANALYSE_BPM_MED "},
    {CloudItemFlags::ANALYSE_BPM_SLOW, "ANALYSE_BPM_SLOW "},
};
} // namespace

bool CloudItemFlags::test (int bitNumber) const
{
    checkBitNumber (bitNumber);
    return (bits & bit (bitNumber)) != 0;
}

// Changes one bit and leaves the others: setting bit 8 in 0x200 gives 0x300, and clearing bit 9
// then leaves 0x100. A bad number throws before the word is touched.
CloudItemFlags& CloudItemFlags::set (int bitNumber, bool value)
{
    checkBitNumber (bitNumber);
    bits = value ? (bits | bit (bitNumber)) : (bits & ~bit (bitNumber));
    return *this;
}

juce::String CloudItemFlags::toString() const
{
    juce::String text;
    // Follows the table, not the bit numbers, so OWNED (6) comes before SYNCED (0). The word
    // 0x100000300 gives "USER_CONTENT ANALYSE_HASH ", as bit 9 has no entry; bits 42 and 43 give
    // "ANALYSE AIANALYSE_VECTORS ".
    for (const auto& named : textOrder)
        if ((bits & bit (named.bit)) != 0)
            text << named.text;
    return text;
}
