/*
 * Gives settings tests a processor whose float parameters are built from a list of specs, each
 * with its own precision, while audio passes through unchanged.
 */
#pragma once

#include "tests/processors/SettingsTestProcessors.h"

#include <memory>
#include <vector>

namespace kelm::test
{
struct PreciseSpec
{
    ParameterSpec spec;
    int precision;
};

/** Parameters of any precision (the settings test processors use 2) and a settings manager. */
class PrecisionProcessor final : public TestProcessor, public ProcessorSettingsManager
{
public:
    explicit PrecisionProcessor(const std::vector<PreciseSpec>& specs) : TestProcessor("Precision")
    {
        for (const auto& [spec, precision] : specs)
        {
            auto parameter = std::make_unique<audio::TypedProcessorParameter<float>>();
            parameter->configure(spec.name, spec.unit, {spec.minimum, spec.maximum}, spec.defaultValue, precision);
            // Registered by raw pointer before the move empties the local one. The object's
            // address stays the same as the vector grows.
            addParameter(spec.index, parameter.get());
            parameters.push_back(std::move(parameter));
        }
        // Comes last, so the manager starts with all parameters in place.
        initialise(*this);
    }
    audio::Signal32 process(const audio::Signal32& input, bool) override { return input; }
    using TestProcessor::addListener;
    using TestProcessor::removeListener;

private:
    std::vector<std::unique_ptr<audio::TypedProcessorParameter<float>>> parameters;
};

} // namespace kelm::test
