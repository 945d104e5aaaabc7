#include "core/ValueMapping.h"

#include <cmath>

namespace kelm
{
namespace
{
constexpr double kMelBreakHz = 700.0;
constexpr double kMelScale = 1127.0;
// The mel inverse raises this written-out e to a power, so that map and unmap pair
// up exactly as the stored curves were computed.
constexpr double kE = 2.718281828459045;
} // namespace

double IdentityValueMapping::map(double value) const
{
    return value;
}

double IdentityValueMapping::unmap(double position) const
{
    return position;
}

double LogarithmicValueMapping::map(double value) const
{
    return std::log10(value);
}

double LogarithmicValueMapping::unmap(double position) const
{
    return std::pow(10.0, position);
}

double HertzToMelValueMapping::map(double value) const
{
    return kMelScale * std::log(1.0 + value / kMelBreakHz);
}

double HertzToMelValueMapping::unmap(double position) const
{
    return kMelBreakHz * (std::pow(kE, position / kMelScale) - 1.0);
}

std::shared_ptr<BaseValueMapping> makeValueMapping(int kind)
{
    switch (kind)
    {
    case 0:
        return std::make_shared<HertzToMelValueMapping>();
    case 1:
        return std::make_shared<LogarithmicValueMapping>();
    case 2:
        return std::make_shared<IdentityValueMapping>();
    default:
        return {};
    }
}

std::shared_ptr<BaseValueMapping> makeLogarithmicValueMapping()
{
    return std::make_shared<LogarithmicValueMapping>();
}
} // namespace kelm
