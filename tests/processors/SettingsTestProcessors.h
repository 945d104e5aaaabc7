#pragma once

#include "processors/ProcessorSettingsManager.h"
#include "tests/support/TestProcessors.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

/** Small processors with a settings manager for the tests of settings, history and presets: parameters from a
    table (indices it skips are null slots), optionally custom data, and recorders of what they are told. */
namespace kelm::test
{
struct ParameterSpec
{
    int index;
    std::string name;
    std::string unit;
    float minimum;
    float maximum;
    float defaultValue;
};

/** The two parameters of the preset file example. */
inline std::vector<ParameterSpec> twoParameters()
{
    return {{0, "ThresholdLevel", "dB", -60.0f, 0.0f, -20.0f}, {1, "AttackTime", "ms", 0.1f, 100.0f, 10.0f}};
}

/** Null slots at 1, 3 and 4, and a unit outside ASCII. */
inline std::vector<ParameterSpec> parametersWithGaps()
{
    return {{0, "Angle", "°", -180.0f, 180.0f, 0.0f},
            {2, "Gain", "dB", -24.0f, 24.0f, 0.0f},
            {5, "Mix", "%", 0.0f, 100.0f, 50.0f}};
}

/** count parameters "P0", "P1", ... ranging 0 to 1000, parameter i defaulting to i. */
inline std::vector<ParameterSpec> numberedParameters(int count)
{
    std::vector<ParameterSpec> specs;
    for (int i = 0; i < count; ++i)
        specs.push_back({i, "P" + std::to_string(i), "", 0.0f, 1000.0f, static_cast<float>(i)});
    return specs;
}

/** Registers float parameters from a table; returns its input. */
class ParameterTableProcessor : public TestProcessor
{
public:
    ParameterTableProcessor(std::string processorName, const std::vector<ParameterSpec>& specs)
        : TestProcessor(std::move(processorName))
    {
        for (const ParameterSpec& spec : specs)
        {
            auto parameter = std::make_unique<audio::TypedProcessorParameter<float>>();
            parameter->configure(spec.name, spec.unit, {spec.minimum, spec.maximum}, spec.defaultValue, 2);
            addParameter(spec.index, parameter.get());
            parameters.push_back(std::move(parameter));
        }
    }
    audio::Signal32 process(const audio::Signal32& input, bool) override { return input; }
    void parametersChanged() override { ++parametersChangedCalls; }
    void setParameterValue(int index, float value, const void* source, bool notify) override
    {
        ++parameterWrites;
        TestProcessor::setParameterValue(index, value, source, notify);
    }

    int parametersChangedCalls = 0;
    /** Calls of setParameterValue: what a processor that rebuilds on each write would rebuild. */
    int parameterWrites = 0;

private:
    std::vector<std::unique_ptr<audio::TypedProcessorParameter<float>>> parameters;
};

/** Adds custom data: named byte strings, handed out in their order. */
class CustomDataTableProcessor : public ParameterTableProcessor, public audio::BaseCustomData
{
public:
    using ParameterTableProcessor::ParameterTableProcessor;

    void getCustomData(std::vector<audio::CustomDataSegment>& out) override
    {
        for (const auto& [segmentName, bytes] : segments)
            out.emplace_back(segmentName, bytes.data(), static_cast<int>(bytes.size()));
    }

    void setCustomData(const std::vector<audio::CustomDataSegment>& in) override
    {
        ++setCustomDataCalls;
        segments.clear();
        for (const audio::CustomDataSegment& segment : in)
            segments.emplace_back(segment.name, std::string(segment.stream->getData(),
                                                            static_cast<std::size_t>(segment.stream->getSize())));
    }

    std::vector<std::pair<std::string, std::string>> segments;
    int setCustomDataCalls = 0;
};

/** A catalogue-style processor: Base's parameters and a settings manager initialised at the end of the
    constructor, once the whole object (custom data included) exists. */
template <typename Base>
class WithSettingsManager final : public Base, public ProcessorSettingsManager
{
public:
    explicit WithSettingsManager(const std::vector<ParameterSpec>& specs = twoParameters(),
                                 std::string processorName = "Settings Test")
        : Base(std::move(processorName), specs)
    {
        initialise(*this);
    }

    // Both bases have listeners; the argument's type picks the list.
    using Base::addListener;
    using Base::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};

using SettingsTestProcessor = WithSettingsManager<ParameterTableProcessor>;
using CustomDataSettingsProcessor = WithSettingsManager<CustomDataTableProcessor>;

/** One log for both kinds of notification, so tests can check their order. */
class NotificationLog : public audio::BaseAudioProcessor::Listener, public ProcessorSettingsManager::Listener
{
public:
    void parameterChanged(int index, float, const void*) override
    {
        events.push_back("parameter " + std::to_string(index));
    }
    void stateLoaded() override { events.push_back("stateLoaded"); }
    void presetNameChanged(const juce::String& name) override { events.push_back("name " + name.toStdString()); }

    std::vector<std::string> events;
};
} // namespace kelm::test
