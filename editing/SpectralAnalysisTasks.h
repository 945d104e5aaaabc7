#pragma once

#include "core/ValueMapping.h"
#include "core/graphics/Palette.h"
#include "dsp/maths/MapScale.h"
#include "dsp/maths/RealFft.h"
#include "dsp/signals/Signal.h"
#include "editing/BaseAnalysisTask.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kelm::editing
{
/** The chain the spectral tasks share: a Dolph-Chebyshev window scaled to sum 2 (a full-scale sine centred on a
    bin reads magnitude 1), a real FFT, magnitudes floored at 10^-20 (-400 dB, never minus infinity) and a mapping
    of the bins onto display points spaced along a frequency axis. Allocates in prepare only. */
class SpectralLevelChain
{
public:
    /** Lowest magnitude: keeps silence finite in decibels and out of the bin mapping's weights as NaN. */
    static constexpr float magnitudeFloor = 1.0e-20f;

    /** Sets the chain up for blocks of fftLength frames of the channels, pointCount display points between
        lowHz and highHz along the mapping, at the sample rate. The settings are checked by the tasks. */
    void prepare(int channels, int fftLength, float attenuationDb, std::shared_ptr<const BaseValueMapping> mapping,
                 double lowHz, double highHz, int pointCount, double sampleRate);

    /** Floored linear magnitudes of the display points (channels x points) for a block of the FFT length. The
        reference stays valid until the next call. */
    const audio::Signal32& mapMagnitudes(const audio::Signal32& block);

    /** The frequency at a position (0 ... 1) along the display axis. */
    double frequencyAt(double position) const;

    int getFftLength() const noexcept { return fftLength; }

private:
    int fftLength = 0;
    std::shared_ptr<const BaseValueMapping> mapping;
    double low = 0.0;
    double high = 0.0;
    audio::RealFft fft;
    audio::Signal32 window;
    MapScale bins;
    audio::Signal32 windowed;
    audio::ComplexSignal32 spectrum;
    audio::Signal32 magnitudes;
    audio::Signal32 points;
};

/** Checks shared by the spectral and wavelet tasks; they throw std::invalid_argument "Invalid analysis
    settings." (translated). */
namespace analysis_settings
{
/** The setting under the id as T: a missing or mistyped one throws "Variant::get: Invalid type exception.". */
template <typename T>
T require(const PropertyContainer& settings, int id)
{
    return settings.getProperty(id).get<T>();
}
void check(bool valid);
/** A mapping for the scale's number, or the invalid-settings error for an unknown one or a logarithmic axis
    starting at or below 0 Hz. */
std::shared_ptr<const BaseValueMapping> makeFrequencyMapping(int scale, double lowHz);
/** Fixed notation, one decimal, always ".". */
std::string formatOneDecimal(double value);
} // namespace analysis_settings

/** The average level spectrum of a range of a clip: blocks of N frames every N / 2, centred on the range, mapped
    onto P display points. getResult builds a new signal result (channels x P) of levels normalised to the level
    limits and clamped to [0, 1]; its readout gives the frequency and the unclamped level. With no block analysed
    every point sits at 0.

    Settings (ids): 0 int N (power of two, 16 ... 65,536), 1 int P (>= 1), 2 float window side-lobe attenuation in
    dB, 3 FrequencyScale (0 when absent), 4 and 5 float lowest and highest frequency in Hz, 6 and 7 float lowest
    and highest level in dB. Invalid values abort the task with "Invalid analysis settings.". Runs once on the
    clip's worker; getResult after completion, on any thread. */
class SpectrumAnalysisTask : public BaseAnalysisTask
{
public:
    SpectrumAnalysisTask(std::shared_ptr<audio::AudioClip> source, const Selection& selection,
                         BaseTask::Listener* listener = nullptr);
    ~SpectrumAnalysisTask() override;

    void prepare(const audio::AudioFormat& format) override;
    void analyzeBlock(const audio::Signal32& block) override;
    void finish() override;
    std::shared_ptr<AnalysisResult> getResult() override;

private:
    SpectralLevelChain chain;
    std::shared_ptr<const BaseValueMapping> mapping;
    audio::Signal32 accumulator;
    int count = 0;
    float lowestLevel = 0.0f;
    float highestLevel = 0.0f;
    double lowestFrequency = 0.0;
    double highestFrequency = 0.0;
};

/** For every frequency point, how often each level class occurs: blocks of N frames every N / 4, each point's
    level sorted into L classes between the level limits; a class counts [bottom, top). Blocks shorter than N
    (the range's tail) are skipped. getResult returns the shared grid [channels][P][L] of the fraction of blocks
    times the scale setting; it scales once however often it is called.

    Settings (ids): 0 int P, 1 int L (>= 1), 2 int N, 3 float attenuation dB, 4 float scale, 5 FrequencyScale (must
    be present), 6 and 7 float frequency limits, 8 and 9 float level limits, 10 StockPalette (0 when absent). */
class SpectralHistogramAnalysisTask : public BaseAnalysisTask
{
public:
    SpectralHistogramAnalysisTask(std::shared_ptr<audio::AudioClip> source, const Selection& selection,
                                  BaseTask::Listener* listener = nullptr);
    ~SpectralHistogramAnalysisTask() override;

    void prepare(const audio::AudioFormat& format) override;
    void analyzeBlock(const audio::Signal32& block) override;
    void finish() override;
    std::shared_ptr<AnalysisResult> getResult() override;
    std::vector<graphics::Colour> getColourTable() override;

private:
    SpectralLevelChain chain;
    std::shared_ptr<const BaseValueMapping> mapping;
    std::shared_ptr<AnalysisResult> result;
    int count = 0;
    bool scaled = false;
    int classes = 0;
    float lowestLevel = 0.0f;
    float highestLevel = 0.0f;
    double lowestFrequency = 0.0;
    double highestFrequency = 0.0;
};

/** Level over time and frequency: T blocks of N frames centred on T evenly spaced positions from the range's
    start to its end, each mapped onto P points; the shared grid [channels][T][P] holds levels normalised to the
    level settings, not clamped.

    Settings (ids): 0 int N, 1 int P, 2 int T (>= 2), 3 float attenuation dB, 4 FrequencyScale (0 when absent), 5
    and 6 float frequency limits, 7 and 8 float levels shown as 0 and 1, 9 StockPalette (0 when absent). */
class SpectrogramAnalysisTask : public BaseAnalysisTask
{
public:
    SpectrogramAnalysisTask(std::shared_ptr<audio::AudioClip> source, const Selection& selection,
                            BaseTask::Listener* listener = nullptr);
    ~SpectrogramAnalysisTask() override;

    void prepare(const audio::AudioFormat& format) override;
    void analyzeBlock(const audio::Signal32& block) override;
    void finish() override;
    std::shared_ptr<AnalysisResult> getResult() override;
    std::vector<graphics::Colour> getColourTable() override;

private:
    SpectralLevelChain chain;
    std::shared_ptr<const BaseValueMapping> mapping;
    std::shared_ptr<AnalysisResult> result;
    int count = 0;
    int columns = 0;
    float lowLevel = 0.0f;
    float highLevel = 0.0f;
    double lowestFrequency = 0.0;
    double highestFrequency = 0.0;
};

/** The index of a display position (0 ... 1) among count cells of a task's result; positions at or past the ends
    read the end cells. */
inline int cellAt(float position, int count)
{
    return std::clamp(static_cast<int>(static_cast<float>(count) * position), 0, std::max(count - 1, 0));
}

/** The palette's 1,024 colours as Colour values (a palette outside the stock ones gives 1,024 transparent). */
std::vector<graphics::Colour> makeAnalysisColourTable(graphics::StockPalette palette);
} // namespace kelm::editing
