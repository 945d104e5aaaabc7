/*
 * Builds a minimum-phase FIR from a three-time-constant analog curve and runs audio blocks through
 * it, followed by a level gain. Changing a curve setting marks it; the setter then samples the
 * magnitude response, turns it into an impulse response and loads that into the idle one of two
 * filters. The next processed block flips to it. designLock lets one design run at a time and is
 * taken before the processing lock, which guards the active index, the ready flag and the buffers.
 * Until a format with channels and a rate has been set, blocks pass through unchanged.
 */
#include "dsp/effects/PhonoFilter.h"

#include "dsp/effects/OversamplingStage.h"
#include "dsp/processors/BlockSlicing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelm::audio
{
namespace
{
constexpr double referenceHz = 1000.0;

/** The power of two nearest to 50 ms at the rate; a tie takes the smaller. */
int filterLengthFor(double rate)
{
    const auto target = static_cast<long long>(std::nearbyint(rate * 50.0 / 1000.0));
    long long c = 1;
    while (c < target)
        c *= 2;
    // At 44.1 kHz the target is 2205 samples: c stops at 4096, which is 1891 away, while 2048 is
    // only 157 away, so 2048 is returned. The lower bound of 1 keeps a very low rate from giving a
    // length of 0.
    return static_cast<int>(std::llabs(c - target) < std::llabs(c / 2 - target) ? c : std::max(1LL, c / 2));
}
} // namespace

PhonoFilter::PhonoFilter()
{
    filterMode.configure("FilterMode", "", {FilterMode::emphasis, FilterMode::deemphasis}, FilterMode::deemphasis, 0);
    outputLevel.configure("OutputLevel", "dB", {-24.0f, 24.0f}, 0.0f, 1);
    t1.configure("T1", "\xce\xbcs", {0.0f, 10000.0f}, 3180.0f, 1);
    t2.configure("T2", "\xce\xbcs", {0.0f, 10000.0f}, 318.0f, 1);
    t3.configure("T3", "\xce\xbcs", {0.0f, 10000.0f}, 75.0f, 1);
    addParameter(filterModeIndex, &filterMode);
    addParameter(outputLevelIndex, &outputLevel);
    addParameter(t1Index, &t1);
    addParameter(t2Index, &t2);
    addParameter(t3Index, &t3);
}

PhonoFilter::~PhonoFilter() = default;

bool PhonoFilter::setFormats(const AudioFormat& input, const AudioFormat& output)
{
    // Checked before the base stores anything, so a refused format leaves the working set-up intact.
    if (input.sampleRate != output.sampleRate || !describeUnsupportedFormat(input).empty())
        return false;
    std::lock_guard<std::mutex> designGuard(designLock);
    std::lock_guard<std::recursive_mutex> guard(lock);
    BaseAudioProcessor::setFormats(input, output);
    if (input.getNumChannels() >= 1 && input.sampleRate > 0.0)
    {
        prepareBuffers();
        designWithDesignLock();
        reset();
    }
    return true;
}

void PhonoFilter::setIntSetting(int newBlockSize)
{
    std::lock_guard<std::mutex> designGuard(designLock);
    std::lock_guard<std::recursive_mutex> guard(lock);
    BaseAudioProcessor::setIntSetting(newBlockSize);
    if (designed)
    {
        // A filter is prepared for a maximum frame count, so a new block size needs a new design
        // as well as new buffers.
        prepareBuffers();
        designWithDesignLock();
    }
}

void PhonoFilter::setParameterValue(int index, float value, const void* source, bool notify)
{
    BaseAudioProcessor::setParameterValue(index, value, source, notify);
    designIfCurveChanged();
}

void PhonoFilter::resetParameter(int index, bool notify, const void* source)
{
    BaseAudioProcessor::resetParameter(index, notify, source);
    designIfCurveChanged();
}

bool PhonoFilter::takeCurveChanges()
{
    // The non-short-circuit | clears all four marks in one call; with || a second changed
    // parameter would keep its mark and trigger the same design again.
    return filterMode.testAndClearChanged() | t1.testAndClearChanged() | t2.testAndClearChanged() |
           t3.testAndClearChanged();
}

void PhonoFilter::designIfCurveChanged()
{
    // Marks are taken under designLock: a setter that waited for another design finds its mark
    // cleared if that design already covered its change, and skips a second one.
    std::lock_guard<std::mutex> designGuard(designLock);
    if (takeCurveChanges())
        designWithDesignLock();
}

void PhonoFilter::prepareBuffers()
{
    const int channels = inputFormat.getNumChannels();
    const int maxFrames = blockSize > 0 ? blockSize : 4096;
    work = Signal32(channels, maxFrames);
    work.getWritePointers();
    sliceInput = Signal32(channels, maxFrames);
    capacityFrames = maxFrames;
    for (auto& output : outputs)
    {
        output = Signal32(channels, maxFrames);
        output.getWritePointers();
    }
}

std::complex<double> PhonoFilter::evaluateTransferFunction(std::complex<double> s, double time1, double time2,
                                                           double time3) const
{
    const std::complex<double> one(1.0, 0.0);
    // The two modes are reciprocal, so an emphasis followed by a de-emphasis with equal time
    // constants cancels out.
    if (filterMode.get() == FilterMode::deemphasis)
        return (one + s * time2) / ((one + s * time1) * (one + s * time3));
    return (one + s * time1) * (one + s * time3) / (one + s * time2);
}

Signal32 PhonoFilter::getFrequencyResponse(const std::vector<float>& frequencies) const
{
    const double time1 = t1.get() / 1e6;
    const double time2 = t2.get() / 1e6;
    const double time3 = t3.get() / 1e6;
    const auto at = [&](double hz) {
        return std::abs(evaluateTransferFunction({0.0, 2.0 * std::numbers::pi * hz}, time1, time2, time3));
    };
    // Each factor 1 + j w T has a magnitude of at least 1, so this divisor is not 0. With the
    // default de-emphasis |H| is 1 at 0 Hz and about 0.101 at 1 kHz, so the response at 0 Hz comes
    // out near 9.9, or +19.9 dB.
    const double reference = at(referenceHz);
    Signal32 response(1, static_cast<int>(frequencies.size()));
    float* r = response.getWritePointer(0);
    for (std::size_t k = 0; k < frequencies.size(); ++k)
        r[k] = static_cast<float>(at(frequencies[k]) / reference);
    return response;
}

void PhonoFilter::designFilter()
{
    std::lock_guard<std::mutex> designGuard(designLock);
    designWithDesignLock();
}

void PhonoFilter::designWithDesignLock()
{
    // Every change so far is in this design; a later one marks its parameter again and designs once more.
    takeCurveChanges();
    double rate = 0.0;
    int channels = 0;
    int maxFrames = 0;
    int target = 0;
    {
        // From here until it is handed over, the audio thread keeps the filter it has.
        std::lock_guard<std::recursive_mutex> guard(lock);
        rate = inputFormat.sampleRate;
        channels = inputFormat.getNumChannels();
        maxFrames = blockSize > 0 ? blockSize : 4096;
        // Withdraws a design the audio thread has not taken yet, since its filter is about to be
        // overwritten. With the flag down processBlock cannot flip activeFilter, so target stays
        // the idle filter until the handover.
        filterReady = false;
        target = 1 - activeFilter;
    }
    if (channels < 1 || rate <= 0.0)
        return;
    const int m = filterLengthFor(rate);
    // Bins 0 to m / 2 cover 0 Hz to Nyquist: 1025 points about 21.5 Hz apart for 2048 taps at 44.1
    // kHz.
    std::vector<float> frequencies(static_cast<std::size_t>(m / 2 + 1));
    for (std::size_t k = 0; k < frequencies.size(); ++k)
        frequencies[k] = static_cast<float>(static_cast<double>(k) * rate / m);
    const Signal32 h = minimumPhase.makeMinimumPhaseImpulseResponse(getFrequencyResponse(frequencies), m);
    FirFilter& filter = filters[target];
    filter.setImpulseResponse(h.replicateFirstChannel(channels));
    filter.prepare(maxFrames);
    filter.reset();

    std::lock_guard<std::recursive_mutex> guard(lock);
    filterReady = true;
    filterLength = m;
    ++designCount;
    designed = true;
}

void PhonoFilter::reset()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    filters[activeFilter].reset();
}

Signal32 PhonoFilter::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // The filter is not fed during bypass, so its history, and any design waiting, stay as they
    // were until processing resumes.
    if (bypass || !designed)
        return input;
    // A block longer than the buffers runs in slices of their size: growing them here would allocate.
    if (input.getNumFrames() > capacityFrames && capacityFrames > 0)
        return processInSlices(input, capacityFrames, sliceInput, longOutput,
                               [this](const Signal32& slice) { return processBlock(slice); });
    return processBlock(input);
}

Signal32 PhonoFilter::processBlock(const Signal32& input)
{
    if (filterReady)
    {
        activeFilter = 1 - activeFilter;
        filterReady = false;
    }

    const int channels = inputFormat.getNumChannels();
    const int frames = input.getNumFrames();
    copyFiniteInput(input, channels, work);
    const Signal32& filtered = filters[activeFilter].processToOutputs(work)[0];
    const float gain = std::pow(10.0f, outputLevel.get() / 20.0f);
    const int rows = std::min(channels, input.getNumChannels());
    Signal32& out = outputs[nextOutput];
    // Results alternate between two blocks, so writing this one leaves the previous result's block
    // alone.
    nextOutput ^= 1;
    out.makeWritable(rows, frames);
    for (int c = 0; c < rows; ++c)
    {
        const float* y = filtered.getReadPointer(c);
        float* o = out.getWritePointer(c);
        for (int t = 0; t < frames; ++t)
            o[t] = y[t] * gain;
    }
    return out;
}

std::string PhonoFilter::getName() const
{
    return "Phono Filter";
}

int PhonoFilter::getFilterLength() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Covers a finished design at once, even while the audio thread still plays the previous
    // filter.
    return filterLength;
}

int PhonoFilter::getDesignCount() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return designCount;
}
} // namespace kelm::audio
