#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

/** Multichannel sample blocks with shared, copy-on-write storage.

    A handle (Signal32, ComplexSignal32, Signal64) is a small value: channel count, frame count and a shared
    pointer to a SignalData block. Copying a handle shares the block and costs no allocation; the block is
    copied only when a handle writes while another still holds it (makeUnique). Every row starts on a 64-byte
    boundary: float rows are padded to a multiple of 16 samples, complex and double rows to a multiple of 8.

    Threads: the shared count is atomic, so handles to one block may live on different threads and each writer
    detaches first. A single handle object is not synchronised.

    Ranges: no operation checks channel indices or frame ranges; staying inside the signal is the caller's part.
    Negative sizes throw std::invalid_argument; a block that cannot be allocated throws std::bad_alloc. */
namespace kelm::audio
{
/** One aligned sample block: `channels` rows of `stride` elements, rows [0, frames) used, the rest padding. */
template <typename T>
struct SignalData
{
    /** Allocates channels × stride elements, 64-byte aligned and uninitialised. Throws std::invalid_argument
        for negative counts and std::bad_alloc when the size overflows or cannot be allocated. */
    SignalData(int channels, int frames);
    ~SignalData();
    SignalData(const SignalData&) = delete;
    SignalData& operator=(const SignalData&) = delete;

    /** Elements per row for a frame count: 16 for float, 8 for 8-byte elements (stride 0 for 0 frames).
        Throws std::bad_alloc when it does not fit an int. */
    static int strideFor(int frames);

    /** Bytes of a block of that shape, computed in size_t. Throws std::bad_alloc when it overflows. */
    static std::size_t byteSizeFor(int channels, int frames);

    T* row(int channel) const noexcept
    {
        return data + static_cast<std::size_t>(channel) * static_cast<std::size_t>(stride);
    }

    int frames = 0;
    int channels = 0;
    int stride = 0;
    int alignment = 64;
    T* data = nullptr;
    /** Row start cache, filled on first request by the sole owner. */
    std::vector<T*> rowPointers;
};

extern template struct SignalData<float>;
extern template struct SignalData<std::complex<float>>;
extern template struct SignalData<double>;

/** The storage handling the three handle types share. Not used on its own. */
template <typename T>
class BasicSignal
{
public:
    using Storage = SignalData<T>;

    /** True when there is no storage or no frames. Reads never detach. */
    bool isEmpty() const noexcept { return storage == nullptr || frames == 0; }
    int getNumChannels() const noexcept { return channels; }
    /** Elements per row actually held, padding included (0 without storage). */
    int getStride() const noexcept { return storage ? storage->stride : 0; }
    const std::shared_ptr<Storage>& getStorage() const noexcept { return storage; }

    /** Start of a row for reading (null without storage); never detaches. */
    const T* getReadPointer(int channel) const noexcept { return storage ? storage->row(channel) : nullptr; }
    /** Detaches (copy-on-write) and returns the start of a row (null without storage). */
    T* getWritePointer(int channel)
    {
        makeUnique();
        return storage ? storage->row(channel) : nullptr;
    }

    /** Copy-on-write: when the block is shared, copies the whole block (same shape, padding included) into a
        new private one. Allocates only then; a sole owner is written in place. */
    void makeUnique();

    /** Reallocates (contents undefined) only when the block has fewer channels or frames than asked for;
        otherwise narrows or widens the view within the block and allocates nothing. Does not detach. */
    void setSize(int newChannels, int newFrames);

    /** Makes this handle the sole owner of a block of newChannels x newFrames, ready to be overwritten (contents
        undefined): a block another handle still holds, or no block, is replaced by a new one of newChannels x
        max(newFrames, capacityFrames); a block of its own is resized as setSize does. Allocates only then, so an
        output buffer that the caller has let go of is reused. */
    void makeWritable(int newChannels, int newFrames, int capacityFrames = 0);

    /** True when the block holds at least wantedChannels x wantedFrames (whatever the current shape). */
    bool hasCapacity(int wantedChannels, int wantedFrames) const noexcept
    {
        return storage != nullptr && storage->channels >= wantedChannels && storage->frames >= wantedFrames;
    }

    /** Makes the block hold at least wantedChannels x wantedFrames without changing the shape or the contents.
        Allocates (and copies the current rows) only when it is smaller; does not otherwise detach. */
    void reserve(int wantedChannels, int wantedFrames);

    /** Same channel count and frame count. */
    bool hasSameShape(const BasicSignal& other) const noexcept
    {
        return channels == other.channels && frames == other.frames;
    }

    /** Takes source's shape and a copy of its elements into storage of this handle's own (never source's), so
        that later in-place writes need no copy-on-write. Allocates nothing when the block is large enough and
        not shared. */
    void assignCopyOf(const BasicSignal& source);

    /** Sets every element of the signal to zero (detaches first). */
    void clear();

protected:
    BasicSignal() = default;
    BasicSignal(int channels, int frames);
    BasicSignal(const BasicSignal&) = default;
    BasicSignal& operator=(const BasicSignal&) = default;
    BasicSignal(BasicSignal&& other) noexcept;
    BasicSignal& operator=(BasicSignal&& other) noexcept;
    ~BasicSignal() = default;

    int channels = 0;
    int frames = 0;
    std::shared_ptr<Storage> storage;
};

extern template class BasicSignal<float>;
extern template class BasicSignal<std::complex<float>>;
extern template class BasicSignal<double>;

class ComplexSignal32;

/** Multichannel block of 32-bit float samples. Copying is O(1) and allocation-free. */
class Signal32 : public BasicSignal<float>
{
public:
    /** Empty: no channels, no frames, no storage. */
    Signal32() = default;
    /** New private block of exactly that shape; samples uninitialised. */
    Signal32(int channels, int frames);
    /** New block with every sample set to value. */
    Signal32(int channels, int frames, float value);

    int getNumFrames() const noexcept { return frames; }

    /** makeUnique, then the cached array of row pointers (one per storage channel). The array stays valid
        until this handle reallocates or detaches. Allocates the cache once per block. */
    float** getWritePointers();

    /** Samples [start, end) of one channel (or of all when channel is -1) set to value; end -1 means the
        frame count; nothing when end <= start. */
    void fill(float value, int start = 0, int end = -1, int channel = -1);

    /** Row channel [0, frames) := source[0, frames). */
    void setChannelData(int channel, const float* source);

    /** New 1-channel signal holding a copy of one row. */
    Signal32 getChannel(int channel) const;
    /** New signal of count channels, each a copy of row 0. */
    Signal32 replicateFirstChannel(int count) const;
    /** New signal (channels, length) holding frames [start, start + length) of every row. */
    Signal32 getRegion(int start, int length) const;

    /** For each of this signal's rows i: dest row i [0, dest frames) := row i [sourceStart, ...). */
    void copyTo(int sourceStart, Signal32& dest) const;
    /** For each of this signal's rows i: row i [destStart, destStart + source frames) := source row i. */
    void copyFrom(int destStart, const Signal32& source);
    /** For each of this signal's rows i: row i [destStart, ...) := source row i [sourceStart, sourceEnd). */
    void copyRangeFrom(int destStart, const Signal32& source, int sourceStart, int sourceEnd);
    /** For each of this signal's rows i: row i [0, frames) := source row i [0, frames). */
    void copySamplesFrom(const Signal32& source);
    /** For each source row i: row firstChannel + i [0, source frames) := source row i. */
    void setChannelsFrom(int firstChannel, const Signal32& source);
    /** Dest row i [0, n) := row firstChannel + i for as many rows as dest has and this signal holds from
        firstChannel on, n the smaller frame count; dest keeps its shape. No allocation when dest is not shared. */
    void extractChannels(int firstChannel, Signal32& dest) const;

    // Element-wise arithmetic; the second operand needs at least this signal's shape. The non-in-place forms
    // allocate their result; the in-place forms detach this signal and return it.
    Signal32 add(const Signal32& other) const;
    Signal32& addInPlace(const Signal32& other);
    Signal32 subtract(const Signal32& other) const;
    Signal32& subtractInPlace(const Signal32& other);
    Signal32 multiply(const Signal32& other) const;
    Signal32& multiplyInPlace(const Signal32& other);
    Signal32 divide(const Signal32& other) const;
    Signal32& divideInPlace(const Signal32& other);
    Signal32 addConstant(float c) const;
    Signal32 subtractConstant(float c) const;
    Signal32 multiplyByConstant(float c) const;
    Signal32& multiplyByConstantInPlace(float c);
    Signal32 divideByConstant(float c) const;
    Signal32& divideByConstantInPlace(float c);
    Signal32 negate() const;

    /** Per-channel statistics (read only). Sums and RMS are 0 for rows of zero frames; maxima, minima and
        medians of zero-frame rows throw std::runtime_error "IPP exception: ...". */
    std::vector<float> getChannelSums() const;
    std::vector<float> getChannelMaxima() const;
    std::vector<float> getChannelMinima() const;
    std::vector<float> getChannelRms() const;
    /** Root mean square over all samples of all channels (0 when there are none). */
    float getRms() const;
    /** Per channel the element at index frames / 2 of the row sorted in descending order. */
    std::vector<float> getChannelMedians() const;

    /** Same shape, real parts from the samples, imaginary parts 0. */
    ComplexSignal32 toComplex() const;

    /** Decimation without filtering, for level and gain signals: a new (channels, frames / factor) signal whose
        frame j is frame j x factor of every row (a trailing group shorter than factor is dropped). Factor 1 (or
        below) returns a handle sharing this storage. Allocates the result (factor above 1). */
    Signal32 sampleDownChannels(int factor) const;
    /** As sampleDownChannels, into dest (reshaped to channels x frames / factor; no allocation when dest is not
        shared and large enough). Factor 1 or below copies every frame. */
    void sampleDownChannelsInto(int factor, Signal32& dest) const;

    /** Row c scaled by gains[c] for every row (gains needs one value per row); detaches first. Returns *this. */
    Signal32& applyChannelGains(std::vector<float> gains);
    /** As above from an array of at least getNumChannels() values; no allocation when not shared. */
    Signal32& applyChannelGains(const float* gains);
};

/** Multichannel block of complex floats (one spectrum row of `bins` values per channel). */
class ComplexSignal32 : public BasicSignal<std::complex<float>>
{
public:
    ComplexSignal32() = default;
    /** New private block of exactly that shape; values uninitialised. */
    ComplexSignal32(int channels, int bins);

    int getNumBins() const noexcept { return frames; }

    /** Detaches, then sets every element of every row to value. */
    void fill(std::complex<float> value);

    /** |z| per element. */
    Signal32 getMagnitude() const;
    /** arg z per element in radians, in [-pi, pi]. */
    Signal32 getPhase() const;
    /** Writes arg z into out's rows; out keeps its shape and must hold at least this shape. No allocation
        when out is not shared. */
    void getPhaseInto(Signal32& out) const;
    /** this := magnitude × e^(i·phase); reshaped (new storage) first when the shape differs from magnitude's. */
    void setFromPolar(const Signal32& magnitude, const Signal32& phase);

    ComplexSignal32 multiply(const ComplexSignal32& other) const;
    ComplexSignal32& multiplyInPlace(const ComplexSignal32& other);
    ComplexSignal32 subtract(const ComplexSignal32& other) const;
    /** this := this + other element-wise (other needs at least this shape); detaches first, then allocates
        nothing. Returns *this. */
    ComplexSignal32& addInPlace(const ComplexSignal32& other);
};

/** Multichannel block of doubles, for the double-precision filters. */
class Signal64 : public BasicSignal<double>
{
public:
    Signal64() = default;
    /** New private block of exactly that shape; samples uninitialised. */
    Signal64(int channels, int frames);
    /** New block with every sample set to value. */
    Signal64(int channels, int frames, double value);

    int getNumFrames() const noexcept { return frames; }
};

/** New signal of a's channels and a.frames + b.frames frames: a's frames, then b's, row by row. */
Signal32 concatenate(const Signal32& a, const Signal32& b);

/** Raw row copies and clears; no-ops for count <= 0. Overlapping ranges are allowed. No allocation. */
void copySamples(const float* source, float* dest, int count) noexcept;
void copyComplexSamples(const std::complex<float>* source, std::complex<float>* dest, int count) noexcept;
void zeroSamples(float* dest, int count) noexcept;

/** Frames [start, start + count) of rows [firstRow, channels) set to 0; detaches first. Nothing is cleared for
    count <= 0. No allocation when the signal is not shared. */
void zeroRows(Signal32& signal, int firstRow, int start, int count);
} // namespace kelm::audio
