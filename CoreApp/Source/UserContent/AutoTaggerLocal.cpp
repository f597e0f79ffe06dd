/*
 * Keeps a list of compiled search expressions, each paired with a tag, and sets the tag on an item
 * whose expression matches. The constructor fills the list through the two addRule overloads,
 * which turn away unusable tags and pass the others to appendRule. After that, tag only evaluates
 * what was compiled.
 */
#include "UserContent/AutoTaggerLocal.h"

#include "Databases/Items/CloudItem.h"
#include "Logging/SvStructuredLogger.h"
#include "Search/TSearchString.h"
#include "Tags/CommonTag.h"
#include "Tags/TagManager.h"

namespace
{
const juce::Uuid nativeInstrumentPresets{"9e786b7d-9c28-4b70-a798-fcdf09381432"};
const juce::Uuid vstPresets{"3f46a776-e04c-43e7-b57e-f06dba028f39"};
const juce::Uuid serumPresets{"de08e5a8-d1cd-4034-b03c-089e949a85fe"};
} // namespace

AutoTaggerLocal::AutoTaggerLocal (svsdk::TagManager& tagManager, tkf::AppOptions&, LocalSampleDatabase& itemDatabase)
    : tags (tagManager), database (itemDatabase)
{
    // The rules given by name look their tag up right here, so the tag tree has to be filled
    // before this constructor runs; otherwise they are dropped.
    addRule ("extension:wav", "WAV");
    addRule ("extension:aif", "APPLE LOOPS");
    addRule ("extension:aiff", "APPLE LOOPS");
    addRule ("extension:rx2", "REX2");
    addRule ("extension:mid", "MIDI");
    addRule ("extension:midi", "MIDI");
    addRule ("extension:svpk", "Stemvault Verse");
    addRule ("extension:svdk", "Stemvault Kitbox");
    addRule ("extension:nmsv", nativeInstrumentPresets);
    addRule ("extension:ksd", nativeInstrumentPresets);
    addRule ("extension:nksf", nativeInstrumentPresets);
    addRule ("extension:fxp", vstPresets);
    addRule ("extension:sh", vstPresets);
    addRule ("extension:serumpreset", serumPresets);
    addRule ("extension:xfershape", serumPresets);
}

// Defined here because the header only forward-declares TSearchString, and destroying the rules
// needs the complete type.
AutoTaggerLocal::~AutoTaggerLocal() = default;

void AutoTaggerLocal::addRule (const juce::String& searchText, const juce::String& tagName)
{
    const auto tagId = tags.getTagIdByName (tagName);
    if (tagId == CommonTag::invalidTagId)
    {
        SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::warning,
                                         "tag not found (AutoTaggerLocal): " + tagName);
        return;
    }
    appendRule (searchText, tagId);
}

void AutoTaggerLocal::addRule (const juce::String& searchText, const juce::Uuid& tagId)
{
    if (tagId == CommonTag::invalidTagId)
    {
        SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::warning,
                                         "invalid tag id (AutoTaggerLocal): " + tagId.toString());
        return;
    }
    appendRule (searchText, tagId);
}

void AutoTaggerLocal::appendRule (const juce::String& searchText, const juce::Uuid& tagId)
{
    auto search = std::make_unique<TSearchString> (tags, nullptr);
    search->setQueryText (searchText);
    // Compiled once and kept, so tagging many items does not parse the text again.
    search->compileSearchString (nullptr, &database);
    // The rule is stored even if no expression came out; tag tests for that, and getNumRules
    // counts it.
    rules.push_back ({std::move (search), tagId});
}

void AutoTaggerLocal::tag (CloudItem& item)
{
    // There is no stop at the first match: a .wav item gets its tag from the first rule and is
    // still tested against the rest.
    for (auto& rule : rules)
        if (auto* expression = rule.search->getExpression(); expression != nullptr && expression->matches (item))
            item.setTag (rule.tag);
}
