#include "dsp/processors/ProcessorParameter.h"

#include "core/TranslationHook.h"
#include "dsp/maths/DecibelHelpers.h"

#include <array>
#include <charconv>

namespace kelm::audio
{
template class TypedProcessorParameter<float>;
template class TypedProcessorParameter<int>;
template class TypedProcessorParameter<bool>;

BoolProcessorParameter::BoolProcessorParameter()
{
    // Translated when the text is made, so a hook installed after construction still applies.
    setFormatter([](bool on) { return translateText(on ? "On" : "Off"); });
}

ParameterInfo makeParameterInfo(const ProcessorParameter& parameter)
{
    ParameterInfo info;
    info.name = parameter.getName();
    info.unit = parameter.getUnit();
    parameter.getRange(&info.minimum, &info.maximum);
    info.defaultValue = parameter.getDefaultValue();
    info.precision = parameter.getPrecision();
    info.valid = true;
    return info;
}

std::string formatFixed(double value, int precision)
{
    // Room for the largest double in fixed notation (309 digits) and a generous precision.
    std::array<char, 512> buffer{};
    const int decimals = precision < 0 ? 0 : (precision > 100 ? 100 : precision);
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    return std::string(buffer.data(), result.ptr);
}

std::string formatParameterText(const ProcessorParameter& parameter)
{
    return formatFixed(parameter.getValue(), parameter.getPrecision()) + " " + parameter.getUnit();
}
} // namespace kelm::audio
