#pragma once

#include "dsp/io/BaseAudioReader.h"
#include "dsp/maths/RealFft.h"
#include "dsp/signals/NoiseGenerator.h"
#include "dsp/signals/Signal.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace kelm::audio
{
/** The sound of scrubbing: at every position set it analyses a short stretch of its source around that
    position and then plays an endless, steady resynthesis of it. Clear spectral peaks become partials that keep
    their measured frequency; the rest of the spectrum becomes noise of the same spectral shape. A new position
    replaces the analysis without a gap: what is already made (fewer than N / 2 frames) plays first and the new
    sound fades in over half a frame.

    N is the power of two nearest to rate / 25 (2048 at 44.1 and 48 kHz, 256 at 9,600 Hz); frames of N samples
    are made every N / 2 samples. A source whose rate gives no usable N (not finite or positive, or below 100 Hz)
    plays silence.

    Threads: setSource and setPosition on the message thread (one thread at a time), read on the audio thread.
    setPosition analyses with a transform and scratch of its own and takes the lock only to hand the new
    analysis over; read holds the lock for its whole call and allocates nothing after setSource. A caller that
    must set the position under a lock of its own (the audio I/O's transport seeks its source under the lock the
    device callback waits on) sets it first outside that lock: the second call at the same position is cheap. */
class ScrubAudioReader : public BaseAudioReader
{
public:
    struct Partial
    {
        float amplitude = 0.0f;
        int bin = 0;
        /** The phase step per output frame as a unit complex number. */
        float rotationCos = 1.0f;
        float rotationSin = 0.0f;
        /** The current phase as a unit complex number. */
        float phasorCos = 1.0f;
        float phasorSin = 0.0f;
    };

    /** No source, position 0, nothing analysed. */
    ScrubAudioReader();
    ~ScrubAudioReader() override;

    /** Keeps the source, takes its format, chooses N and sizes every buffer and both transforms; the noise
        generators get fresh seeds from a private generator. Allocates; message thread, before the first
        setPosition. */
    void setSource(std::shared_ptr<BaseAudioReader> newSource);

    bool isSeekable() const override { return true; }
    /** Stores the position and analyses N + N / 4 frames of the source from position - 3N / 4 (what the source
        does not deliver counts as silence); true. The position of the analysis in use keeps that analysis (no
        read, no transform). Without a source (or N) only stores it. The source's exceptions pass through.
        Allocates nothing of its own after setSource. */
    bool setPosition(std::int64_t frame) override;
    std::int64_t getPosition() const override { return position.load(); }
    /** The source's length; 0 without a source. */
    std::int64_t getLength() const override;

    /** Fills every frame of every row of the block with the resynthesis (rows beyond the source's channels read
        as silence) and returns the block's frame count. Before the first setPosition, or without a source:
        silence. Audio thread: no allocation, no exception. */
    int read(Signal32& block) override;

    /** N, 0 before setSource or for an unusable rate. */
    int getFrameSize() const noexcept { return frameSize; }

    /** The transform length for a source rate; 0 when none is usable. */
    static int frameSizeForRate(double sampleRate) noexcept;

    /** Copies of the analysis in use (for the editor's display and tests). Take the lock; allocate. */
    std::vector<Partial> getPartials(int channel) const;
    Signal32 getResidualSpectrum() const;

private:
    /** Appends one output frame of N / 2 samples to the pending output. Under the lock. */
    void makeFrame();

    mutable std::mutex lock;
    std::shared_ptr<BaseAudioReader> source;
    std::atomic<std::int64_t> position{0};
    int frameSize = 0;
    int numBins = 0;
    int channels = 0;

    // Synthesis state, guarded by the lock.
    bool analysed = false;
    Signal32 residualSpectrum;
    Signal32 noiseWindow;
    Signal32 partialWindow;
    Signal32 overlap;
    /** The newest half frame; frames [outputRead, N / 2) are still to be read. */
    Signal32 output;
    int outputRead = 0;
    RealFft fft;
    NoiseGenerator phaseNoise;
    NoiseGenerator gaussNoise;
    std::vector<std::vector<Partial>> partials;
    Signal32 phaseValues;
    Signal32 gaussValues;
    ComplexSignal32 spectrum;
    Signal32 noiseFrame;
    Signal32 partialFrame;

    // Analysis state, used by setPosition alone.
    bool hasAnalysedPosition = false;
    std::int64_t analysedPosition = 0;
    RealFft analysisFft;
    Signal32 analysisBlock;
    Signal32 windowedFrame;
    ComplexSignal32 spectrumA;
    ComplexSignal32 spectrumB;
    Signal32 magnitude;
    Signal32 nextResidual;
    std::vector<std::vector<Partial>> nextPartials;
    std::minstd_rand seedGenerator;
};
} // namespace kelm::audio
