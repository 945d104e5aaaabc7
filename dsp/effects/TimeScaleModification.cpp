/*
 * Changes the duration of audio at unchanged pitch with a phase vocoder: frames are read and
 * written at the same hop, and the length changes because a frame is synthesized several times or
 * dropped. process cleans and queues a block, then hands one frame per hop to processFrame, which
 * looks one hop ahead, finds onsets and peaks and pushes the resynthesized frames into the
 * overlap-add buffer that popAll drains. Spectra and phases are handed from frame to frame, so
 * frames must come in order. Nothing is produced until setFormats has accepted a format.
 */
#include "dsp/effects/TimeScaleModification.h"

#include "dsp/maths/WindowFunctions.h"
#include "dsp/signals/SignalOperations.h"

#include <cmath>
#include <numbers>

namespace kelm::audio
{
namespace
{
/** The onset test: a rise of the smoothed energy by more than this factor from one hop to the next. */
constexpr float onsetRise = 1.3f;
// Smallest divisor of the onset ratios: it prevents a division by zero after silence and keeps a
// level below 1.3e-5 from counting as an onset.
constexpr float onsetFloor = 1e-5f;
} // namespace

// Sizes are taken from the scaler once, here, so configure builds a new buffer after changing
// them. The ring has overlap + 1 frames: those being summed and the newest.
TimeScaleModification::OverlapAddBuffer::OverlapAddBuffer(const TimeScaleModification& scaler) : owner(scaler)
{
    const int n = owner.frameSize.load();
    const int o = owner.overlap.load();
    const int h = owner.getHopSize();
    const int ch = owner.channels;
    frames.reserve(static_cast<std::size_t>(o + 1));
    for (int i = 0; i <= o; ++i)
        frames.emplace_back(ch, n, 0.0f);
    hop = Signal32(ch, h, 0.0f);
    // One call takes at most (block + N) / hop frames, each synthesized at most four times.
    const int capacity = 4 * (owner.maxBlockFrames + n) + n;
    output.prepare(ch, capacity);
    outputs[0] = Signal32(ch, capacity, 0.0f);
    outputs[1] = Signal32(ch, capacity, 0.0f);
}

// Emits one hop as soon as more than overlap frames are held. The newest frame is not part of that
// sum, so the output trails by one more hop, which getLatencyInfo counts.
void TimeScaleModification::OverlapAddBuffer::push(const Signal32& frame)
{
    const int capacity = static_cast<int>(frames.size());
    frames[static_cast<std::size_t>((oldest + held) % capacity)].copySamplesFrom(frame);
    ++held;
    const int o = owner.overlap.load();
    const int h = owner.getHopSize();
    while (held > o)
    {
        hop.clear();
        for (int i = 0; i < o; ++i)
        {
            const Signal32& f = frames[static_cast<std::size_t>((oldest + i) % capacity)];
            // Frames lie one hop apart, so an older frame contributes a later part: with n = 4096
            // and h = 1024 the oldest gives samples 3072 to 4095 and the newest of the four gives
            // 0 to 1023.
            const int start = (o - 1 - i) * h;
            for (int c = 0; c < hop.getNumChannels(); ++c)
            {
                const float* from = f.getReadPointer(c) + start;
                float* to = hop.getWritePointer(c);
                for (int t = 0; t < h; ++t)
                    to[t] += from[t];
            }
        }
        output.push(hop);
        producedAny = true;
        oldest = (oldest + 1) % capacity;
        --held;
    }
}

// Fills the ring with the overlap - 1 frames that would have come before the first one, had
// silence preceded the input. Without them the output would fade in, as its first hops would lack
// overlapping partners. Needs an empty ring and must run before the first push.
void TimeScaleModification::OverlapAddBuffer::prime(const Signal32& first)
{
    const int n = owner.frameSize.load();
    const int o = owner.overlap.load();
    const int h = owner.getHopSize();
    const int capacity = static_cast<int>(frames.size());
    const auto scale = static_cast<float>(n);
    for (int i = 1; i < o; ++i)
    {
        Signal32& f = frames[static_cast<std::size_t>((oldest + held) % capacity)];
        const int length = i * h;
        const int start = n - length;
        for (int c = 0; c < f.getNumChannels(); ++c)
        {
            float* to = f.getWritePointer(c);
            zeroSamples(to, start);
            const float* x = first.getReadPointer(c);
            const float* a = owner.analysisWindow.getReadPointer(c) + start;
            const float* s = owner.synthesisWindow.getReadPointer(c) + start;
            // The factor n cancels the 1 / n in the synthesis window, since these samples did not
            // pass through the FFT.
            for (int t = 0; t < length; ++t)
                to[start + t] = x[t] * scale * a[t] * s[t];
        }
        ++held;
    }
}

// The stored frames may keep old samples: prime and push overwrite a whole frame before it is
// summed.
void TimeScaleModification::OverlapAddBuffer::clear()
{
    oldest = 0;
    held = 0;
    output.clear();
    nextOutput = 0;
    producedAny = false;
}

Signal32 TimeScaleModification::OverlapAddBuffer::popAll()
{
    // Empty until the first hop after a clear; later, a call without a new hop returns the channel
    // rows with zero frames.
    if (!producedAny)
        return {};
    // Two buffers take turns, so the next call does not write into the one used for this result.
    Signal32& out = outputs[nextOutput];
    nextOutput ^= 1;
    const int ch = hop.getNumChannels();
    out.makeWritable(ch, static_cast<int>(output.size()));
    output.popInto(out);
    return out;
}

TimeScaleModification::TimeScaleModification()
{
    // The upper limit of 400 % is what bounds a frame to four repetitions; the output capacity in
    // OverlapAddBuffer must grow if this limit does.
    timeScaleFactor.configure("TimeScaleFactor", "%", {25.0f, 400.0f}, 100.0f, 2);
    addParameter(timeScaleFactorIndex, &timeScaleFactor);
}

TimeScaleModification::~TimeScaleModification() = default;

int TimeScaleModification::frameSizeFor(double sampleRate) noexcept
{
    return nearestPowerOfTwoFrameSize(sampleRate, 12.5);
}

bool TimeScaleModification::setFormats(const AudioFormat& input, const AudioFormat& output)
{
    if (input.sampleRate != output.sampleRate || input.getNumChannels() != output.getNumChannels() ||
        !describeUnsupportedFormat(input).empty())
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock);
    const int n = frameSizeFor(input.sampleRate);
    // configure divides by n / 4, so smaller frames are refused. A size of 0 makes process return
    // empty blocks and setIntSetting skip the rebuild.
    if (n < 4)
    {
        frameSize = 0;
        return false;
    }
    BaseAudioProcessor::setFormats(input, output);
    frameSize = n;
    channels = input.getNumChannels();
    // configure reads the frame size, the channel count and the stored format, so it follows them;
    // reset then clears the overlap-add buffer that configure built.
    configure();
    reset();
    return true;
}

void TimeScaleModification::setIntSetting(int newBlockSize)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    BaseAudioProcessor::setIntSetting(newBlockSize);
    // Requests of 512 and 4096 both prepare 4096 frames, so switching between them returns early
    // and keeps the stream's history. A different prepared size rebuilds the buffers and restarts
    // the stream.
    const int wanted = std::max(newBlockSize, 4096);
    if (wanted == maxBlockFrames)
        return;
    maxBlockFrames = wanted;
    if (frameSize.load() > 0)
    {
        configure();
        reset();
    }
}

void TimeScaleModification::configure()
{
    const int n = frameSize.load();
    // Gives 4 for each power of two from 4 up. It has to be stored before updateWindows and the
    // overlap-add buffer read it.
    overlap = n / (n / 4);
    const int bins = n / 2 + 1;
    const int h = getHopSize();
    transientCounters.assign(static_cast<std::size_t>(bins), 0);
    updateWindows();

    // A Hamming kernel about 3 kHz wide, normalised to unit sum.
    const auto taps = static_cast<int>(std::nearbyint(n * 3000.0 / inputFormat.sampleRate));
    // The width is counted in bins: at 48 kHz and n = 4096 it is 4096 * 3000 / 48000 = 256 taps.
    Signal32 kernel = makeHammingWindow(1, std::max(taps, 1));
    kernel.divideByConstantInPlace(getSum(kernel));
    smoothing.setImpulseResponse(kernel);

    if (fft.getSize() != n)
        fft.setSize(n);
    // process leaves at most n frames queued, so n plus one block of the prepared size fits, with
    // a hop to spare.
    inputFifo.prepare(channels, n + h + maxBlockFrames);
    inputGuard.prepare(channels, maxBlockFrames);

    for (Signal32* s : {&currentPhase, &currentMagnitude, &previousMagnitude, &outputPhase, &advancedMagnitude,
                        &advancedPhase, &scratchMagnitude, &phaseIncrement, &magnitude, &psi, &theta})
        *s = Signal32(channels, bins, 0.0f);
    for (Signal32* s :
         {&currentOnset, &previousOnset, &advancedOnset, &onsetSum, &channelSumCurrent, &channelSumAdvanced})
        *s = Signal32(1, bins, 0.0f);
    for (Signal32* s : {&analysisFrame, &advancedFrame, &windowed, &synthesized})
        *s = Signal32(channels, n, 0.0f);
    transientAccumulator = Signal32(channels, n, 0.0f);
    binMask = Signal32(1, bins, 1.0f);
    spectrum = ComplexSignal32(channels, bins);
    peaks.reserve(static_cast<std::size_t>(bins));
    overlapAdd = std::make_unique<OverlapAddBuffer>(*this);
}

// Analysis times synthesis window is the squared power-complementary window, which sums to 1 at a
// hop of half its length, so overlap-add keeps the level. With n = 4096 and overlap 4 it is 2048
// samples long and covers 1024 to 3071; processFrame relies on the zeros around it.
void TimeScaleModification::updateWindows()
{
    const int n = frameSize.load();
    const int o = overlap.load();
    const int h = getHopSize();
    const int length = (2 * n) / o;
    const Signal32 w = makePowerComplementaryWindow(1, length);
    Signal32 analysis(1, n, 0.0f);
    copySamples(w.getReadPointer(0), analysis.getWritePointer(0) + (n - length) / 2, length);
    analysisWindow = analysis.replicateFirstChannel(channels);
    synthesisWindow = analysis.multiplyByConstant(1.0f / static_cast<float>(n)).replicateFirstChannel(channels);
    onsetGate = Signal32(channels, n, 0.0f);
    onsetGate.fill(1.0f, n / 2, n / 2 + h);
}

// Reads the sizes without taking the lock. For n = 4096 and overlap 4 the latency is 4096 + 1024 =
// 5120 frames: the filled frame plus the hop the overlap-add buffer holds back.
LatencyInfo TimeScaleModification::getLatencyInfo()
{
    LatencyInfo info;
    const int n = frameSize.load();
    info.latency = n + n / std::max(overlap.load(), 1);
    info.rateRatio = static_cast<double>(timeScaleFactor.get()) / 100.0;
    return info;
}

// The spectra and phases are not cleared here: firstFrame makes processFrame seed them from the
// next frame and makes process prime the overlap-add buffer again.
void TimeScaleModification::reset()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    inputFifo.clear();
    firstFrame = true;
    position = 0.0f;
    synthesizedFrames = 0;
    if (frameSize.load() <= 0)
    {
        overlapAdd.reset();
        return;
    }
    overlapAdd->clear();
    transientAccumulator.clear();
    binMask.fill(1.0f);
    transientCounters.resize(static_cast<std::size_t>(frameSize.load() / 2 + 1), 0);
}

std::string TimeScaleModification::getName() const
{
    return "Time Stretch";
}

// Returns the hops this block completes, so output and input lengths differ. At 100 % with n =
// 4096 and h = 1024, a first block of 4096 frames returns nothing because the queue must exceed n;
// a second one runs four frames and returns three hops, 3072 frames. The bypass argument has no
// effect.
Signal32 TimeScaleModification::process(const Signal32& input, bool)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const int n = frameSize.load();
    if (n <= 0 || overlapAdd == nullptr)
        return {};
    const Signal32& block = inputGuard.apply(input, channels);
    if (block.getNumFrames() > 0)
        inputFifo.push(block);
    const int h = getHopSize();
    while (inputFifo.size() > n)
    {
        inputFifo.peekInto(analysisFrame);
        inputFifo.skip(h);
        // Priming must precede the first push, and the flag may fall only after processFrame,
        // which also reads it.
        if (firstFrame)
            overlapAdd->prime(analysisFrame);
        processFrame(analysisFrame);
        firstFrame = false;
    }
    return overlapAdd->popAll();
}

// windowed and spectrum are scratch shared with onsetSpectrum and synthesize, so the phases are
// taken before either can overwrite them.
void TimeScaleModification::analyse(const Signal32& x, Signal32& mag, Signal32& phase)
{
    const int n = frameSize.load();
    const int bins = n / 2 + 1;
    for (int c = 0; c < channels; ++c)
    {
        float* w = windowed.getWritePointer(c);
        multiplyRows(x.getReadPointer(c), analysisWindow.getReadPointer(c), w, n);
        std::complex<float>* z = spectrum.getWritePointer(c);
        fft.forward(w, z);
        getMagnitudes(z, mag.getWritePointer(c), bins);
    }
    spectrum.getPhaseInto(phase);
}

// Sums the channels, so that an onset is decided once for all of them. Applied to a frame and to
// the same frame one hop ahead, the gate picks two adjacent stretches of sound that do not
// overlap, which makes their ratio a clear measure of a rise.
void TimeScaleModification::onsetSpectrum(const Signal32& x, Signal32& onset)
{
    const int n = frameSize.load();
    const int h = getHopSize();
    const int bins = n / 2 + 1;
    float* total = onsetSum.getWritePointer(0);
    zeroSamples(total, bins);
    float* mag = scratchMagnitude.getWritePointer(0);
    for (int c = 0; c < channels; ++c)
    {
        // The gate keeps the hop just after the frame's centre.
        float* w = windowed.getWritePointer(c);
        zeroSamples(w, n);
        multiplyRows(x.getReadPointer(c) + n / 2, onsetGate.getReadPointer(c) + n / 2, w + n / 2, h);
        std::complex<float>* z = spectrum.getWritePointer(c);
        fft.forward(w, z);
        getMagnitudes(z, mag, bins);
        for (int k = 0; k < bins; ++k)
            total[k] += mag[k];
    }
    smoothing.convolveCentred(total, onset.getWritePointer(0), bins);
}

// Uses channel sums so that all channels lock to the same peaks. The two lowest bins are compared
// only upwards and the two highest only downwards; silence has no peaks, as 0 > 0 fails.
void TimeScaleModification::findPeaks()
{
    const int bins = frameSize.load() / 2 + 1;
    float* s = channelSumCurrent.getWritePointer(0);
    float* t = channelSumAdvanced.getWritePointer(0);
    zeroSamples(s, bins);
    zeroSamples(t, bins);
    for (int c = 0; c < channels; ++c)
    {
        const float* m = currentMagnitude.getReadPointer(c);
        const float* a = advancedMagnitude.getReadPointer(c);
        for (int k = 0; k < bins; ++k)
        {
            s[k] += m[k];
            t[k] += a[k];
        }
    }
    peaks.clear();
    int k = 0;
    while (k < bins)
    {
        float neighbour = 0.0f;
        float advancedNeighbours = 0.0f;
        if (k >= 2)
        {
            neighbour = std::max(s[k - 1], 0.0f);
            advancedNeighbours = t[k - 1];
        }
        if (k < bins - 2)
        {
            neighbour = std::max(neighbour, s[k + 1]);
            advancedNeighbours += t[k + 1];
        }
        // A peak of the current frame that the next frame still holds.
        if (s[k] > neighbour && t[k] > 0.5f * advancedNeighbours)
        {
            peaks.push_back(k);
            // An upper neighbour that was compared is lower than this peak and cannot be one
            // itself.
            k += 2;
        }
        else
            ++k;
    }
}

// Each channel takes the offset of the channel that is loudest in the bin, the first one on a tie.
// Offsets are later added to each channel's own analysis phase, so the phase differences between
// channels stay those of the input.
void TimeScaleModification::linkChannelPhases(const Signal32& mag, Signal32& offsets)
{
    if (channels < 2)
        return;
    const int bins = mag.getNumFrames();
    for (int k = 0; k < bins; ++k)
    {
        int loudest = 0;
        float level = mag.getReadPointer(0)[k];
        for (int c = 1; c < channels; ++c)
            if (mag.getReadPointer(c)[k] > level)
            {
                level = mag.getReadPointer(c)[k];
                loudest = c;
            }
        const float value = offsets.getReadPointer(loudest)[k];
        for (int c = 0; c < channels; ++c)
            offsets.getWritePointer(c)[k] = value;
    }
}

// With useMask, bins already waiting in transientAccumulator are left out. The magnitudes go
// through scratch storage, so the caller's stay unmasked.
void TimeScaleModification::synthesize(const Signal32& mag, const Signal32& phase, bool useMask, Signal32& frame)
{
    const int n = frameSize.load();
    const int bins = n / 2 + 1;
    const float* mask = binMask.getReadPointer(0);
    for (int c = 0; c < channels; ++c)
    {
        float* m = scratchMagnitude.getWritePointer(c);
        if (useMask)
            multiplyRows(mag.getReadPointer(c), mask, m, bins);
        else
            copySamples(mag.getReadPointer(c), m, bins);
    }
    spectrum.setFromPolar(scratchMagnitude, phase);
    for (int c = 0; c < channels; ++c)
    {
        float* out = frame.getWritePointer(c);
        fft.inverse(spectrum.getReadPointer(c), out);
        multiplyRows(out, synthesisWindow.getReadPointer(c), out, n);
    }
}

// Except on the first frame, the current spectra on entry already belong to x: the previous call
// computed them as its advanced ones. One call consumes one input hop and pushes zero or more
// frames.
void TimeScaleModification::processFrame(const Signal32& x)
{
    const int n = frameSize.load();
    const int h = getHopSize();
    const int bins = n / 2 + 1;

    for (int c = 0; c < channels; ++c)
    {
        float* a = advancedFrame.getWritePointer(c);
        copySamples(x.getReadPointer(c) + h, a, n - h);
        // x does not reach this far. The zeros change nothing, because the analysis window and the
        // onset gate both end at 3n / 4; the result is therefore what the next frame would give
        // and can be reused there.
        zeroSamples(a + n - h, h);
    }
    analyse(advancedFrame, advancedMagnitude, advancedPhase);
    onsetSpectrum(advancedFrame, advancedOnset);

    if (firstFrame)
    {
        analyse(x, currentMagnitude, currentPhase);
        // With previous equal to current the rise is at most 1, so the first frame has no onset.
        // Starting the output phase at the analysis phase lets the output begin in step with the
        // input.
        previousMagnitude.copySamplesFrom(currentMagnitude);
        outputPhase.copySamplesFrom(currentPhase);
        onsetSpectrum(x, currentOnset);
        previousOnset.copySamplesFrom(currentOnset);
    }

    for (int c = 0; c < channels; ++c)
    {
        const float* a = advancedPhase.getReadPointer(c);
        const float* p = currentPhase.getReadPointer(c);
        float* d = phaseIncrement.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
            d[k] = a[k] - p[k];
    }

    {
        const float* previous = previousOnset.getReadPointer(0);
        const float* current = currentOnset.getReadPointer(0);
        const float* advanced = advancedOnset.getReadPointer(0);
        for (int k = 0; k < bins; ++k)
        {
            const float r1 = current[k] / std::max(previous[k], onsetFloor);
            const float r2 = advanced[k] / std::max(current[k], onsetFloor);
            int& counter = transientCounters[static_cast<std::size_t>(k)];
            // 2 marks the onset frame, 1 the frame after it, 0 steady sound. Comparing with r2
            // waits for the steepest hop: levels 1, 1.5, 3 give r1 = 1.5 against r2 = 2, so the
            // mark is left to the next frame.
            counter = (r1 > onsetRise && r1 > r2) ? 2 : std::max(counter - 1, 0);
        }
    }

    findPeaks();

    const float factor = timeScaleFactor.get();
    // position is where the next output frame falls, in input hops from this frame. At 400 %
    // position 0 gives four repetitions. At 50 % it gives one, which moves position to 2 and
    // leaves 1 for the next frame; that one gets ceil(0) = 0 and is dropped.
    const int repetitions = static_cast<int>(std::ceil((1.0f - position) * factor / 100.0f));
    psi.copySamplesFrom(outputPhase);

    if (repetitions <= 0)
    {
        // A dropped frame: its onset bins still reach the output through the next synthesized frame.
        for (int v = 0; v < 2; ++v)
        {
            for (int c = 0; c < channels; ++c)
            {
                float* m = magnitude.getWritePointer(c);
                float* p = theta.getWritePointer(c);
                const float* cm = currentMagnitude.getReadPointer(c);
                const float* cp = currentPhase.getReadPointer(c);
                for (int k = 0; k < bins; ++k)
                {
                    const bool take = transientCounters[static_cast<std::size_t>(k)] == v + 1;
                    m[k] = take ? cm[k] : 0.0f;
                    p[k] = take ? cp[k] : 0.0f;
                }
            }
            float* mask = binMask.getWritePointer(0);
            for (int k = 0; k < bins; ++k)
                if (transientCounters[static_cast<std::size_t>(k)] == 1)
                    mask[k] = 0.0f;
            synthesize(magnitude, theta, false, synthesized);
            for (int c = 0; c < channels; ++c)
            {
                float* t = synthesized.getWritePointer(c);
                if (v == 1)
                    copySamples(t + h, t, n - h);
                float* acc = transientAccumulator.getWritePointer(c);
                for (int j = 0; j < n; ++j)
                    acc[j] += t[j];
            }
        }
    }

    for (int rep = 0; rep < repetitions; ++rep)
    {
        for (int c = 0; c < channels; ++c)
        {
            float* m = magnitude.getWritePointer(c);
            float* p = psi.getWritePointer(c);
            const float* cm = currentMagnitude.getReadPointer(c);
            const float* cp = currentPhase.getReadPointer(c);
            const float* am = advancedMagnitude.getReadPointer(c);
            const float* ap = advancedPhase.getReadPointer(c);
            const float* pm = previousMagnitude.getReadPointer(c);
            float* offset = theta.getWritePointer(c);
            for (int k = 0; k < bins; ++k)
            {
                m[k] = cm[k];
                // With three repetitions, an onset bin plays the previous magnitude twice and then
                // its own spectrum, while a bin after an onset plays its own once and the next
                // frame's twice. Steady bins keep the current magnitude and the running phase.
                switch (transientCounters[static_cast<std::size_t>(k)])
                {
                case 1:
                    // The hop after an onset: restart from the analysis phase, then follow the next frame.
                    if (rep == 0)
                        p[k] = cp[k];
                    else if (rep == 1)
                    {
                        m[k] = am[k];
                        p[k] = ap[k];
                    }
                    else
                        m[k] = am[k];
                    break;
                case 2:
                    // The onset frame: its spectrum sounds once, on the last repetition.
                    if (rep == repetitions - 1)
                        p[k] = cp[k];
                    else
                        m[k] = pm[k];
                    break;
                default:
                    break;
                }
                // How far the output phase has moved from the analysis phase; locking and channel
                // linking work on this difference.
                offset[k] = p[k] - cp[k];
            }
            for (int peak : peaks)
            {
                // Bins peak - 2 to peak + 2 share the peak's offset, which keeps their phase
                // relations as analysed. The value is read after earlier peaks have written, so a
                // peak at 12 takes over the offset of one at 10.
                const float locked = offset[peak];
                const int last = std::min(peak + 3, bins);
                for (int k = std::max(peak - 2, 0); k < last; ++k)
                    offset[k] = locked;
            }
        }
        linkChannelPhases(magnitude, theta);
        for (int c = 0; c < channels; ++c)
        {
            float* p = psi.getWritePointer(c);
            const float* cp = currentPhase.getReadPointer(c);
            const float* offset = theta.getReadPointer(c);
            // Writing the locked phase back to psi carries it into the next repetition and the
            // next frame.
            for (int k = 0; k < bins; ++k)
                p[k] = cp[k] + offset[k];
        }
        synthesize(magnitude, psi, true, synthesized);
        synthesized.addInPlace(transientAccumulator);
        overlapAdd->push(synthesized);
        ++synthesizedFrames;

        // The saved onset bins and their mask apply to one synthesized frame only.
        transientAccumulator.clear();
        binMask.fill(1.0f);
        for (int c = 0; c < channels; ++c)
        {
            float* p = psi.getWritePointer(c);
            const float* d = phaseIncrement.getReadPointer(c);
            for (int k = 0; k < bins; ++k)
                p[k] = wrapPhaseInFloat(p[k] + d[k]);
        }
        position += 100.0f / timeScaleFactor.get();
    }

    // One input hop is used up; what remains is the next output frame's place relative to the next
    // input frame.
    position -= 1.0f;
    // Current must move to previous before advanced moves to current. The oldest buffers end up as
    // the advanced ones, which the next call overwrites. After a dropped frame psi still equals
    // outputPhase, so the output phase does not advance.
    std::swap(previousMagnitude, currentMagnitude);
    std::swap(currentMagnitude, advancedMagnitude);
    std::swap(outputPhase, psi);
    std::swap(currentPhase, advancedPhase);
    std::swap(previousOnset, currentOnset);
    std::swap(currentOnset, advancedOnset);
}
} // namespace kelm::audio
