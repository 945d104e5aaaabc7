#pragma once

#include "core/Guid.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/CustomData.h"
#include "dsp/processors/ProcessorFactory.h"

#include <string>
#include <vector>

/** Small processors through which the fuzz targets load saved states and processor chains: every parameter
    kind, a null slot, and custom data holding a signal and an opaque blob. */
namespace kelm::fuzz
{
enum class CurveMode
{
    linear,
    logarithmic,
    stepped,
};

/** Parameters gain (float), delay (int), invert (bool), a null slot, mode (enum); custom data "Curve" (a
    signal) and "Notes" (bytes). Processing multiplies by the gain. */
class CurveProcessor : public audio::BaseAudioProcessor, public audio::BaseCustomData
{
public:
    /** {6B1F0E52-3A7C-4D21-9E0B-5C2F8A91D3E4} */
    static constexpr Guid id{0x6B1F0E52, 0x3A7C, 0x4D21, {0x9E, 0x0B, 0x5C, 0x2F, 0x8A, 0x91, 0xD3, 0xE4}};

    CurveProcessor();

    audio::Signal32 process(const audio::Signal32& input, bool bypass) override;
    std::string getName() const override { return "Curve"; }
    Guid getProcessorId() const override { return id; }

    /** "Curve" then "Notes", always both. */
    void getCustomData(std::vector<audio::CustomDataSegment>& segments) override;
    /** Takes "Curve" (an unreadable signal gives an empty curve) and "Notes"; other names are ignored. */
    void setCustomData(const std::vector<audio::CustomDataSegment>& segments) override;

    audio::TypedProcessorParameter<float> gain;
    audio::TypedProcessorParameter<int> delayFrames;
    audio::TypedProcessorParameter<bool> invert;
    audio::TypedProcessorParameter<CurveMode> mode;
    audio::Signal32 curve;
    std::vector<char> notes;
};

/** Two float parameters and no custom data, so bytes after its state are left to the caller. */
class PlainProcessor : public audio::BaseAudioProcessor
{
public:
    /** {C4D2A0B7-91E3-4F58-A6C1-0D7E3B92F815} */
    static constexpr Guid id{0xC4D2A0B7, 0x91E3, 0x4F58, {0xA6, 0xC1, 0x0D, 0x7E, 0x3B, 0x92, 0xF8, 0x15}};

    PlainProcessor();

    audio::Signal32 process(const audio::Signal32& input, bool bypass) override;
    std::string getName() const override { return "Plain"; }
    Guid getProcessorId() const override { return id; }

    audio::TypedProcessorParameter<float> level;
    audio::TypedProcessorParameter<float> balance;
};

/** Registers both processors and the processor chain. */
void registerFuzzProcessors(audio::ProcessorFactory& factory);
} // namespace kelm::fuzz
