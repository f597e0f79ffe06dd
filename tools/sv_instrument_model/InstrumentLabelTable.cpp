#include "InstrumentLabelTable.h"

juce::Result InstrumentLabelTable::load (const juce::File& file)
{
    if (! file.existsAsFile())
        return juce::Result::fail ("label table not found: " + file.getFullPathName());
    return parse (file.loadFileAsString());
}

juce::Result InstrumentLabelTable::parse (const juce::String& text)
{
    rules.clear();
    evaluationKit.clear();
    const auto lines = juce::StringArray::fromLines (text);
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto line = lines[i].trimEnd();
        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;
        const auto key = line.upToFirstOccurrenceOf ("\t", false, false).trim();
        const auto value = line.fromFirstOccurrenceOf ("\t", false, false).trim();
        const auto where = "label table line " + juce::String (i + 1);
        if (! line.containsChar ('\t') || key.isEmpty() || value.isEmpty())
            return juce::Result::fail (where + ": expected a label, a tab and a pattern");
        if (key == "evaluation-kit")
        {
            evaluationKit = value;
            continue;
        }
        try
        {
            rules.push_back ({key, std::regex (value.toStdString(), std::regex::ECMAScript | std::regex::icase)});
        }
        catch (const std::regex_error& e)
        {
            return juce::Result::fail (where + ": bad pattern: " + e.what());
        }
    }
    return juce::Result::ok();
}

juce::String InstrumentLabelTable::matchingForm (const juce::String& name)
{
    auto form = name.toLowerCase().replaceCharacter ('_', ' ');
    for (const auto* extension : {".wav", ".flac", ".aif", ".aiff", ".ogg", ".mp3"})
        if (form.endsWith (extension))
            form = form.dropLastCharacters ((int) std::strlen (extension));
    return form.trim();
}

juce::String InstrumentLabelTable::labelFor (const juce::String& name) const
{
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

juce::StringArray InstrumentLabelTable::getLabels() const
{
    juce::StringArray labels;
    for (const auto& rule : rules)
        labels.addIfNotAlreadyThere (rule.label);
    return labels;
}

juce::Result readInstrumentTags (const juce::File& tagTable, juce::StringPairArray& nameToUuid)
{
    if (! tagTable.existsAsFile())
        return juce::Result::fail ("tag table not found: " + tagTable.getFullPathName());
    nameToUuid.clear();
    for (const auto& line : juce::StringArray::fromLines (tagTable.loadFileAsString()))
    {
        const auto fields = juce::StringArray::fromTokens (line, ",", "\"");
        if (fields.size() >= 3 && fields[1] == "Instrument")
            nameToUuid.set (fields[0], fields[2].trim());
    }
    return juce::Result::ok();
}
