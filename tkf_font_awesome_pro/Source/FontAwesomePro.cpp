#include "FontAwesomePro.h"

#include "FontAwesomeProData.h"

namespace fontawesomepro
{
namespace
{
using TypefacePtr = juce::ReferenceCountedObjectPtr<juce::Typeface>;

struct Typefaces
{
    TypefacePtr solid, light, regular;
};

/** All three made under one thread-safe static initialisation (the framework's font list is
    not safe to build from several threads at once), and never destroyed: they are kept until
    the process exits, after the framework's own shutdown. */
const Typefaces& typefaces()
{
    using namespace FontAwesomeProData;
    static const Typefaces* const made = new Typefaces{
        juce::Typeface::createSystemTypefaceFor (Font_Awesome_5_ProSolid900_otf, Font_Awesome_5_ProSolid900_otfSize),
        juce::Typeface::createSystemTypefaceFor (Font_Awesome_5_ProLight300_otf, Font_Awesome_5_ProLight300_otfSize),
        juce::Typeface::createSystemTypefaceFor (Font_Awesome_5_ProRegular400_otf,
                                                 Font_Awesome_5_ProRegular400_otfSize),
    };
    return *made;
}
} // namespace

TypefacePtr getTypeface()
{
    return typefaces().solid;
}

TypefacePtr getLightTypeface()
{
    return typefaces().light;
}

TypefacePtr getRegularTypeface()
{
    return typefaces().regular;
}
} // namespace fontawesomepro
