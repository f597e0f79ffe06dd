/*
 * Turns tagging text into compiled search rules and applies them to items. Loading cuts the text
 * into lines and the lines into fields, compiles the first field as a search, gathers the
 * remaining fields as tags and a tempo, and appends the finished rule to those already held.
 * Evaluation runs the stored expressions against one item and merges the actions of the rules that
 * match.
 */
#include "Search/BulkTaggerRules.h"

#include "Data/SvUuidText.h"
#include "Databases/Items/CloudItem.h"
#include "Logging/SvStructuredLogger.h"
#include "Tags/CommonTag.h"
#include "Tags/TagManager.h"

BulkTaggerRules::BulkTaggerRules() : log ("bulk_tagger_rules") {}

juce::StringArray BulkTaggerRules::splitIntoRuleLines (const juce::String& text)
{
    // Line feed, CR LF and a lone CR all end a line.
    const auto unified = text.replace ("\r\n", "\n").replaceCharacter ('\r', '\n');
    juce::StringArray lines;
    for (auto line : juce::StringArray::fromTokens (unified, "\n", ""))
    {
        // Everything from the first double slash on goes, inside quotes as well, so a line holding
        // only a comment turns blank and is dropped below.
        if (line.contains ("//"))
            line = line.upToFirstOccurrenceOf ("//", false, false);
        line = line.trimEnd();
        if (line.trim().isNotEmpty())
            lines.add (line);
    }
    return lines;
}

juce::StringArray BulkTaggerRules::splitFields (const juce::String& line)
{
    juce::StringArray fields;
    juce::String current;
    bool quoted = false;
    for (auto p = line.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == ',' && ! quoted)
        {
            fields.add (current);
            current.clear();
            continue;
        }
        // The quote flips the state and is also kept in the field, so "a,b",Drums gives the two
        // fields "a,b" and Drums. An unclosed quote takes the rest of the line into one field.
        if (c == '"')
            quoted = ! quoted;
        current += c;
    }
    // The last field has no comma after it, so it is added here; a trailing comma therefore gives
    // an empty last field.
    fields.add (current);
    return fields;
}

juce::Result BulkTaggerRules::fail (const juce::String& message)
{
    log.debug (message);
    return juce::Result::fail (message);
}

juce::Result BulkTaggerRules::load (const juce::String& text, svsdk::TagManager& tags, LocalSampleDatabase* database)
{
    int accepted = 0;
    for (const auto& line : splitIntoRuleLines (text))
    {
        // The whole line is tested, so "exacttag:" counts as well.
        if (database == nullptr && line.contains ("tag:"))
        {
            log.debug ("removed line containing tag: parameters: which are not supported in this context " + line);
            continue;
        }

        const auto fields = splitFields (line);
        if (fields.size() < 2)
            return fail ("Error on line " + juce::String (accepted + 1) +
                         ". All lines must have a search string and at least one tag.  Stopping bulk tag.  No "
                         "changes were made. Line contained:" +
                         line);

        auto search = std::make_unique<TSearchString> (tags, nullptr);
        search->setQueryText (fields[0]);
        if (! search->compileSearchString (nullptr, database))
            return fail ("invalid search string on " + juce::String (accepted) + ".");

        // Filled field by field and stored only after the last one has passed, so a refused line
        // leaves no partial rule behind.
        ActionOnMatch action;
        for (int i = 1; i < fields.size(); ++i)
        {
            const auto& field = fields[i];
            if (field.startsWith ("bpm:"))
            {
                const auto bpm = field.replace ("bpm:", "").getDoubleValue();
                // Text that is no number reads as 0 and fails the lower bound, which also keeps 0
                // free to mean "no tempo".
                if (bpm < minimumBpm || bpm >= maximumBpm)
                    return fail ("bpm " + field + " invalid. Stopping bulk tag. No changes were made.");
                action.setBpm (bpm);
            }
            else if (Sv::isProbablyUuid (field))
            {
                const juce::Uuid tag (field);
                // An unknown id is only logged and the rest of the line still counts, whereas an
                // unknown name below ends the load.
                if (tags.isTagUuidValid (tag))
                {
                    action.addTag (tag);
                }
                else
                {
                    const auto message = "invalid tag id specified in config " + line;
                    log.debug (message);
                    SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::warning, message);
                }
            }
            else
            {
                const auto tag = tags.getTagIdByName (field);
                if (tag == CommonTag::invalidTagId)
                    return fail ("Tag " + field + " not found. Stopping bulk tag. No changes were made.");
                action.addTag (tag);
            }
        }

        rules.emplace_back (std::move (search), action);
        ++accepted;
    }

    log.debug ("Load Complete. " + juce::String (accepted) + " lines loaded");
    return juce::Result::ok();
}

BulkTaggerRules::Evaluation BulkTaggerRules::evaluateForItem (const CloudItem& item) const
{
    Evaluation result;
    for (const auto& rule : rules)
    {
        auto* expression = rule.search->getExpression();
        if (expression == nullptr || ! expression->matches (item))
            continue;

        log.debug ("* " + rule.search->getQueryText() + " MATCHED " + item.getFileName());
        result.tags.insert (rule.tags.begin(), rule.tags.end());
        // If three matching rules carry the tempos 120, none and 128, the result is 128; a rule
        // without a tempo leaves the earlier value alone.
        if (rule.bpm != 0.0)
            result.bpm = rule.bpm;
    }
    return result;
}
