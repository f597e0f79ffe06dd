/*
 * Reads a tab-separated table line by line into maps and lists, and answers look-ups from them.
 * The first field of a line selects its form; when it is no keyword, it is itself a label and the
 * second field its pattern. Each label joins one shared order list where it first appears,
 * whichever form names it. Reading stops at the first bad line and leaves the entries read so far,
 * so the result has to be checked before the look-ups are used. A separate function picks the
 * instrument rows out of a comma-separated tag table.
 */
#include "InstrumentLabelTable.h"

// A missing file leaves the present contents alone, since the clearing happens in parse().
juce::Result InstrumentLabelTable::load (const juce::File& file)
{
    if (! file.existsAsFile())
        return juce::Result::fail ("label table not found: " + file.getFullPathName());
    return parse (file.loadFileAsString());
}

namespace
{
/** "N" or "N-M" within 0..127: the first and last number, or false. */
bool parseRange (const juce::String& text, int& first, int& last)
{
    // Without a "-" the whole text is both ends: "36" gives 36 and 36. "-5" fails on its empty
    // first part, "1-2-3" because "2-3" is not all digits. For "72-48" the result is false, yet
    // both numbers have been written.
    const auto from = text.upToFirstOccurrenceOf ("-", false, false).trim();
    const auto to = text.containsChar ('-') ? text.fromFirstOccurrenceOf ("-", false, false).trim() : from;
    if (from.isEmpty() || to.isEmpty() || ! from.containsOnly ("0123456789") || ! to.containsOnly ("0123456789"))
        return false;
    first = from.getIntValue();
    last = to.getIntValue();
    return first <= last && last <= 127;
}
} // namespace

// Replaces what an earlier call read. Within one text, a later line for the same kit, source,
// program or drum note overrides the earlier one, while patterns, toolkit instruments and
// evaluation groups add up.
juce::Result InstrumentLabelTable::parse (const juce::String& text)
{
    *this = {};
    const auto lines = juce::StringArray::fromLines (text);
    for (int i = 0; i < lines.size(); ++i)
    {
        // Trailing tabs go too, so a line whose last column is empty has a field too few and is
        // refused.
        const auto line = lines[i].trimEnd();
        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;
        // No quote characters are given, so a quote in a pattern is an ordinary character.
        auto fields = juce::StringArray::fromTokens (line, "\t", "");
        fields.trim();
        // Counts from 1 and includes blank and comment lines, as an editor does.
        const auto where = "label table line " + juce::String (i + 1);
        const auto& key = fields[0];
        // Demands the exact number of fields and none of them empty; the message names the line
        // and the form it should have.
        auto expect = [&] (int count, const juce::String& form)
        {
            return fields.size() == count && ! fields.contains ({}) ? juce::Result::ok()
                                                                     : juce::Result::fail (where + ": expected " + form);
        };
        if (key == "evaluation" || key == "drums")
        {
            if (auto r = expect (2, key == "drums" ? "labels" : "a group"); r.failed())
                return r;
            if (key == "evaluation")
                evaluationGroups.add (fields[1]);
            else
            {
                // A second "drums" line replaces this list, while "evaluation" lines add one group
                // each.
                drumLabels = juce::StringArray::fromTokens (fields[1], ",", "");
                drumLabels.trim();
                for (const auto& label : drumLabels)
                    labelOrder.addIfNotAlreadyThere (label);
            }
        }
        else if (key == "kit" || key == "group")
        {
            if (auto r = expect (3, key == "kit" ? "a kit and a label" : "a source and a group"); r.failed())
                return r;
            (key == "kit" ? kitLabels : groups)[fields[1]] = fields[2];
            // The third field of a "group" line is a group, not a label, and stays out of the
            // order.
            if (key == "kit")
                labelOrder.addIfNotAlreadyThere (fields[2]);
        }
        else if (key == "stk")
        {
            if (auto r = expect (4, "a class, a label and a note range"); r.failed())
                return r;
            StkInstrument instrument;
            // "Shakers:3" is the class Shakers with preset 3, "Flute" has preset -1, and "Flute:"
            // is refused, as a colon calls for a number.
            instrument.className = fields[1].upToFirstOccurrenceOf (":", false, false);
            const auto preset = fields[1].fromFirstOccurrenceOf (":", false, false);
            if (fields[1].containsChar (':') && (preset.isEmpty() || ! preset.containsOnly ("0123456789")))
                return juce::Result::fail (where + ": a preset is a number after the class and a colon");
            instrument.preset = preset.isEmpty() ? -1 : preset.getIntValue();
            instrument.label = fields[2];
            if (! parseRange (fields[3], instrument.lowestNote, instrument.highestNote))
                return juce::Result::fail (where + ": numbers are N or N-M, from 0 to 127");
            stkInstruments.push_back (instrument);
            labelOrder.addIfNotAlreadyThere (fields[2]);
        }
        else if (key == "program" || key == "drum-note")
        {
            const bool program = key == "program";
            int first = 0, last = 0, low = 0, high = 0;
            if (auto r = expect (program ? 4 : 3, program ? "numbers, a label and a note range" : "numbers and a label");
                r.failed())
                return r;
            if (! parseRange (fields[1], first, last) || (program && ! parseRange (fields[3], low, high)))
                return juce::Result::fail (where + ": numbers are N or N-M, from 0 to 127");
            // Each number gets an entry of its own: "0-7" fills eight programs with the same label
            // and note range.
            for (int n = first; n <= last; ++n)
            {
                if (program)
                    programs[n] = {fields[2], low, high};
                else
                    drumNotes[n] = fields[2];
            }
            labelOrder.addIfNotAlreadyThere (fields[2]);
        }
        else
        {
            // Everything else is a pattern line, so the keywords above cannot be labels of such
            // lines.
            if (fields.size() != 2 || fields[1].isEmpty())
                return juce::Result::fail (where + ": expected a label, a tab and a pattern");
            try
            {
                // The constructor throws on a bad pattern; the catch turns that into a failed
                // result like the others. Names are searched in lower case, so icase lets a
                // pattern with capitals match as well.
                rules.push_back ({key, std::regex (fields[1].toStdString(), std::regex::ECMAScript | std::regex::icase)});
            }
            catch (const std::regex_error& e)
            {
                return juce::Result::fail (where + ": bad pattern: " + e.what());
            }
            labelOrder.addIfNotAlreadyThere (key);
        }
    }
    return juce::Result::ok();
}

juce::String InstrumentLabelTable::matchingForm (const juce::String& name)
{
    // Lower case comes first, so that ".WAV" is recognised: "Snare_01.WAV" becomes "snare 01". The
    // loop goes on after a hit, so "a.mp3.wav" loses both endings, but "a.wav.mp3" just the last.
    auto form = name.toLowerCase().replaceCharacter ('_', ' ');
    for (const auto* extension : {".wav", ".flac", ".aif", ".aiff", ".ogg", ".mp3"})
        if (form.endsWith (extension))
            form = form.dropLastCharacters ((int) std::strlen (extension));
    return form.trim();
}

juce::String InstrumentLabelTable::labelFor (const juce::String& name) const
{
    // Goes through the whole table, since a later rule can contradict an earlier one. Rules of the
    // label already found are skipped, so two Kick patterns may both fit. For "kick snare", with a
    // Kick and a Snare rule that each match, the result is empty.
    const auto form = matchingForm (name).toStdString();
    juce::String found;
    for (const auto& rule : rules)
        if (rule.label != found && std::regex_search (form, rule.pattern))
        {
            if (found.isNotEmpty())
                return {};
            found = rule.label;
        }
    return found;
}

juce::String InstrumentLabelTable::labelForKit (const juce::String& kit) const
{
    // Looks for the exact spelling, without the matching form that the patterns use.
    const auto found = kitLabels.find (kit);
    return found != kitLabels.end() ? found->second : juce::String();
}

juce::StringArray InstrumentLabelTable::getLabels() const
{
    return labelOrder;
}

juce::String InstrumentLabelTable::groupFor (const juce::String& source) const
{
    const auto found = groups.find (source);
    return found != groups.end() ? found->second : source;
}

juce::Result readInstrumentTags (const juce::File& tagTable, juce::StringPairArray& nameToUuid)
{
    // Checked before the clearing, so a missing file leaves the caller's pairs as they were.
    if (! tagTable.existsAsFile())
        return juce::Result::fail ("tag table not found: " + tagTable.getFullPathName());
    nameToUuid.clear();
    for (const auto& line : juce::StringArray::fromLines (tagTable.loadFileAsString()))
    {
        // A comma between double quotes does not split a field.
        const auto fields = juce::StringArray::fromTokens (line, ",", "\"");
        // Short rows, such as a blank last line, are passed over.
        if (fields.size() >= 3 && fields[1] == "Instrument")
            nameToUuid.set (fields[0], fields[2].trim());
    }
    return juce::Result::ok();
}
