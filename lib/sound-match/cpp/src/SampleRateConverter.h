#pragma once

#include <memory>

namespace soundmatch
{

/** A band-limited sample-rate converter fed and read one frame at a time: write an input frame
    whenever needsInput() says so, otherwise read an output frame. Made for one conversion and
    then dropped; one thread at a time.

    The conversion itself is libsamplerate's best sinc converter; this class turns its block
    interface into the frame-by-frame one that the pitch analysis feeds.
*/
class SampleRateConverter
{
public:
    enum class Quality
    {
        best, ///< the widest band-limited interpolator
        fast
    };

    /** Throws std::runtime_error when the converter cannot be made (a ratio it cannot do). */
    SampleRateConverter (int channels, double inputRate, double outputRate, Quality quality);
    ~SampleRateConverter();

    SampleRateConverter (const SampleRateConverter&) = delete;
    SampleRateConverter& operator= (const SampleRateConverter&) = delete;

    /** Whether an input frame is needed before the next output frame can be read. */
    bool needsInput() const noexcept;

    /** Hands one frame (channels samples) to the converter. */
    void write (const float* frame);

    /** Takes the next output frame; valid only while needsInput() is false. */
    void read (float* frame);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace soundmatch
