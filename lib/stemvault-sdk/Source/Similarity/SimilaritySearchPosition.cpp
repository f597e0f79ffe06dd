/*
 * Describes one sound by numbers, names and tags, then writes it out or compares it with another.
 * fromItem fills a position from an item, asking the tag manager about genres and the note;
 * toString and the text constructor are a pair that must agree on property names and on the
 * comma-separated genre list. getDistanceTo adds up penalties, each with its own scale, and takes
 * the root at the end.
 */
#include "Similarity/SimilaritySearchPosition.h"

#include "AudioAttributes/AudioAttributeDefinition.h"
#include "Items/Item.h"
#include "Similarity/SimilaritySearchDebugLogger.h"
#include "Tags/CommonTag.h"
#include "Tags/TagManager.h"
#include "Text/NumberText.h"
#include "Text/UuidText.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <cmath>

namespace svsdk
{
namespace
{
namespace Property
{
const juce::Identifier length ("length");
const juce::Identifier tone ("tone");
const juce::Identifier uuid ("uuid");
const juce::Identifier folderName ("folderName");
const juce::Identifier fileName ("fileName");
const juce::Identifier isOneShot ("isOneShot");
const juce::Identifier note ("note");
const juce::Identifier rhythmicDensity ("rhythmicDensity");
const juce::Identifier attackTime ("attackTime");
const juce::Identifier decayTime ("decayTime");
const juce::Identifier bpm ("bpm");
const juce::Identifier genres ("genres");
} // namespace Property

// A NaN or infinity would spread through the whole distance sum, so it counts as 0, like a missing
// attribute.
float finiteOrZero (float value)
{
    return std::isfinite (value) ? value : 0.0f;
}

float audioAttribute (const Item& item, AudioAttributeId id)
{
    const auto it = item.audioAttributes.find (AudioAttributeDefinition::get (id).apiName);
    return it == item.audioAttributes.end() ? 0.0f : finiteOrZero (it->second.toString().getFloatValue());
}

// Below 0.0001, and for NaN, the floor; the logarithms below stay finite.
float atLeastFloor (float x)
{
    constexpr float floor = 0.0001f;
    // A comparison with NaN is false, so NaN takes the floor branch; testing for x below the floor
    // instead would let it through.
    return x > floor ? x : floor;
}

float log2Floored (float x)
{
    return std::log2 (atLeastFloor (x));
}

float square (float x)
{
    return x * x;
}

bool contains (const std::vector<juce::Uuid>& ids, const juce::Uuid& id)
{
    return std::find (ids.begin(), ids.end(), id) != ids.end();
}

std::vector<juce::Uuid> splitUuidList (const juce::String& text)
{
    std::vector<juce::Uuid> ids;
    // Without this, an empty text would yield one id parsed from nothing instead of an empty list.
    if (text.isEmpty())
        return ids;

    int start = 0;
    for (;;)
    {
        const auto comma = text.indexOfChar (start, ',');
        ids.push_back (uuidFromText (text.substring (start, comma < 0 ? text.length() : comma)));
        if (comma < 0)
            return ids;
        start = comma + 1;
    }
}
} // namespace

SimilaritySearchPosition::SimilaritySearchPosition (const juce::String& text)
{
    // If parsing fails the tree stays invalid and its properties read as void values, which
    // convert to 0, false or empty text, so failure needs no path of its own.
    juce::ValueTree tree;
    if (const auto xml = juce::parseXML (text))
        tree = juce::ValueTree::fromXml (*xml);

    uuid = uuidFromText (tree[Property::uuid].toString());
    length = (float) tree[Property::length];
    tone = (float) tree[Property::tone];
    rhythmicDensity = (float) tree[Property::rhythmicDensity];
    attackTime = (float) tree[Property::attackTime];
    decayTime = (float) tree[Property::decayTime];
    bpm = (float) tree[Property::bpm];
    folderName = tree[Property::folderName].toString();
    fileName = tree[Property::fileName].toString();
    isOneShot = (bool) tree[Property::isOneShot];
    note.set ((int) tree[Property::note]);
    genres = splitUuidList (tree[Property::genres].toString());
}

SimilaritySearchPosition SimilaritySearchPosition::fromItem (const Item& item, const TagManager& tags)
{
    SimilaritySearchPosition position;
    position.length = audioAttribute (item, AudioAttributeId::fileDuration);
    position.tone = audioAttribute (item, AudioAttributeId::spectralCentroid);
    position.attackTime = audioAttribute (item, AudioAttributeId::oneShotAttackTime);
    position.decayTime = audioAttribute (item, AudioAttributeId::oneShotDecayTime);
    position.rhythmicDensity = audioAttribute (item, AudioAttributeId::rhythmicDensity);
    position.bpm = finiteOrZero (item.bpm.getFloatValue());
    position.uuid = item.uuid;
    position.fileName = item.name;
    // "Drums/Kicks/a.wav" gives "Drums/Kicks"; a path without a slash is kept whole.
    position.folderName = item.path.upToLastOccurrenceOf ("/", false, false);

    for (const auto& tag : item.tags)
        if (tags.hasParent (tag, CommonTag::genresTag))
            position.genres.push_back (tag);

    // The one-shot tag itself must be in the item's list; tags below it do not count.
    position.isOneShot = contains (item.tags, CommonTag::oneShotTag);
    position.note = tags.getMusicalNoteForTags (item.tags);
    return position;
}

juce::String SimilaritySearchPosition::toString() const
{
    juce::StringArray genreTexts;
    for (const auto& genre : genres)
        genreTexts.add (genre.toDashedString());

    juce::ValueTree tree ("SimilaritySearchPosition");
    tree.setProperty (Property::length, (double) length, nullptr);
    tree.setProperty (Property::tone, (double) tone, nullptr);
    tree.setProperty (Property::uuid, uuid.toDashedString(), nullptr);
    tree.setProperty (Property::folderName, folderName, nullptr);
    tree.setProperty (Property::fileName, fileName, nullptr);
    tree.setProperty (Property::isOneShot, isOneShot, nullptr);
    // Written even when there is no note, because an absent property would read back as C.
    tree.setProperty (Property::note, note.get(), nullptr);
    tree.setProperty (Property::rhythmicDensity, (double) rhythmicDensity, nullptr);
    tree.setProperty (Property::attackTime, (double) attackTime, nullptr);
    tree.setProperty (Property::decayTime, (double) decayTime, nullptr);
    tree.setProperty (Property::bpm, (double) bpm, nullptr);
    tree.setProperty (Property::genres, genreTexts.joinIntoString (","), nullptr);
    return tree.toXmlString();
}

std::vector<std::pair<juce::String, juce::String>> SimilaritySearchPosition::toApiParameters (
    const TagManager& tags) const
{
    std::vector<std::pair<juce::String, juce::String>> parameters;
    // A file name alone is enough to go on; the uuid parameter then carries the null id.
    if (uuid.isNull() && fileName.isEmpty())
        return parameters;

    const auto add = [&parameters] (const char* field, const juce::String& value) {
        parameters.emplace_back ("similar" + juce::String (field), value);
    };
    add ("[length]", toGeneralNumberText (length));
    add ("[tone]", toGeneralNumberText (tone));
    add ("[uuid]", uuid.toDashedString());
    add ("[folder]", folderName);
    add ("[file]", fileName);
    add ("[one_shot]", isOneShot ? "1" : "0");
    if (note.isNote())
        add ("[note]", tags.getTagForMusicalNote (note).toDashedString());
    add ("[rhythmic_density]", toGeneralNumberText (rhythmicDensity));
    add ("[attack_time]", toGeneralNumberText (attackTime));
    add ("[decay_time]", toGeneralNumberText (decayTime));
    add ("[bpm]", toGeneralNumberText (bpm));
    for (const auto& genre : genres)
        add ("[genres][]", genre.toDashedString());
    return parameters;
}

float SimilaritySearchPosition::percentageSimilar (const juce::String& a, const juce::String& b)
{
    const auto lengthA = a.length();
    const auto lengthB = b.length();
    const auto shorter = std::min (lengthA, lengthB);
    if (shorter == 0)
        return 0.5f;

    int common = 0;
    // The bound on common stops the loop at the shorter text's end; two equal texts would
    // otherwise match at their terminators and run on. "kick_01" and "kick_22" share 5 of 7
    // characters, about 0.71.
    for (auto pa = a.getCharPointer(), pb = b.getCharPointer(); common < shorter && *pa == *pb; ++pa, ++pb)
        ++common;
    return (float) common / (float) std::max (lengthA, lengthB);
}

float SimilaritySearchPosition::getPercentageGenreMatch (const SimilaritySearchPosition& other) const
{
    const auto larger = std::max (genres.size(), other.genres.size());
    if (larger == 0)
        return 1.0f;
    if (genres.empty() || other.genres.empty())
        return 0.0f;

    // Genres {A, B} against {B, C, D} give 1 match over 3, about 0.33.
    const auto matches = std::count_if (genres.begin(), genres.end(),
                                        [&other] (const juce::Uuid& genre) { return contains (other.genres, genre); });
    return (float) matches / (float) larger;
}

// False when both lists are empty, although getPercentageGenreMatch then returns 1.
bool SimilaritySearchPosition::anyGenresMatch (const SimilaritySearchPosition& other) const
{
    return std::any_of (genres.begin(), genres.end(),
                        [&other] (const juce::Uuid& genre) { return contains (other.genres, genre); });
}

float SimilaritySearchPosition::getDistanceTo (const SimilaritySearchPosition& other,
                                               SimilaritySearchDebugLogger&) const
{
    const auto& a = *this;
    const auto& b = other;
    float sum = 0.0f;

    // Compares octaves, so 440 against 880 Hz costs (1 / 10) squared, 0.01. A tone of 0 falls to
    // the floor: against 2000 Hz it is about 19.9 octaves away and costs about 3.97.
    sum += square ((log2Floored (a.tone / 20.0f) - log2Floored (b.tone / 20.0f)) / 10.0f);
    sum += square (1.0f - percentageSimilar (a.fileName, b.fileName));

    // The fourth power forgives small differences: folders that agree by half cost 0.0625. An
    // unknown folder costs a flat 0.2, about what a known pair agreeing by one third would.
    if (a.folderName.isNotEmpty() && b.folderName.isNotEmpty())
        sum += square (square (1.0f - percentageSimilar (a.folderName, b.folderName)));
    else
        sum += 0.2f;

    // Length, attack and decay are compared between one-shots only, density, tempo and genres
    // between loops only. A mixed pair skips both sets and pays 5, which keeps its distance at or
    // above about 2.24.
    if (a.isOneShot != b.isOneShot)
    {
        sum += 5.0f;
    }
    else if (a.isOneShot)
    {
        // Ratios count here, not differences: doubling the length costs 0.0625, doubling the
        // attack or decay time 0.25.
        sum += square ((log2Floored (a.length) - log2Floored (b.length)) * 0.25f)
               + square ((log2Floored (a.attackTime) - log2Floored (b.attackTime)) * 0.5f)
               + square ((log2Floored (a.decayTime) - log2Floored (b.decayTime)) * 0.5f);
    }
    else
    {
        // The cube makes partial genre matches cheap: a half match costs 0.375, no match 3. A
        // tempo gap of 30 bpm costs 1.
        const auto genreMiss = 1.0f - getPercentageGenreMatch (b);
        sum += square (a.rhythmicDensity - b.rhythmicDensity) + square ((a.bpm - b.bpm) / 30.0f)
               + 3.0f * genreMiss * genreMiss * genreMiss;
    }

    // A note on one side only costs as much as the widest pitch gap below; no note on either side
    // costs nothing.
    if (a.note.isNote() != b.note.isNote())
    {
        sum += 1.0f;
    }
    else if (a.note.isNote())
    {
        // Shortest way round the octave, from -6 to 5 semitones. Adding 18 (12 + 6) keeps the
        // dividend positive for pitch classes 0 to 11: C (0) against B (11) gives 7 % 12 - 6 = 1,
        // and C against F sharp (6) gives -6, the full cost of 1.
        const auto k = (float) (((a.note.get() - b.note.get() + 18) % 12) - 6);
        sum += square (square (k / 6.0f));
    }

    // Identical positions lacking both names still end at the root of 0.25 + 0.2, about 0.67, as
    // the fallbacks for empty text count.
    return std::sqrt (sum);
}
} // namespace svsdk
