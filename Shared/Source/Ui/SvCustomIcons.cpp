/*
 * Keeps a process-wide table of SVG drawables and finds them by number or by name. The constructor
 * walks a fixed table and fills two maps, code to drawable and lower-case name to code. The static
 * calls go through the singleton holder, which builds the registry on first use and gives null
 * once it has been deleted, so each of them tests for null first. A caller usually turns a name
 * into a code once and then draws by the code.
 */
#include "SvCustomIcons.h"

#include "Files/SvAssets.h"
#include "Logging/SvError.h"

namespace
{
struct IconRow
{
    // Serves twice: as the file name without ".svg", with its letter case kept, and in lower case
    // as the lookup key.
    const char* name;
    SvCustomIcons::Icon code;
    SvCustomIcons::IconSet set;
};

constexpr auto s0 = SvCustomIcons::icons;
constexpr auto s1 = SvCustomIcons::iconsV5;
constexpr auto s2 = SvCustomIcons::iconsV8;

// Registration order matters: a name in two sets keeps the later row's code.
constexpr IconRow iconTable[] = {
    {"arrow_big_down", -999, s0},
    {"arrow_big_up", -998, s0},
    {"arrow_small_down", -995, s0},
    {"arrow_small_up", -994, s0},
    {"arrow_left", -997, s0},
    {"arrow_right", -996, s0},
    {"cart", -991, s0},
    {"save", -910, s0},
    {"randomize", -913, s0},
    {"cart_big", -990, s0},
    {"cloud", -989, s0},
    {"cloudOutline", -988, s0},
    {"connected", -987, s0},
    {"disk", -985, s0},
    {"download", -984, s0},
    {"favourite", -982, s0},
    {"pause", -918, s0},
    {"play", -917, s0},
    {"point_bg", -916, s0},
    {"point_text", -915, s0},
    {"speaker_1", -907, s0},
    {"speaker_2", -906, s0},
    {"speaker_3", -905, s0},
    {"speaker_off", -904, s0},
    {"status_off", -903, s0},
    {"status_on", -902, s0},
    {"updates", -899, s0},
    {"upload", -898, s0},
    {"user", -897, s0},
    {"tick-black", -901, s0},
    {"ellipsis", -983, s0},
    {"own-local", -921, s0},
    {"own-local-error-v2", -920, s0},
    {"own-remote", -919, s0},
    {"folder-outline", -981, s0},
    {"volume_tool", -896, s0},
    {"pointer_tool", -914, s0},
    {"mute_tool", -922, s0},
    {"help-toolbar-icon", -977, s0},
    {"slip_tool", -908, s0},
    {"scissors_tool", -909, s0},
    {"zoom_out", -893, s0},
    {"zoom_in", -894, s0},
    {"zoom_fit", -895, s0},
    {"reset", -911, s0},
    {"bounce", -992, s0},
    {"lock", -923, s0},
    {"undo", -900, s0},
    {"redo", -912, s0},
    {"detach", -986, s0},
    {"attach", -993, s0},
    {"help-docs", -980, s0},
    {"help-forum", -979, s0},
    {"help-support", -978, s0},
    {"help-video", -976, s0},

    {"pin", -938, s1},
    {"pitch", -937, s1},
    {"arrow_down", -975, s1},
    {"arrow_left", -974, s1},
    {"arrow_right", -973, s1},
    {"arrow_sort_down", -972, s1},
    {"arrow_sort_up", -971, s1},
    {"arrow_up", -970, s1},
    {"breadcrumbs_left", -969, s1},
    {"breadcrumbs_right", -968, s1},
    {"checkmark", -967, s1},
    {"cloud", -966, s1},
    {"playlist_v3", -953, s1},
    {"connect", -965, s1},
    {"detach", -964, s1},
    {"disk", -963, s1},
    {"disk_cloud", -962, s1},
    {"drag", -961, s1},
    {"edit", -960, s1},
    {"editor", -959, s1},
    {"exclusive", -958, s1},
    {"export", -957, s1},
    {"extension", -956, s1},
    {"favs_off", -955, s1},
    {"favs_on", -954, s1},
    {"free", -952, s1},
    {"fx", -951, s1},
    {"history", -950, s1},
    {"home", -948, s1},
    {"info", -949, s1},
    {"loop", -947, s1},
    {"loupe", -946, s1},
    {"loupe_01", -945, s1},
    {"loupe_02", -944, s1},
    {"loupe_03", -943, s1},
    {"menu", -942, s1},
    {"minimize_top", -941, s1},
    {"more", -940, s1},
    {"oneshot", -939, s1},
    {"plus", -936, s1},
    {"point", -935, s1},
    {"randomize", -934, s1},
    {"reverse", -924, s1},
    {"sidebar", -933, s1},
    {"sonic", -932, s1},
    {"sonic_coloured", -931, s1},
    {"status_disk", -930, s1},
    {"suggestions", -929, s1},
    {"tick", -928, s1},
    {"user", -927, s1},
    {"view_list", -926, s1},
    {"wave", -925, s1},
    {"minimize_1px", -892, s1},
    {"maximize_1px", -891, s1},
    {"close_1px", -890, s1},
    {"elektron", -889, s1},

    {"listen_mic", -888, s2},
    {"inspire_star", -887, s2},
    {"harmony", -886, s2},
    {"rhythm", -885, s2},
    {"similarity", -884, s2},
    {"ai_logo", -883, s2},
    {"ai_logo_outline", -882, s2},
    {"ai_logo_mark", -881, s2},
    {"support", -880, s2},
    {"first_steps", -879, s2},
    {"watch", -878, s2},
    {"swap", -877, s2},
    {"effects", -876, s2},
};

// The folder below the assets that holds a set's files. A value outside the enum falls back to
// "icons", so the result is never null.
const char* folderOf (SvCustomIcons::IconSet set)
{
    switch (set)
    {
    case SvCustomIcons::iconsV5:
        return "icons_v5";
    case SvCustomIcons::iconsV8:
        return "icons_v8";
    case SvCustomIcons::icons:
    default:
        return "icons";
    }
}
} // namespace

// The last template argument makes the holder create the object once per run: after deletion get()
// returns null instead of building a second registry during shutdown.
juce::SingletonHolder<SvCustomIcons, juce::CriticalSection, true> SvCustomIcons::singletonHolder;

// Goes through the table from top to bottom, which is what lets a later row win a shared name.
// "arrow_left" first maps to -997 and then to -974, so a lookup by name gives -974, while the
// drawable of -997 stays reachable by its code.
SvCustomIcons::SvCustomIcons()
{
    for (const auto& row : iconTable)
        loadIcon (row.code, row.name, row.set);
}

SvCustomIcons::~SvCustomIcons()
{
    // Without this the holder would keep a pointer to the deleted object and hand it to the next
    // caller.
    singletonHolder.clear (this);
}

// Adds or replaces one icon in both maps. They are filled without a lock, so no other thread may
// be reading them during a call.
void SvCustomIcons::loadIcon (Icon icon, const juce::String& name, IconSet set)
{
    const auto file = Sv::getAsset (folderOf (set), name + ".svg");
    std::shared_ptr<juce::Drawable> drawable (Sv::getDrawableSvgAsset (folderOf (set), name + ".svg"));
    // Both entries are made even when the drawable is null: the name still gives its code, and
    // drawing that code does nothing.
    drawables[icon] = drawable;
    names[name.toLowerCase()] = icon;
    if (drawable == nullptr)
        SvError ("could not load icon", __FILE__, __LINE__, SvStructuredLogger::warning)
            .withAdditionalData (file.getFullPathName())
            .raise();
}

// Lower-cases the name just as loadIcon does, so "cloudOutline" and "CLOUDOUTLINE" both give -988.
// The codes in the table are all negative, which leaves 0 free to mean "none".
SvCustomIcons::Icon SvCustomIcons::getIconCodeForName (const juce::String& name)
{
    auto* registry = singletonHolder.get();
    if (registry == nullptr)
        return 0;
    const auto found = registry->names.find (name.toLowerCase());
    return found == registry->names.end() ? 0 : found->second;
}

// The registry keeps ownership: the pointer is good only until the registry is deleted or the code
// is loaded again.
const juce::Drawable* SvCustomIcons::getDrawable (Icon icon) const
{
    const auto found = drawables.find (icon);
    return found == drawables.end() ? nullptr : found->second.get();
}

void SvCustomIcons::draw (juce::Graphics& g, Icon icon, juce::Rectangle<float> area, juce::Colour colour)
{
    auto* registry = singletonHolder.get();
    if (registry == nullptr)
        return;
    const auto* drawable = registry->getDrawable (icon);
    if (drawable == nullptr)
        return;
    // Recolouring changes the drawable itself, so it is done on a copy; otherwise the first colour
    // used would stick and later calls would find no black to replace. Only fills that are exactly
    // black change, other colours in the icon stay.
    auto copy = drawable->createCopy();
    copy->replaceColour (juce::Colours::black, colour);
    copy->drawWithin (g, area, juce::RectanglePlacement::centred, 1.0f);
}
