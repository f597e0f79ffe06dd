#pragma once

#include "../InferenceBackend.h"

#include <memory>

namespace basic_pitch
{

/** The pitch-transcription backend of this build: a spectral pitch-salience analysis in place
    of the trained network, with the network's input and outputs. Every window gives 172
    frames on the 256-sample hop; frame t describes the audio around sample 256 t of its
    window and sees only that window's samples, so the kept frames of neighbouring windows
    agree where they meet.

    Per frame: a spectrum of 2 × 3,840 samples (the most a kept frame may see) on a musical
    axis (three bins a semitone), its peaks against the local level placed on the linear bins,
    harmonic summation over the peaks (with the stretch of stiff strings fitted per note), and
    notes taken one at a time, strongest first, each removing the share of its partials that a
    smooth spectral envelope explains, so that the octaves and twelfths of a note do not read
    as notes of their own. Onsets come from the rise of a 1,024-point spectrum around each
    sounding note. NaN and infinite samples count as 0.

    One thread at a time per backend; any number of backends may run at once.
*/
class PitchSalienceBackend final : public InferenceBackend
{
public:
    PitchSalienceBackend();
    ~PitchSalienceBackend() override;

    /** Throws std::runtime_error for another input name, an input that is not shaped
        [windows, 43,844, 1], or an output name it does not make. */
    std::vector<Tensor> run (const std::string& inputName, const Tensor& input,
                             const std::vector<std::string>& outputNames) override;

private:
    struct Analysis;
    std::unique_ptr<Analysis> analysis;
};

} // namespace basic_pitch
