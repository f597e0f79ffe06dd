#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** Fixed ids of the tag-tree nodes that the product's programs treat specially. Every
    subsystem that reasons about tags uses these; they are built once from text and never
    change. The root and invalid ids never come from the server: the root is the implicit
    top of the tree and the invalid id is what name look-ups return when nothing matches. */
namespace CommonTag
{
// Both texts carry 33 hex digits; the uuid text rule reads digits in pairs and drops the
// unpaired last one. The stored ids depend on that, so the texts stay as they are.
inline const juce::Uuid rootTagId { "B7CCA048-701D-701D-701D-BFE819A22F119" };
inline const juce::Uuid invalidTagId { "B7CCA048-DEAD-DEAD-DEAD-BFE819A22F119" };

inline const juce::Uuid userParentTag { "1d98ead0-398b-4b8b-bb36-e183fc45703c" };
inline const juce::Uuid systemParentTag { "98c695ca-f0d6-45b2-9022-4183a5487d5f" };
inline const juce::Uuid loopTag { "4eb5d41e-dcc0-438c-ba7c-159d5916cbdf" };
inline const juce::Uuid oneShotTag { "19cd5f78-5555-4de3-913d-269a02abb1cd" };
inline const juce::Uuid inspirationFolderRoot { "8f3b359a-478d-41bb-9598-bf19e9cd9de2" };
inline const juce::Uuid majorTag { "e0588ef6-ee83-4eeb-b884-88a4a1494f1c" };
inline const juce::Uuid minorTag { "54166c45-b8dc-4727-bc33-a322de27190f" };
inline const juce::Uuid gridQuarterNoteTag { "fbbee86b-1ff9-4398-88ed-4938f1915376" };
inline const juce::Uuid gridEighthNoteTag { "0021f882-f1ed-4266-bf37-5549e332a891" };
inline const juce::Uuid gridEighthNoteTripletTag { "8ef3fa03-0e55-4ad4-b700-de80d35ef5c6" };
inline const juce::Uuid gridSixteenthNoteTag { "a622cc15-100c-4a28-a0ed-0540ab70d151" };
inline const juce::Uuid gridSixteenthNoteTripletTag { "6a75dfb1-9beb-4b6e-a516-722a4fc346fe" };
inline const juce::Uuid instrumentsTag { "85f12d84-b241-4f11-91fc-12c9f7935440" };
inline const juce::Uuid bassTag { "a0a63993-1c85-41b3-bd38-9334f69a81ba" };
inline const juce::Uuid genresTag { "cb9aa318-458b-41b7-a733-0688a46bf347" };
inline const juce::Uuid genreSeriesTag { "4b77fda5-b488-4f8a-a9ff-143fa716bff2" };
inline const juce::Uuid labelsTag { "754e51e4-9cac-4760-8451-f339a5b32867" };
inline const juce::Uuid formatTag { "a60bd27a-6ce5-47bb-bd49-1ea8a34c7ccd" };
inline const juce::Uuid midiTag { "31109888-e358-4079-9852-9e5f5a0d6973" };
inline const juce::Uuid midiFilesTag { "ee7a5207-e0f4-4eb7-a0d7-7bf2b83cae2b" };
inline const juce::Uuid synthPresetsTag { "df8e89ad-6813-4e9e-94f5-0cf0f80c1935" };
/** The user-tag parent under its older name (the same id). */
inline const juce::Uuid additionalTag { "1d98ead0-398b-4b8b-bb36-e183fc45703c" };
inline const juce::Uuid contentTypeTag { "e6bf4b37-d4a7-4438-9d93-62f35e3c61f3" };
inline const juce::Uuid keyTagId { "8d9e6110-3e3a-435e-8ffd-b5144cf3f6f6" };
inline const juce::Uuid audio { "849c4f41-fc3c-48c3-a8b4-d52df22524c0" };
inline const juce::Uuid rex2 { "230df182-fd2b-412b-b646-f66a5fe56ec5" };
inline const juce::Uuid badgeTag { "6ec879e4-2095-47a4-8217-b0e8dda8a4e4" };
inline const juce::Uuid freeTag { "bf8c4cd0-6b52-4d52-9c86-da5c28714e8d" };
inline const juce::Uuid exclusiveTag { "792b75eb-2368-4e7b-9826-a97c1d39cbcc" };
inline const juce::Uuid hiddenTag { "6eae7207-b179-46c7-a7a5-95d3c769df64" };
inline const juce::Uuid wav { "21fc4739-4222-42c9-91b6-6a27603a4fc7" };
inline const juce::Uuid rhythmTag { "6959951e-68a4-4071-affd-c8fbd97264f2" };
inline const juce::Uuid percussionTag { "b1b2bb2e-0158-48ac-97e0-0459c0f55d13" };
inline const juce::Uuid drumsTag { "6eaaa54c-ad8c-4a5b-a1f0-4e79accb8357" };
inline const juce::Uuid vocalTag { "603caa48-4d79-474f-9266-6d7b57bde59c" };
inline const juce::Uuid mixedInstrumentTag { "88db976e-cc88-4fb8-abd5-9226e0aeb1d7" };
inline const juce::Uuid combiMixedTag { "e0ae4adf-8731-43a0-9a69-0fa85eaab3db" };
inline const juce::Uuid demoSongTag { "18377c7c-41d1-41e9-a8c6-1366673e8be2" };
inline const juce::Uuid noiseTag { "a5f9f882-4d79-4b66-8061-1d16dc071108" };
inline const juce::Uuid stemvaultInstrumentsFormatParent { "3ad1b8df-d05b-4193-88ff-c5c14722f269" };

/** The grid tags, from the coarsest grid to the finest. */
inline const std::array<juce::Uuid, 5> GROOVE_TAGS { gridQuarterNoteTag, gridEighthNoteTag, gridEighthNoteTripletTag,
                                                     gridSixteenthNoteTag, gridSixteenthNoteTripletTag };
} // namespace CommonTag
