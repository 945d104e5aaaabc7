#pragma once

#include "core/ValueMapping.h"
#include "dsp/signals/Signal.h"
#include "editing/BaseAnalysisTask.h"

#include <memory>
#include <vector>

namespace kelm::editing
{
/** A time-frequency picture from complex Gaussian-windowed wavelets (Morlet), each K cycles of its own frequency
    long, on S logarithmically spaced rows from fmin up by (fmax / fmin)^(1 / S) per row (the last row one step
    below fmax). T blocks of N = round(K fs / fmin) frames (the longest wavelet) are read, centred on T evenly
    spaced positions from the range's start to its end; each row's wavelet sits in the middle of the block. The
    shared grid [channels][T][S] holds 10 log10 |wavelet . block|^2 normalised to the level settings, not clamped;
    magnitudes are floored at 10^-20 (a row shorter than one sample reads -400 dB).

    Settings (ids): 0 int T (>= 2), 1 int S (>= 1), 2 float K (> 0), 3 float fmin (> 0), 4 float fmax (> fmin), 5
    and 6 float levels shown as 0 and 1 (different), 7 StockPalette (0 when absent). Invalid values abort with
    "Invalid analysis settings.", missing or mistyped ones with "Variant::get: Invalid type exception.". Runs once
    on the clip's worker; getResult and getColourTable after completion, on any thread. */
class WaveletAnalysisTask : public BaseAnalysisTask
{
public:
    WaveletAnalysisTask(std::shared_ptr<audio::AudioClip> source, const Selection& selection,
                        BaseTask::Listener* listener = nullptr);
    ~WaveletAnalysisTask() override;

    void prepare(const audio::AudioFormat& format) override;
    void analyzeBlock(const audio::Signal32& block) override;
    void finish() override;
    std::shared_ptr<AnalysisResult> getResult() override;
    std::vector<graphics::Colour> getColourTable() override;

    /** After prepare: the frames read per column (N). */
    int getBlockSize() const noexcept { return blockSize; }
    /** After prepare: a row's frequency in Hz and its wavelet's length in samples (0 for a row out of range). */
    double getRowFrequency(int row) const;
    int getWaveletLength(int row) const;

private:
    int channels = 0;
    int count = 0;
    int columns = 0;
    float lowLevel = 0.0f;
    float highLevel = 0.0f;
    double lowestFrequency = 0.0;
    double highestFrequency = 0.0;
    std::vector<double> rowFrequencies;
    std::vector<audio::Signal32> realParts;
    std::vector<audio::Signal32> imaginaryParts;
    std::shared_ptr<AnalysisResult> result;
};
} // namespace kelm::editing
