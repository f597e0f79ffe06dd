/*
 * Reads the two configuration texts into one Settings value. Each text is split into a map of keys
 * and values, and a Reader over each map checks type and range while remembering whether anything
 * failed. The format version is settled first, then the feature, which decides the keys that are
 * read next. Both texts have to agree on the feature, and the caller's settings are written only
 * when every check has passed.
 */
#include "SignatureSettings.h"

#include "xpx_zaziz_jhlm_api.h"

#include <cmath>
#include <map>
#include <string>

namespace SvSignature
{

namespace
{
using Values = std::map<std::string, std::string>;

// Dropping the carriage return lets files with Windows line ends read like the others.
std::string trim (const std::string& text)
{
    const auto first = text.find_first_not_of (" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr (first, text.find_last_not_of (" \t\r") - first + 1);
}

// False for a line that is neither blank, a comment nor "key = value", or a key given twice.
bool parseLines (const char* bytes, size_t length, Values& values)
{
    const std::string text (bytes, length);
    size_t start = 0;
    // At start == size one empty last line is read and skipped; end + 1 then passes the size and
    // ends the loop.
    while (start <= text.size())
    {
        auto end = text.find ('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const auto line = trim (text.substr (start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first sign splits the line, so "a = b = c" gives key a with the value "b = c".
        const auto equals = line.find ('=');
        if (equals == std::string::npos)
            return false;
        const auto key = trim (line.substr (0, equals));
        if (key.empty() || ! values.emplace (key, trim (line.substr (equals + 1))).second)
            return false;
    }
    return true;
}

// Failures are collected: a getter that fails clears ok and returns 0, so a run of reads needs one
// check at its end. The map is held by reference and must outlive the reader.
struct Reader
{
    const Values& values;
    bool ok = true;

    double number (const char* key, double low, double high)
    {
        const auto found = values.find (key);
        if (found == values.end() || found->second.empty())
            return fail();
        size_t used = 0;
        double value = 0.0;
        try
        {
            value = std::stod (found->second, &used);
        }
        catch (...)
        {
            return fail();
        }
        // The whole value has to be consumed: "12abc" stops after 2 of 5 characters and fails.
        if (used != found->second.size() || ! std::isfinite (value) || value < low || value > high)
            return fail();
        return value;
    }

    int integer (const char* key, int low, int high)
    {
        const double value = number (key, low, high);
        if (value != std::floor (value))
            return (int) fail();
        return (int) value;
    }

    // Returns ok and not just this comparison, so an earlier failure also makes it false.
    bool text (const char* key, const char* expected)
    {
        const auto found = values.find (key);
        if (found == values.end() || found->second != expected)
            ok = false;
        return ok;
    }

    double fail()
    {
        ok = false;
        return 0.0;
    }
};

// 1024 & 1023 is 0, while 1000 & 999 is not.
bool isPowerOfTwo (int value) noexcept
{
    return value > 0 && (value & (value - 1)) == 0;
}
} // namespace

int32_t parseSettings (const char* bufferConfig, size_t bufferLength, const char* signatureConfig,
                       size_t signatureLength, Settings& settings)
{
    Values bufferValues, signatureValues;
    if (! parseLines (bufferConfig, bufferLength, bufferValues) ||
        ! parseLines (signatureConfig, signatureLength, signatureValues))
        return XPX_ZAZIZ_JHLM_API_CONFIG_KEY_MISSING;

    Reader buffer{bufferValues}, signature{signatureValues};
    // The version first: a file of another format is named as such, whatever keys it has.
    const int bufferVersion = buffer.integer ("format_version", 0, 1000000);
    const int signatureVersion = signature.integer ("format_version", 0, 1000000);
    if (! buffer.ok || ! signature.ok)
        return XPX_ZAZIZ_JHLM_API_CONFIG_KEY_MISSING;
    if (bufferVersion != 1 || signatureVersion != 1)
        return XPX_ZAZIZ_JHLM_API_CONFIG_VERSION;

    Settings s;
    if (buffer.text ("feature", "harmony") && signature.text ("feature", "harmony"))
        s.feature = Feature::harmony;
    else
    {
        // A failed match with harmony has cleared ok. Resetting it loses nothing, since both
        // readers were still good after the version check.
        buffer.ok = signature.ok = true;
        if (! buffer.text ("feature", "rhythm") || ! signature.text ("feature", "rhythm"))
            return XPX_ZAZIZ_JHLM_API_CONFIG_KEY_MISSING;
        s.feature = Feature::rhythm;
    }

    s.maxSeconds = buffer.number ("max_seconds", 1.0, 86400.0);
    // Equal limits demand that exact value; the harmony code reads four bar slots by index.
    s.bars = buffer.integer ("bars", 4, 4);

    if (s.feature == Feature::harmony)
    {
        signature.integer ("pitch_classes", 12, 12);
        signature.integer ("values_per_class", 16, 16);
        s.bassLowHz = signature.number ("bass_low_hz", 10.0, 1000.0);
        // The upper edge must lie at least an octave above the lower one, so 50 Hz needs 100 Hz or
        // more and every pitch class fits in between.
        s.bassHighHz = signature.number ("bass_high_hz", s.bassLowHz * 2.0, 2000.0);
        const double tuningMin = signature.number ("tuning_min_hz", 300.0, 600.0);
        const double tuningMax = signature.number ("tuning_max_hz", tuningMin, 600.0);
        // The reference is checked against the range that the same text declares.
        s.tuningHz = signature.number ("tuning_hz", tuningMin, tuningMax);
    }
    else
    {
        s.frameSize = buffer.integer ("frame_size", 256, 16384);
        s.hopSize = buffer.integer ("hop_size", 1, s.frameSize);
        s.bands = signature.integer ("bands", 11, 11);
        s.positions = signature.integer ("positions", 64, 64);
        s.topHz = signature.number ("top_hz", 1000.0, 48000.0);
        if (! isPowerOfTwo (s.frameSize))
            buffer.fail();
    }

    if (! buffer.ok || ! signature.ok)
        return XPX_ZAZIZ_JHLM_API_CONFIG_KEY_MISSING;
    settings = s;
    return XPX_ZAZIZ_JHLM_API_OK;
}

} // namespace SvSignature
