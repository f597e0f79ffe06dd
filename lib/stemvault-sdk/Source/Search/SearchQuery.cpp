/*
 * Holds the state of one search: a property map, tag states, audio attribute ranges and an
 * optional interpretation of the text. Setters compare before they store and then ask the async
 * updater to tell the listeners, so no listener is called from inside a setter. Tag changes take a
 * detour, since the tag state holder reports them back through tagStateUpdated. The configs table
 * drives defaults, resets, comparison and which properties are accepted from a saved tree.
 */
#include "Search/SearchQuery.h"

#include "Tags/TagManager.h"
#include "Text/UuidText.h"

#include <algorithm>

namespace svsdk
{
namespace
{
// readTree finds the child trees by the last two names, so they must match the names the two
// holders write.
const juce::Identifier queryType ("SearchQuery");
const juce::Identifier tagStatesType ("TagStateHolder");
const juce::Identifier audioAttributeFilterType ("AudioAttributeFilter");

constexpr int maxDescendantDepth = 10;

// The last column marks what clearAndSetDefaults leaves alone, such as the places to search and
// the folders. A new property belongs in this table, with numProperties raised to match; otherwise
// readTree skips it and valuesIdentical does not compare it.
std::array<SearchQuery::Config, SearchQuery::numProperties> makeConfigs()
{
    using Ids = SearchQuery::Ids;
    return {{
        {Ids::useBpm, false, false},
        {Ids::minBpm, 10.0, false},
        {Ids::maxBpm, 999.0, false},
        {Ids::useReleasedDate, false, false},
        {Ids::minReleasedDate, 0.0, false},
        {Ids::maxReleasedDate, 1.0, false},
        {Ids::useAddedDate, false, false},
        {Ids::minAddedDate, 0.0, false},
        {Ids::maxAddedDate, 1.0, false},
        {Ids::string, juce::String(), false},
        {Ids::downloadedItems, false, true},
        {Ids::searchStore, true, true},
        {Ids::searchDatabase, true, true},
        {Ids::zezevaruMode, 0, false},
        {Ids::similarityOrigin, juce::String(), false},
        {Ids::zezevaruUuid, juce::String(), false},
        {Ids::zezevaruSha, juce::String(), false},
        {Ids::zezevaruFile, juce::String(), false},
        {Ids::zezevaruFilename, juce::String(), false},
        {Ids::zezevaruListenOrigin, false, false},
        {Ids::zezevaruEngine, juce::String(), false},
        {Ids::folders, juce::String(), true},
        {Ids::userDefinedName, juce::String(), true},
    }};
}

// Accepts the forms a flag takes as text: "1", "true" and "yes" are on, while "0", "false" and
// empty text are off.
bool flagFromText (const juce::String& text)
{
    const auto trimmed = text.trim();
    return trimmed.getDoubleValue() != 0.0 || trimmed.equalsIgnoreCase ("true") || trimmed.equalsIgnoreCase ("yes");
}

// A relative path would be resolved against whatever folder the process runs in.
juce::File fileFromText (const juce::String& text)
{
    return juce::File::isAbsolutePath (text) ? juce::File (text) : juce::File();
}
} // namespace

SearchQuery::Config::Config (const juce::Identifier& id, const juce::var& defaultVar, bool kept)
    : identifier (id), defaultValue (defaultVar), keptOnReset (kept)
{
}

//==============================================================================
SearchQuery::SearchQuery (TagManager& manager)
    : configs (makeConfigs()), tagManager (manager), asyncUpdater ([this] { handleAsyncUpdate(); })
{
    // Passing true matters here: the properties kept on reset get their first value from this
    // call.
    setDefaults (true);
    tagStates.addListener (this);
}

// The delegated constructor sets the defaults first, so properties absent from the tree keep them.
SearchQuery::SearchQuery (TagManager& manager, const juce::ValueTree& tree) : SearchQuery (manager)
{
    readTree (tree);
}

// The copy starts without the other query's listeners, and its updater calls back into the copy.
// The tag states are filled before listening begins, so the copying is not reported as a change.
SearchQuery::SearchQuery (const SearchQuery& other)
    : configs (makeConfigs()), serverHintsEnabled (other.serverHintsEnabled),
      hasAiInterpretation (other.hasAiInterpretation), aiInterpretation (other.aiInterpretation), values (other.values),
      audioAttributeFilter (other.audioAttributeFilter), tagManager (other.tagManager),
      asyncUpdater ([this] { handleAsyncUpdate(); })
{
    tagStates.replaceStates (other.tagStates.getStates());
    tagStates.addListener (this);
}

SearchQuery& SearchQuery::operator= (const SearchQuery& other)
{
    // Only the search state is taken over below; this query keeps its own listeners and tag
    // manager.
    if (this == &other)
        return *this;

    values = other.values;
    tagStates.replaceStates (other.tagStates.getStates());
    audioAttributeFilter = other.audioAttributeFilter;
    serverHintsEnabled = other.serverHintsEnabled;
    hasAiInterpretation = other.hasAiInterpretation;
    aiInterpretation = other.aiInterpretation;
    attachListeners();
    // Nothing is compared here, so assigning an equal query also notifies.
    notifyQueryChangeListeners();
    return *this;
}

SearchQuery::~SearchQuery()
{
    // Both waits end a callback running on the message thread before the members go.
    tagStates.removeListener (this);
    tagStates.cancelPendingUpdate();
    // Has to come last: a tag state callback that is still running could trigger this updater
    // again through tagStateUpdated.
    asyncUpdater.cancelPendingUpdate();
}

// Properties outside the configs table are not compared. juce::var compares across types, so a
// number 1 equals the text "1" from a saved tree.
bool SearchQuery::valuesIdentical (const SearchQuery& other) const
{
    for (const auto& config : configs)
    {
        const auto mine = values.find (config.identifier);
        const auto theirs = other.values.find (config.identifier);
        const bool haveMine = mine != values.end();
        if (haveMine != (theirs != other.values.end()))
            return false;
        if (haveMine && mine->second != theirs->second)
            return false;
    }
    return true;
}

// The secondary text of the interpretation and the server hints flag take no part, so queries that
// differ only there are equal.
bool operator== (const SearchQuery& a, const SearchQuery& b)
{
    return a.valuesIdentical (b) && a.tagStates.getStates() == b.tagStates.getStates() &&
           a.audioAttributeFilter == b.audioAttributeFilter && a.hasAiInterpretation == b.hasAiInterpretation &&
           a.aiInterpretation.primaryText == b.aiInterpretation.primaryText &&
           a.aiInterpretation.codes == b.aiInterpretation.codes;
}

bool operator!= (const SearchQuery& a, const SearchQuery& b)
{
    return ! (a == b);
}

//==============================================================================
juce::var SearchQuery::get (const juce::Identifier& property) const
{
    const auto found = values.find (property);
    if (found == values.end())
        return {};
    // Always text, whatever type was stored, so that values set in code and values restored from a
    // tree read the same. A stored false becomes "0", which flagFromText takes as off.
    return found->second.toString();
}

juce::String SearchQuery::getText (const juce::Identifier& property) const
{
    return get (property).toString();
}

bool SearchQuery::getFlag (const juce::Identifier& property) const
{
    return flagFromText (getText (property));
}

// A missing property or text that is not a number gives 0.
int SearchQuery::getInt (const juce::Identifier& property) const
{
    return getText (property).getIntValue();
}

double SearchQuery::getDouble (const juce::Identifier& property) const
{
    return getText (property).getDoubleValue();
}

void SearchQuery::set (const juce::Identifier& property, const juce::var& value)
{
    const auto found = values.find (property);
    const auto stored = found != values.end() ? found->second : juce::var();
    // An equal value leaves before the steps below, so it neither notifies nor drops the
    // interpretation.
    if (stored == value)
        return;

    values[property] = value;
    // Any real change of a property ends the suppression that setTag may have switched on.
    formatInjectionSuppressed = false;
    if (property == Ids::string)
        dropAiInterpretation();

    notifyQueryChangeListeners();
}

bool SearchQuery::isValidProperty (const juce::Identifier& property) const
{
    return std::any_of (configs.begin(), configs.end(),
                        [&property] (const Config& config) { return config.identifier == property; });
}

// Does not notify and does not touch the tag states; both are left to the caller. The audio
// attribute ranges are cleared in either mode.
void SearchQuery::setDefaults (bool all)
{
    for (const auto& config : configs)
        if (all || ! config.keptOnReset)
            values[config.identifier] = config.defaultValue;

    audioAttributeFilter.clear();
}

void SearchQuery::clearAndSetDefaults()
{
    // Read before the reset, which clears everything isEnabled looks at.
    const bool wasEnabled = isEnabled();

    // Through the tag states' update the listeners hear of the reset even when the query
    // constrained nothing before.
    tagStates.replaceStates ({});
    setDefaults (false);
    dropAiInterpretation();

    if (wasEnabled)
        notifyQueryChangeListeners();
}

// Every call notifies on its own when its value changes. The limits are reset before the switch,
// so the filter ends up off and at full range.
void SearchQuery::clearReleasedDate()
{
    set (Ids::minReleasedDate, 0.0);
    set (Ids::maxReleasedDate, 1.0);
    set (Ids::useReleasedDate, false);
}

void SearchQuery::clearAddedDate()
{
    set (Ids::minAddedDate, 0.0);
    set (Ids::maxAddedDate, 1.0);
    set (Ids::useAddedDate, false);
}

// Tells whether the query constrains anything. A single character of text does not count, and
// neither do the properties kept on reset, such as the folders.
bool SearchQuery::isEnabled() const
{
    return ! tagStates.empty() || getFlag (Ids::useBpm) || getFlag (Ids::useReleasedDate) ||
           getText (Ids::string).length() > 1 || getInt (Ids::zezevaruMode) != 0 || ! audioAttributeFilter.empty() ||
           getText (Ids::similarityOrigin).isNotEmpty() || getFlag (Ids::useAddedDate);
}

std::vector<juce::Uuid> SearchQuery::getSearchFolders() const
{
    std::vector<juce::Uuid> folders;
    // Repeated blanks produce empty tokens, which are skipped, so "a  b" still gives two folders.
    for (const auto& token : juce::StringArray::fromTokens (getText (Ids::folders), " ", ""))
        if (token.isNotEmpty())
            folders.push_back (uuidFromText (token));
    return folders;
}

SearchQuery::ZezevaruSpec SearchQuery::getZezevaruSpec() const
{
    ZezevaruSpec reference;
    reference.uuid = uuidFromText (getText (Ids::zezevaruUuid));
    reference.fileName = getText (Ids::zezevaruFilename);
    reference.mode = getInt (Ids::zezevaruMode);
    reference.sha = getText (Ids::zezevaruSha);
    // A path that is not absolute leaves the file empty.
    reference.file = fileFromText (getText (Ids::zezevaruFile));
    reference.listenOrigin = getFlag (Ids::zezevaruListenOrigin);
    reference.engineName = getText (Ids::zezevaruEngine);
    return reference;
}

//==============================================================================
void SearchQuery::setTag (const juce::Uuid& tag, TagState state, bool suppressFormatInjection)
{
    // Overwritten on every call, whatever the state; addTagToFilter passes the current value back
    // in to preserve it.
    formatInjectionSuppressed = suppressFormatInjection;

    if (state == TagState::selected)
    {
        // A selected tag replaces its own ancestors and the selected tags below it, which it
        // either covers or narrows down.
        const auto chain = tagManager.getAllParentsFor (tag);
        // The chain may hold the tag itself, which has to stay. Ancestors go in whatever state
        // they are, but descendants only when selected: with A above B above C, selecting B
        // removes A in any case and C only if it was selected.
        for (auto ancestor = chain.begin(); ancestor != chain.end(); ++ancestor)
            if (*ancestor != tag)
                tagStates.remove (*ancestor);

        for (const auto& descendant : tagManager.getTagIdsWithParentRecursively (tag, maxDescendantDepth))
            if (tagStates.get (descendant) == TagState::selected)
                tagStates.remove (descendant);
    }

    // No notification here; the tag states report the change through tagStateUpdated.
    tagStates.set (tag, state);
}

void SearchQuery::addTagToFilter (const juce::Uuid& tag)
{
    setTag (tag, TagState::selected, formatInjectionSuppressed);
}

TagState SearchQuery::getTagState (const juce::Uuid& tag) const
{
    return tagStates.get (tag);
}

std::vector<juce::Uuid> SearchQuery::getTags() const
{
    return tagStates.getVectorOfSelectedTags (TagState::selected);
}

//==============================================================================
void SearchQuery::setAudioAttributeFilter (AudioAttributeId id, float start, float end)
{
    // Must precede the definition lookup below, which needs a valid id.
    if (! isValidAudioAttributeId (id))
        return;

    const auto& range = AudioAttributeDefinition::get (id).range;
    // A range over the whole scale filters nothing, so it is removed instead of stored: on a scale
    // of 0 to 1, setting 0 to 1 clears the entry. The max covers a definition whose end lies below
    // its start.
    const bool coversWholeScale = start <= range.start && end >= std::max (range.start, range.end);
    // Both calls return whether anything changed, which keeps repeated equal settings from
    // notifying.
    const bool changed =
        coversWholeScale ? audioAttributeFilter.remove (id) : audioAttributeFilter.set (id, start, end);

    if (changed)
        notifyQueryChangeListeners();
}

void SearchQuery::setAudioAttributeFilter (AudioAttributeId id, double start, double end)
{
    setAudioAttributeFilter (id, (float) start, (float) end);
}

void SearchQuery::clearAudioAttributeFilter (AudioAttributeId id)
{
    if (audioAttributeFilter.remove (id))
        notifyQueryChangeListeners();
}

bool SearchQuery::hasAudioAttributeFilter (AudioAttributeId id) const
{
    return audioAttributeFilter.hasId (id);
}

std::pair<float, float> SearchQuery::getAudioAttributeFilter (AudioAttributeId id) const
{
    return audioAttributeFilter.get (id);
}

std::vector<AudioAttributeId> SearchQuery::getActiveAudioAttributeFilterIds() const
{
    std::vector<AudioAttributeId> ids;
    for (const auto& entry : audioAttributeFilter.entries)
        ids.push_back (entry.id);
    return ids;
}

//==============================================================================
void SearchQuery::setAiInterpretation (AiInterpretation interpretation)
{
    // Unlike set, this compares nothing, so setting the same interpretation again notifies again.
    aiInterpretation.primaryText = interpretation.primaryText;
    aiInterpretation.secondaryText = interpretation.secondaryText;
    aiInterpretation.codes = std::move (interpretation.codes);
    hasAiInterpretation = true;
    notifyQueryChangeListeners();
}

void SearchQuery::clearAiInterpretation()
{
    if (! hasAiInterpretation && aiInterpretation.codes.empty())
        return;

    dropAiInterpretation();
    notifyQueryChangeListeners();
}

// The pointer leads into this query: later changes show through it, and it must not outlive the
// query.
const SearchQuery::AiInterpretation* SearchQuery::getAiInterpretation() const noexcept
{
    return hasAiInterpretation ? &aiInterpretation : nullptr;
}

// Leaves notifying to the caller, because set and clearAndSetDefaults drop the interpretation as
// part of a larger change.
void SearchQuery::dropAiInterpretation() noexcept
{
    hasAiInterpretation = false;
    aiInterpretation = {};
}

//==============================================================================
void SearchQuery::addListener (Listener* listener)
{
    // The query does not own the listener, which has to be removed before it is destroyed.
    if (listener != nullptr)
        listeners.add (listener);
}

void SearchQuery::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

// Without listeners nothing is scheduled, so one added just after a change is not told of it.
// triggerSearchChangedNotificationAsync schedules regardless.
void SearchQuery::notifyQueryChangeListeners()
{
    if (! listeners.isEmpty())
        asyncUpdater.triggerAsyncUpdate();
}

void SearchQuery::triggerSearchChangedNotificationAsync()
{
    asyncUpdater.triggerAsyncUpdate();
}

void SearchQuery::handleAsyncUpdate()
{
    listeners.call ([] (Listener& l) { l.searchQueryChanged(); });
}

void SearchQuery::tagStateUpdated()
{
    notifyQueryChangeListeners();
}

void SearchQuery::attachListeners()
{
    // The check prevents a second registration of this query.
    if (! tagStates.hasListener (this))
        tagStates.addListener (this);
}

//==============================================================================
juce::ValueTree SearchQuery::serialize() const
{
    // The interpretation, the server hints flag and the suppression flag are not written, so a
    // restored query lacks them.
    juce::ValueTree tree (queryType);
    for (const auto& [property, value] : values)
        tree.setProperty (property, value, nullptr);

    tree.appendChild (tagStates.toValueTree(), nullptr);
    tree.appendChild (audioAttributeFilter.serialize(), nullptr);
    return tree;
}

void SearchQuery::readTree (const juce::ValueTree& tree)
{
    // An empty or invalid tree changes nothing, so the tag states survive too.
    if (tree.getNumProperties() == 0 && tree.getNumChildren() == 0)
        return;

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto property = tree.getPropertyName (i);
        // Unknown names are skipped. Values are stored directly, without the notification that set
        // would trigger.
        if (isValidProperty (property))
            values[property] = tree.getProperty (property);
    }

    // Runs whether or not the tree has this child, so the previous tag states are replaced in any
    // case. The audio attribute filter below is only touched when its child exists.
    tagStates.replaceStates (TagStateHolder::fromValueTree (tree.getChildWithName (tagStatesType))->getStates());

    const auto filterTree = tree.getChildWithName (audioAttributeFilterType);
    if (filterTree.isValid())
        audioAttributeFilter.deserialize (filterTree);
}
} // namespace svsdk
