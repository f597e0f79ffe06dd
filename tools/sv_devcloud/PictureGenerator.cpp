// sv_devcloud_pictures: makes the development cloud's collection pictures and product covers
// from the lines of fixture/pictures.txt at build time, so the sources keep no picture.
#include <juce_graphics/juce_graphics.h>

#include <iostream>

namespace
{
// Bounds the memory of one picture: 4096 x 4096 pixels at three bytes each are 48 MiB.
constexpr int maxSide = 4096;

// The allowed characters hold no slash and the first may not be a dot, so a name cannot lead out
// of the output folder.
bool isPictureName (const juce::String& name)
{
    return (name.endsWith (".jpg") || name.endsWith (".png")) && name.length() > 4 &&
           name.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-_.") && ! name.startsWith (".");
}

/** Empty when the line was made into a picture (or holds none), else what is wrong with it. */
juce::String makePicture (const juce::String& line, const juce::File& folder)
{
    // A # starts a comment anywhere in the line, so a line with only a comment becomes empty and
    // counts as success.
    const auto text = line.upToFirstOccurrenceOf ("#", false, false).trim();
    if (text.isEmpty())
        return {};

    auto fields = juce::StringArray::fromTokens (text, " \t", {});
    fields.removeEmptyStrings();
    if (fields.size() != 3)
        return "expected: name colour WIDTHxHEIGHT";
    const auto& name = fields[0];
    const auto& colour = fields[1];
    const auto width = fields[2].upToFirstOccurrenceOf ("x", false, false);
    const auto height = fields[2].fromFirstOccurrenceOf ("x", false, false);
    if (! isPictureName (name))
        return "a name is lower-case letters, digits, '-', '_' and ends in .jpg or .png";
    if (colour.length() != 6 || ! colour.containsOnly ("0123456789abcdefABCDEF"))
        return "a colour is six hex digits";
    // Without an x the height is empty, and 640x480x2 gives the height 480x2; both are refused
    // here. The digit test also keeps out signs, which getIntValue would accept.
    if (! width.containsOnly ("0123456789") || ! height.containsOnly ("0123456789") || width.isEmpty() ||
        height.isEmpty() || width.getIntValue() < 1 || height.getIntValue() < 1 || width.getIntValue() > maxSide ||
        height.getIntValue() > maxSide)
        return "a size is WIDTHxHEIGHT, each 1 to " + juce::String (maxSide);

    // The pixels start uninitialised (false), which is fine only because the clear below fills the
    // whole picture.
    juce::Image image (juce::Image::RGB, width.getIntValue(), height.getIntValue(), false);
    // The six digits carry no alpha, so full opacity is added: 008080 becomes ff008080.
    image.clear (image.getBounds(),
                 juce::Colour ((juce::uint32) (0xff000000u | (juce::uint32) colour.getHexValue32())));

    const auto target = folder.getChildFile (name);
    const auto temporary = target.getSiblingFile (name + ".part");
    {
        juce::FileOutputStream out (temporary);
        // An existing file is opened at its end, so a leftover part is rewound and cut to nothing
        // before writing.
        if (! out.openedOk() || ! out.setPosition (0) || ! out.truncate().wasOk())
            return "cannot write " + temporary.getFullPathName();
        juce::JPEGImageFormat jpeg;
        jpeg.setQuality (0.9f);
        juce::PNGImageFormat png;
        // isPictureName let only .png and .jpg through, so whatever is not .png is a JPEG.
        juce::ImageFileFormat& format = name.endsWith (".png") ? static_cast<juce::ImageFileFormat&> (png) : jpeg;
        if (! format.writeImageToStream (image, out))
            return "cannot encode " + name;
    }
    // The stream was closed by the scope above, so the finished file is what gets moved into
    // place.
    return temporary.moveFileTo (target) ? juce::String() : "cannot write " + target.getFullPathName();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: sv_devcloud_pictures PICTURES.TXT OUTPUT_FOLDER\n";
        return 2;
    }
    const juce::File list (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    // The folder is created only if the list exists, so a mistyped list path leaves no empty
    // folder behind.
    if (! list.existsAsFile() || folder.createDirectory().failed())
    {
        std::cerr << "sv_devcloud_pictures: cannot read " << argv[1] << " or create " << argv[2] << "\n";
        return 1;
    }

    juce::StringArray lines;
    lines.addLines (list.loadFileAsString());
    // Blank lines stay in the array, so i + 1 is the line number in the file and the message
    // points at the faulty line.
    for (int i = 0; i < lines.size(); ++i)
        if (const auto problem = makePicture (lines[i], folder); problem.isNotEmpty())
        {
            std::cerr << list.getFullPathName() << ":" << (i + 1) << ": " << problem << "\n";
            return 1;
        }
    return 0;
}
