#pragma once

namespace tkf
{
/** Maps a sample value to a y position in a ScrollingAudioGraph layer; the application
    supplies it and the layer owns it. The graph sets height and halfHeight just before each
    use, on its updater thread. */
class GraphScale
{
public:
    virtual ~GraphScale() = default;

    /** y in pixels from the top of the graph. */
    virtual float getYPositionForValue (float value) = 0;

    float height = 0.0f;
    float halfHeight = 0.0f;
};
} // namespace tkf
