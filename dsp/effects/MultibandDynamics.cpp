/*
 * Splits audio into four bands with a bank of FIR filters, shapes the dynamics of each band and
 * sums them again, while keeping a smoothed spectrum of the result. prepare builds the bank, the
 * window and the buffers for one format; process then goes through processBlock, which scales,
 * filters, computes gains per band and passes the sum to analyzeOutput. The parameter setters end
 * in installFilterBank, which designs a new bank without holding lock and swaps it in afterwards.
 * lock guards the audio state; designLock and scaleLock are taken before it, and reversing that
 * order could deadlock.
 */
#include "dsp/effects/MultibandDynamics.h"

#include "dsp/effects/ChannelLevels.h"
#include "dsp/effects/DynamicsGainComputer.h"
#include "dsp/effects/OversamplingStage.h"
#include "dsp/filters/FilterDesign.h"
#include "dsp/maths/WindowFunctions.h"
#include "dsp/processors/BlockSlicing.h"
#include "dsp/signals/CopyOutsideLock.h"
#include "dsp/signals/SignalOperations.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace kelm::audio
{
namespace
{
/** The power of two nearer to the given length of the two around it (40 ms -> 2048 at 44.1 and 48 kHz). */
int nearPowerOfTwo(double ms, double rate)
{
    // At 48 kHz, 40 ms is 1920 samples: p climbs to 2048, which is 128 away while 1024 is 896
    // away, so 2048 wins. 100 ms is 4800 samples, and there 4096 beats 8192.
    const double s = std::nearbyint(rate * ms / 1000.0);
    // Negated so that a NaN length ends here too; 2 is the smallest result.
    if (!(s >= 2.0))
        return 2;
    int p = 1;
    while (p < s && p < (1 << 24))
        p *= 2;
    // The comparison is strict, so a tie goes to the lower power.
    return std::abs(p - s) < std::abs(p / 2 - s) ? p : std::max(p / 2, 2);
}

/** A crossover corner the response formulas can take (0 Hz would divide zero by zero at 0 Hz). */
float usableCorner(float hz)
{
    return std::max(hz, 1.0e-3f);
}

// x and y may be the same row, as each sample is read before it is written; callers here scale in
// place.
void scaleRow(const float* x, float g, float* y, int frames)
{
    for (int t = 0; t < frames; ++t)
        y[t] = x[t] * g;
}
} // namespace

// Indices come in blocks of four, one block per band setting, followed by three crossover
// frequencies, three slopes and the two levels. Index 14, for example, is 12 + 2: the knee of the
// third band, named Knee3. The offsets are literals, so a change of bandCount or crossoverCount
// has to move them as well.
MultibandDynamics::MultibandDynamics()
{
    static constexpr float crossoverDefaults[crossoverCount] = {200.0f, 632.5f, 2000.0f};
    for (int k = 0; k < bandCount; ++k)
    {
        const std::string n = std::to_string(k + 1);
        const auto i = static_cast<std::size_t>(k);
        bandGain[i].configure("BandGain" + n, "dB", {-16.0f, 16.0f}, 0.0f, 2);
        thresholdLevel[i].configure("ThresholdLevel" + n, "dB", {-60.0f, 0.0f}, -12.0f, 2);
        ratio[i].configure("Ratio" + n, "", {0.01f, 100.0f}, 2.0f, 2);
        knee[i].configure("Knee" + n, "dB", {0.0f, 24.0f}, 8.0f, 2);
        attackTime[i].configure("AttackTime" + n, "ms", {0.01f, 200.0f}, 1.0f, 2);
        releaseTime[i].configure("ReleaseTime" + n, "ms", {10.0f, 2000.0f}, 200.0f, 1);
        addParameter(k, &bandGain[i]);
        addParameter(k + 4, &thresholdLevel[i]);
        addParameter(k + 8, &ratio[i]);
        addParameter(k + 12, &knee[i]);
        addParameter(k + 16, &attackTime[i]);
        addParameter(k + 20, &releaseTime[i]);
    }
    for (int j = 0; j < crossoverCount; ++j)
    {
        const std::string n = std::to_string(j + 1);
        const auto i = static_cast<std::size_t>(j);
        crossOverFrequency[i].configure("CrossOverFrequency" + n, "Hz", {0.0f, 20000.0f}, crossoverDefaults[j], 1);
        crossOverSlope[i].configure("CrossOverSlope" + n, "dB/oct.", {6.0f, 48.0f}, 12.0f, 1);
        addParameter(24 + j, &crossOverFrequency[i]);
        addParameter(27 + j, &crossOverSlope[i]);
    }
    inputLevel.configure("InputLevel", "dB", {-16.0f, 16.0f}, 0.0f, 2);
    outputLevel.configure("OutputLevel", "dB", {-16.0f, 16.0f}, 0.0f, 2);
    addParameter(30, &inputLevel);
    addParameter(31, &outputLevel);
}

MultibandDynamics::~MultibandDynamics() = default;

bool MultibandDynamics::setFormats(const AudioFormat& input, const AudioFormat& output)
{
    // Checked before the base stores the formats, which is what keeps the previous set-up intact
    // on a refusal.
    if (input.sampleRate != output.sampleRate || input.getNumChannels() != output.getNumChannels() ||
        !describeUnsupportedFormat(input).empty())
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock);
    BaseAudioProcessor::setFormats(input, output);
    prepare();
    return true;
}

// A size of zero or less keeps the earlier maxFrames. Once prepared, a call rebuilds everything,
// which also clears the filter history and the detectors; before that, the size waits for
// setFormats.
void MultibandDynamics::setIntSetting(int newBlockSize)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    BaseAudioProcessor::setIntSetting(newBlockSize);
    if (newBlockSize > 0)
        maxFrames = newBlockSize;
    if (prepared)
        prepare();
}

// Both callers hold lock, so no block runs while the buffers are replaced. reset locks again at
// the end, which works because the mutex is recursive.
void MultibandDynamics::prepare()
{
    channels = inputFormat.getNumChannels();
    const double rate = inputFormat.sampleRate;
    filterLength = nearPowerOfTwo(40.0, rate);
    reportedOutputDelay = filterLength / 2;
    // The change flags are cleared before the design reads the values. A crossover moved during
    // the design then leaves its flag set, and installFilterBank designs again; clearing
    // afterwards would lose that change.
    for (auto& p : crossOverFrequency)
        p.testAndClearChanged();
    for (auto& p : crossOverSlope)
        p.testAndClearChanged();
    // Zero forces ensureCapacity to reallocate even when maxFrames is unchanged, since the channel
    // count may differ.
    capacity = 0;
    filterBank = designFilterBank(channels, rate, filterLength, maxFrames);
    // Marks a design still running in installFilterBank as outdated, as it was made for the former
    // format.
    ++preparation;
    ensureCapacity(maxFrames);

    frameLength = nearPowerOfTwo(100.0, rate);
    fft.setSize(frameLength);
    analysisWindow = makeHannWindow(channels, frameLength);
    const std::vector<float> sums = analysisWindow.getChannelSums();
    for (int c = 0; c < channels; ++c)
    {
        float* w = analysisWindow.getWritePointer(c);
        // The window now sums to 1, so a bin is a weighted mean and its size does not depend on
        // the frame length.
        scaleRow(w, 1.0f / sums[static_cast<std::size_t>(c)], w, frameLength);
    }
    // analyzeOutput leaves fewer than frameLength frames queued and a block brings at most
    // maxFrames, so this capacity is enough.
    analysisFifo.prepare(channels, frameLength + maxFrames);
    frame = Signal32(channels, frameLength);
    frameSpectrum = ComplexSignal32(channels, frameLength / 2 + 1);
    magnitudes = Signal32(channels, frameLength / 2 + 1);
    spectrum = Signal32(channels, frameLength / 2 + 1);
    // The old spectrum may have another size or rate; the next frame is therefore copied instead
    // of smoothed into it.
    hasSpectrum = false;
    for (auto& out : outputs)
        out = Signal32(channels, maxFrames);
    sliceInput = Signal32(channels, maxFrames);
    sliceInput.getWritePointers();
    // Set before reset, which does nothing while this is false.
    prepared = true;
    reset();
}

// Only grows the buffers, so on the audio thread a block within the prepared size returns at once.
// The bank is prepared for the same size, which keeps the two in step.
void MultibandDynamics::ensureCapacity(int frames)
{
    if (frames <= capacity)
        return;
    capacity = frames;
    for (Signal32* buffer : {&scaledInput, &bandSignal, &level, &linked, &gain})
    {
        *buffer = Signal32(channels, capacity);
        buffer->getWritePointers(); // the row cache, made here rather than on the audio thread
    }
    if (filterBank)
        filterBank->prepare(capacity);
}

// The base stores the value first; installFilterBank then finds the change by its flag and returns
// early for parameters other than crossovers. Call this without holding lock, or the audio thread
// waits for the whole design.
void MultibandDynamics::setParameterValue(int index, float value, const void* source, bool notify)
{
    BaseAudioProcessor::setParameterValue(index, value, source, notify);
    installFilterBank();
}

void MultibandDynamics::resetParameter(int index, bool notify, const void* source)
{
    BaseAudioProcessor::resetParameter(index, notify, source);
    installFilterBank();
}

// Works in three steps: collect the changes, copy the set-up under lock, then design unlocked and
// lock again for the swap. The set-up can change between the two locks, so it is compared once
// more before the swap.
void MultibandDynamics::installFilterBank()
{
    // Designed here, on the thread that moved a crossover: the audio thread only finds the new bank swapped in.
    const std::lock_guard<std::mutex> designing(designLock);
    bool crossoverChanged = false;
    // testAndClearChanged stands on the left so that it runs for every parameter. With the
    // operands exchanged, || would skip the flags after the first change, and they would trigger a
    // needless second design later.
    for (auto& p : crossOverFrequency)
        crossoverChanged = p.testAndClearChanged() || crossoverChanged;
    for (auto& p : crossOverSlope)
        crossoverChanged = p.testAndClearChanged() || crossoverChanged;
    if (!crossoverChanged)
        return;
    int channelCount = 0;
    double rate = 0.0;
    int length = 0;
    int blockFrames = 0;
    std::uint64_t designedFor = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (!prepared)
            return; // prepare designs from the values then
        channelCount = channels;
        rate = inputFormat.sampleRate;
        length = filterLength;
        // The new bank is sized for the current capacity, so the audio thread does not have to
        // grow it after the swap.
        blockFrames = capacity;
        designedFor = preparation;
    }
    // Declared before the guard below: locals are destroyed in reverse order, so the lock is
    // released first and the old bank is freed after that.
    std::unique_ptr<FirFilter> fresh = designFilterBank(channelCount, rate, length, blockFrames);
    std::lock_guard<std::recursive_mutex> guard(lock);
    // A preparation meanwhile designed its own bank from the latest values.
    if (designedFor != preparation || blockFrames != capacity)
        return;
    // Has to happen under the lock and before the swap, while the old bank's history is up to
    // date; otherwise the new filters would start from silence and leave a gap in the sound.
    fresh->continueFrom(*filterBank);
    // The old bank leaves with fresh, after the lock.
    std::swap(filterBank, fresh);
}

// Uses frequency sampling: the wanted response is set on m / 2 + 1 bins, transformed back to m
// samples and windowed. It reads the crossover parameters but none of the state under lock, so it
// can run unlocked on copies of the set-up.
std::unique_ptr<FirFilter> MultibandDynamics::designFilterBank(int channelCount, double rate, int m,
                                                               int blockFrames) const
{
    const int bins = m / 2 + 1;
    std::vector<float> frequencies(static_cast<std::size_t>(bins));
    // Bins are rate / m apart: at 48 kHz with m = 2048 that is 23.4375 Hz, and the last bin, 1024,
    // lies at 24000 Hz.
    for (int j = 0; j < bins; ++j)
        frequencies[static_cast<std::size_t>(j)] = static_cast<float>(j * rate / m);
    const Signal32 window = makeHannWindow(1, m);

    RealFft inverse;
    inverse.setSize(m);
    std::vector<std::complex<float>> spectrumRow(static_cast<std::size_t>(bins));
    std::vector<float> response(static_cast<std::size_t>(m));
    std::vector<Signal32> responses;
    for (int k = 0; k < bandCount; ++k)
    {
        // The power response serves directly as the filter's amplitude. The band powers sum to
        // about 1, so the in-phase outputs add up to roughly the delayed input when all gains are
        // 1.
        const Signal32 power = getBandResponse(k, frequencies);
        for (int quadrature = 0; quadrature < 2; ++quadrature)
        {
            for (int j = 0; j < bins; ++j)
            {
                // Phase pi on odd bins delays by m / 2; the second filter is a quarter period ahead of the first.
                const float b = power.getReadPointer(0)[j] * (j % 2 == 0 ? 1.0f : -1.0f);
                // A real signal has real values at 0 Hz and at half the rate, so a quarter-period
                // shift cannot exist there and the quadrature filter gets 0 on those two bins.
                const bool edge = j == 0 || j == bins - 1;
                spectrumRow[static_cast<std::size_t>(j)] =
                    quadrature == 0 ? std::complex<float>(b, 0.0f) : std::complex<float>(0.0f, edge ? 0.0f : b);
            }
            inverse.inverse(spectrumRow.data(), response.data());
            Signal32 ir(channelCount, m);
            for (int c = 0; c < channelCount; ++c)
            {
                float* h = ir.getWritePointer(c);
                // The division by m completes the inverse transform, which is used unscaled. The
                // window, highest around the delay of m / 2, fades both ends of the response and
                // so reduces ripple.
                for (int i = 0; i < m; ++i)
                    h[i] = response[static_cast<std::size_t>(i)] * window.getReadPointer(0)[i] / static_cast<float>(m);
            }
            // The order is a contract with processBlock: band k has its in-phase filter at 2k and
            // its quadrature filter at 2k + 1, eight in all.
            responses.push_back(std::move(ir));
        }
    }
    auto bank = std::make_unique<FirFilter>();
    bank->setImpulseResponses(responses);
    bank->prepare(blockFrames);
    return bank;
}

// Starts each channel's detector at a linear level one knee width below the threshold. With the
// defaults that is -12 - 8 = -20 dB, or 0.1. It depends on channels, so prepare sets that first.
void MultibandDynamics::resetDetectors()
{
    for (int k = 0; k < bandCount; ++k)
    {
        const auto i = static_cast<std::size_t>(k);
        detectorState[i].assign(static_cast<std::size_t>(channels),
                                std::pow(10.0f, (thresholdLevel[i].get() - knee[i].get()) / 20.0f));
    }
}

LatencyInfo MultibandDynamics::getLatencyInfo()
{
    LatencyInfo info;
    info.outputDelay = reportedOutputDelay.load();
    return info;
}

void MultibandDynamics::reset()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!prepared)
        return;
    filterBank->reset();
    resetDetectors();
    analysisFifo.clear();
}

// The lock is held for the whole block, so a bank swap or a writer change falls between blocks,
// not inside one.
Signal32 MultibandDynamics::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!prepared)
        return input;
    if (bypass)
        return input;
    if (input.getNumFrames() > maxFrames)
        // Longer than announced: slices of the announced size, so the bank, the detectors and the analysis
        // keep their state and their buffers.
        return processInSlices(input, maxFrames, sliceInput, longOutput,
                               [this](const Signal32& slice) { return processBlock(slice); });
    return processBlock(input);
}

// Runs under lock with at most maxFrames frames, either the whole input or one slice of it.
Signal32 MultibandDynamics::processBlock(const Signal32& input)
{
    const int frames = input.getNumFrames();
    Signal32& out = outputs[nextOutput];
    // The two buffers take turns, so the result of one call is not overwritten by the next.
    nextOutput ^= 1;
    out.makeWritable(channels, frames);
    // Returns after the reshape, so an empty block still has the right channel count, and no state
    // advances.
    if (frames == 0)
        return out;
    ensureCapacity(frames);
    // Keeps decaying filter and detector tails from falling into denormal numbers, which are slow
    // to compute on many processors.
    enableFlushToZero();

    // Also fits the input to the prepared channel count, which the loops below rely on.
    copyFiniteInput(input, channels, scaledInput);
    const float inGain = std::pow(10.0f, inputLevel.get() / 20.0f);
    for (int c = 0; c < channels; ++c)
    {
        float* x = scaledInput.getWritePointer(c);
        scaleRow(x, inGain, x, frames);
    }
    const std::vector<Signal32>& bands = filterBank->processToOutputs(scaledInput);
    const double rate = inputFormat.sampleRate;

    for (int k = 0; k < bandCount; ++k)
    {
        const auto i = static_cast<std::size_t>(k);
        const float g = std::pow(10.0f, bandGain[i].get() / 20.0f);
        const Signal32& inPhase = bands[2 * i];
        const Signal32& quadrature = bands[2 * i + 1];
        bandSignal.makeWritable(channels, frames);
        level.makeWritable(channels, frames);
        for (int c = 0; c < channels; ++c)
        {
            const float* re = inPhase.getReadPointer(c);
            const float* im = quadrature.getReadPointer(c);
            float* band = bandSignal.getWritePointer(c);
            float* l = level.getWritePointer(c);
            for (int t = 0; t < frames; ++t)
            {
                // The band gain comes before the detector, so raising it also pushes the level
                // against the threshold: a band at -20 dB with a gain of 6 dB is measured at -14
                // dB.
                band[t] = re[t] * g;
                const float q = im[t] * g;
                // The in-phase and quadrature samples act as two sides of a right triangle: 0.3
                // and 0.4 give 0.5. For a steady sine the result stays near its amplitude instead
                // of swinging at twice its frequency.
                l[t] = std::sqrt(band[t] * band[t] + q * q);
            }
        }
        linkChannelLevels(level, 100.0f, linked);
        // Made anew for each block, so moved parameters take effect at the next block. What has to
        // last between blocks is kept in detectorState.
        const auto computer = DynamicsGainComputer::make(thresholdLevel[i].get(), ratio[i].get(), knee[i].get(),
                                                         attackTime[i].get(), releaseTime[i].get(), rate);
        gain.makeWritable(channels, frames);
        for (int c = 0; c < channels; ++c)
        {
            float* gc = gain.getWritePointer(c);
            computer.run(linked.getReadPointer(c), gc, frames, detectorState[i][static_cast<std::size_t>(c)]);
            float* band = bandSignal.getWritePointer(c);
            float* sum = out.getWritePointer(c);
            for (int t = 0; t < frames; ++t)
            {
                band[t] *= gc[t];
                // The first band assigns instead of adding, because out still holds samples of an
                // earlier block.
                sum[t] = k == 0 ? band[t] : sum[t] + band[t];
            }
        }
        // Writers see the band after its gain but before the output level.
        for (BaseAudioWriter* writer : outputWriters[i])
            writer->write(bandSignal);
        for (BaseAudioWriter* writer : gainWriters[i])
            writer->write(gain);
    }

    const float outGain = std::pow(10.0f, outputLevel.get() / 20.0f);
    for (int c = 0; c < channels; ++c)
    {
        float* y = out.getWritePointer(c);
        scaleRow(y, outGain, y, frames);
    }
    analyzeOutput(out);
    return out;
}

// Adds a finished block to the queue and analyses as many whole frames as are ready: none for a
// short block, several for a long one.
void MultibandDynamics::analyzeOutput(const Signal32& block)
{
    analysisFifo.push(block);
    const int hop = frameLength / 2;
    const int bins = frameLength / 2 + 1;
    // 48 dB per second over one hop. At 48 kHz the frame is 4096 and the hop 2048, which makes
    // 2.048 dB and a factor of about 0.79.
    const auto decay = static_cast<float>(std::pow(10.0, -(hop * 48.0 / inputFormat.sampleRate) / 20.0));
    while (analysisFifo.size() >= frameLength)
    {
        analysisFifo.peekInto(frame);
        for (int c = 0; c < channels; ++c)
        {
            float* x = frame.getWritePointer(c);
            const float* w = analysisWindow.getReadPointer(c);
            for (int t = 0; t < frameLength; ++t)
                x[t] *= w[t];
        }
        fft.forward(frame, frameSpectrum);
        for (int c = 0; c < channels; ++c)
            getMagnitudes(frameSpectrum.getReadPointer(c), magnitudes.getWritePointer(c), bins);
        if (!hasSpectrum)
        {
            for (int c = 0; c < channels; ++c)
                copySamples(magnitudes.getReadPointer(c), spectrum.getWritePointer(c), bins);
            hasSpectrum = true;
        }
        else
        {
            for (int c = 0; c < channels; ++c)
            {
                const float* fresh = magnitudes.getReadPointer(c);
                float* stored = spectrum.getWritePointer(c);
                for (int j = 0; j < bins; ++j)
                {
                    const float d = fresh[j] - stored[j];
                    // A rise is taken over at once, while a fall covers only the share 1 - decay
                    // of the distance. From a stored 1.0, a fresh 2.0 gives 2.0 and a fresh 0
                    // gives about 0.79.
                    stored[j] += std::max(d, 0.0f) + (1.0f - decay) * std::min(d, 0.0f);
                }
            }
        }
        // peekInto left the frame queued; dropping only half of it makes the next frame overlap by
        // half. It also shrinks the queue, which ends the loop.
        analysisFifo.skip(hop);
    }
}

Signal32 MultibandDynamics::getSpectrum(unsigned pointCount)
{
    // Held throughout, because scale and spectrumCopy are shared by all callers. The audio thread
    // does not take this lock, so the slow mapping cannot hold it up.
    std::lock_guard<std::mutex> scaleGuard(scaleLock);
    int bins = 0;
    double rate = 0.0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        bins = frameLength / 2 + 1;
        rate = inputFormat.sampleRate;
    }
    if (pointCount != scalePoints || bins != scaleBins)
    {
        // The mapping takes x from 0 to 1 and returns a fraction of half the rate. At 48 kHz, x =
        // 0 gives 20 / 24000, x = 1 gives 1, and x = 0.5 gives about 693 Hz, the geometric middle,
        // or 0.029.
        const double top = std::log10(rate / 2.0);
        const double bottom = std::log10(20.0);
        scale.setup(bins, static_cast<int>(pointCount),
                    [=](double x) { return std::pow(10.0, bottom + x * (top - bottom)) / (rate / 2.0); });
        scalePoints = pointCount;
        scaleBins = bins;
    }
    // Grown outside the lock the first time and after a format change; otherwise the lock covers a copy.
    copyOutsideLock(lock, spectrumCopy,
                    [this] { return std::array<SignalPart, 1>{hasSpectrum ? wholeSignal(spectrum) : SignalPart{}}; });
    if (spectrumCopy[0].isEmpty())
        return Signal32();
    return scale.map(spectrumCopy[0]);
}

std::string MultibandDynamics::getName() const
{
    return "Multiband Dynamics";
}

float MultibandDynamics::computeOutputLevel(float threshold, float ratioValue, float kneeWidth,
                                            float inputLevelDb) noexcept
{
    return computeDynamicsOutputLevel(threshold, ratioValue, kneeWidth, inputLevelDb);
}

void MultibandDynamics::getTransferCurve(int band, float fromLevel, float toLevel, Signal32& curve) const
{
    const int n = curve.getNumFrames();
    // At least two points are needed, or the step below would divide by zero.
    if (band < 0 || band >= bandCount || curve.getNumChannels() < 1 || n < 2)
        return;
    const auto i = static_cast<std::size_t>(band);
    // Read once before the loop, so a parameter moved meanwhile cannot bend the curve halfway.
    const float t = thresholdLevel[i].get();
    const float r = ratio[i].get();
    const float w = knee[i].get();
    float* y = curve.getWritePointer(0);
    const float step = (toLevel - fromLevel) / static_cast<float>(n - 1);
    for (int p = 0; p < n; ++p)
        y[p] = computeOutputLevel(t, r, w, fromLevel + static_cast<float>(p) * step);
}

// Starts from 1 at every frequency and multiplies in the edges the band has: a high-pass at
// crossover band - 1 and a low-pass at crossover band. By default band 1 therefore lies between
// 200 and 632.5 Hz. The outer bands have one edge each.
Signal32 MultibandDynamics::getBandResponse(int band, const std::vector<float>& frequencies) const
{
    if (band < 0 || band >= bandCount)
        return Signal32();
    const int count = static_cast<int>(frequencies.size());
    Signal32 result(1, count, 1.0f);
    float* r = result.getWritePointer(0);
    if (band > 0)
    {
        const auto j = static_cast<std::size_t>(band - 1);
        const Signal32 highPass = makeHighPassResponse(frequencies, usableCorner(crossOverFrequency[j].get()),
                                                       crossOverSlope[j].get() / 3.0f, 0.0f);
        for (int f = 0; f < count; ++f)
            r[f] *= highPass.getReadPointer(0)[f];
    }
    if (band < bandCount - 1)
    {
        const auto j = static_cast<std::size_t>(band);
        const Signal32 lowPass = makeLowPassResponse(frequencies, usableCorner(crossOverFrequency[j].get()),
                                                     crossOverSlope[j].get() / 3.0f, 0.0f);
        for (int f = 0; f < count; ++f)
            r[f] *= lowPass.getReadPointer(0)[f];
    }
    // Squared after both edges are in, which turns the amplitude product into the power that
    // designFilterBank uses.
    for (int f = 0; f < count; ++f)
        r[f] *= r[f];
    return result;
}

// The list keeps the bare pointer, so the writer must not be null and has to outlive its entry. A
// writer added twice is called twice per block.
void MultibandDynamics::addOutputWriter(int band, BaseAudioWriter* writer)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (band >= 0 && band < bandCount)
        outputWriters[static_cast<std::size_t>(band)].push_back(writer);
}

// Drops all entries of this writer. As process holds the lock while it writes, another thread may
// destroy the writer once this returns, provided no other list still has it.
void MultibandDynamics::removeOutputWriter(int band, BaseAudioWriter* writer)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (band >= 0 && band < bandCount)
        outputWriters[static_cast<std::size_t>(band)].remove(writer);
}

void MultibandDynamics::addGainWriter(int band, BaseAudioWriter* writer)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (band >= 0 && band < bandCount)
        gainWriters[static_cast<std::size_t>(band)].push_back(writer);
}

void MultibandDynamics::removeGainWriter(int band, BaseAudioWriter* writer)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (band >= 0 && band < bandCount)
        gainWriters[static_cast<std::size_t>(band)].remove(writer);
}

// Waits for a running block, unlike getLatencyInfo, which reads an atomic.
int MultibandDynamics::getFilterLength() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return filterLength;
}

int MultibandDynamics::getAnalysisFrameLength() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return frameLength;
}
} // namespace kelm::audio
