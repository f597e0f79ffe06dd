#pragma once

namespace svsdk
{
/** A root note: pitch class 0 to 11 (0 is C) or -1 for none. Any integer becomes a note through
    set(): MIDI notes 0 to 127 give their pitch class, anything else gives none. */
class SimilarityRootNote
{
public:
    int get() const noexcept { return note; }

    void set (int midiNote) noexcept { note = (midiNote >= 0 && midiNote <= 127) ? midiNote % 12 : -1; }

private:
    int note = -1;
};
} // namespace svsdk
