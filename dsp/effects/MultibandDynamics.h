#pragma once

#include "dsp/filters/FirFilter.h"
#include "dsp/io/BaseAudioWriter.h"
#include "dsp/maths/MapScale.h"
#include "dsp/maths/RealFft.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/ProcessorParameter.h"
#include "dsp/signals/SignalFifo.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/** Four-band compressor/expander. A linear-phase FIR bank (about 40 ms long, output delay half of it) splits the
    signal at three crossovers; each band has its own gain, curve (the dynamics processor's), attack and release,
    and the processed bands are summed between an input and an output level. The level of a band is the
    magnitude of its analytic signal: every band has a second filter of the same magnitude a quarter period
    ahead (pi/2 on every bin), so the detector follows the band's envelope rather than its waveform. Every
    channel of a band follows the band's loudest channel. The output is analysed into a smoothed magnitude
    spectrum (frames of about 100 ms, half overlapping; falling bins decay by 48 dB per second).

    Threads: the audio thread calls process; editors call the parameter setters, computeOutputLevel,
    getTransferCurve and getBandResponse (no lock), getSpectrum (takes the lock to copy the spectrum) and add or
    remove writers under the lock. Writers run on the audio thread under the lock and get the processor's own
    buffers for the call only. A crossover change has its filter bank designed on the thread that sets it and
    swapped in under the lock (the new bank continues the old one's input history); a block longer than the size
    given to setIntSetting runs as slices of that size. So process allocates nothing, except that a long block's
    output buffer may grow; before a successful setFormats it passes the input through. process never throws. */
namespace kelm::audio
{
class MultibandDynamics : public BaseAudioProcessor
{
public:
    static constexpr int bandCount = 4;
    static constexpr int crossoverCount = 3;

    MultibandDynamics();
    ~MultibandDynamics() override;

    /** True and prepared when the rates and channel layouts agree and the format is supported; otherwise false
        and the previous set-up stays. Allocates. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;
    void setIntSetting(int blockSize) override;
    /** As the base; a crossover change then has its filter bank designed here and swapped in. */
    void setParameterValue(int index, float value, const void* source, bool notify) override;
    void resetParameter(int index, bool notify, const void* source) override;
    /** outputDelay m / 2 (half the filter length); lock-free. */
    LatencyInfo getLatencyInfo() override;
    /** Clears the bank's history, the detectors and the analysis queue; the stored spectrum stays. */
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    /** "Multiband Dynamics". */
    std::string getName() const override;

    static float computeOutputLevel(float threshold, float ratio, float knee, float inputLevel) noexcept;

    /** Channel 0 of curve (n frames, at least 2) := the band's curve at fromLevel + i (toLevel - fromLevel)/(n-1).
        Bands outside 0..3 leave it unchanged. */
    void getTransferCurve(int band, float fromLevel, float toLevel, Signal32& curve) const;

    /** (1, frequencies) power responses of the band with the current crossovers: band 0 the low-pass squared,
        band 3 the high-pass squared, bands 1 and 2 the product of both, squared. They sum to about 1. An empty
        signal for bands outside 0..3. Allocates. */
    Signal32 getBandResponse(int band, const std::vector<float>& frequencies) const;

    /** (channels, pointCount) smoothed output magnitudes from 20 Hz to half the rate on a logarithmic scale; an
        empty signal before the first analysis frame. Message thread. Allocates. */
    Signal32 getSpectrum(unsigned pointCount);

    /** Band 0..3 writer lists (other bands are ignored): the band's processed signal, and its gain. */
    void addOutputWriter(int band, BaseAudioWriter* writer);
    void removeOutputWriter(int band, BaseAudioWriter* writer);
    void addGainWriter(int band, BaseAudioWriter* writer);
    void removeGainWriter(int band, BaseAudioWriter* writer);

    /** The filter length m (0 before setFormats). */
    int getFilterLength() const;
    /** The analysis frame F (0 before setFormats). */
    int getAnalysisFrameLength() const;

private:
    void prepare();
    /** A prepared bank of the current crossovers: in-phase and quadrature filters of every band. */
    std::unique_ptr<FirFilter> designFilterBank(int channelCount, double rate, int length, int blockFrames) const;
    void installFilterBank();
    Signal32 processBlock(const Signal32& input);
    void resetDetectors();
    void ensureCapacity(int frames);
    void analyzeOutput(const Signal32& block);

    mutable std::recursive_mutex lock;
    /** Serialises the designs of crossover changes, so the last one installed is of the latest values. */
    std::mutex designLock;

    std::array<TypedProcessorParameter<float>, bandCount> bandGain;
    std::array<TypedProcessorParameter<float>, bandCount> thresholdLevel;
    std::array<TypedProcessorParameter<float>, bandCount> ratio;
    std::array<TypedProcessorParameter<float>, bandCount> knee;
    std::array<TypedProcessorParameter<float>, bandCount> attackTime;
    std::array<TypedProcessorParameter<float>, bandCount> releaseTime;
    std::array<TypedProcessorParameter<float>, crossoverCount> crossOverFrequency;
    std::array<TypedProcessorParameter<float>, crossoverCount> crossOverSlope;
    TypedProcessorParameter<float> inputLevel;
    TypedProcessorParameter<float> outputLevel;

    std::array<std::list<BaseAudioWriter*>, bandCount> outputWriters;
    std::array<std::list<BaseAudioWriter*>, bandCount> gainWriters;

    std::unique_ptr<FirFilter> filterBank;
    /** Counts the preparations, so a bank designed for one is never installed after the next. */
    std::uint64_t preparation = 0;
    int filterLength = 0;
    std::atomic<int> reportedOutputDelay{0};
    std::array<std::vector<float>, bandCount> detectorState;

    RealFft fft;
    Signal32 analysisWindow;
    int frameLength = 0;
    BoundedSignalFifo analysisFifo;
    Signal32 frame;
    ComplexSignal32 frameSpectrum;
    Signal32 magnitudes;
    Signal32 spectrum;
    bool hasSpectrum = false;

    std::mutex scaleLock;
    MapScale scale;
    unsigned scalePoints = 0;
    int scaleBins = 0;
    /** The spectrum as getSpectrum last copied it, mapped outside the lock the audio thread takes. */
    std::array<Signal32, 1> spectrumCopy;

    bool prepared = false;
    int channels = 0;
    int maxFrames = 512;
    int capacity = 0;

    Signal32 scaledInput;
    Signal32 bandSignal;
    Signal32 level;
    Signal32 linked;
    Signal32 gain;
    Signal32 sliceInput;
    Signal32 longOutput;
    Signal32 outputs[2];
    int nextOutput = 0;
};
} // namespace kelm::audio
