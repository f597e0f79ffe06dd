/*
 * Formats through a stream pinned to the classic locale, which keeps the decimal separator a point
 * and adds no digit grouping.
 */
#include "Text/NumberText.h"

#include <locale>
#include <sstream>

namespace svsdk
{
juce::String toGeneralNumberText (double value)
{
    std::ostringstream stream;
    stream.imbue (std::locale::classic());
    stream << value;
    return stream.str();
}
} // namespace svsdk
