#pragma once

#include <memory>

/** Invertible one-dimensional mappings between a value and its position on a scale
    (linear, logarithmic, mel). Axes, spectrogram rows and mel-band grouping use
    them. Mappings are stateless, so one shared instance may be used from any thread. */
namespace kelm
{
class BaseValueMapping
{
public:
    virtual ~BaseValueMapping() = default;

    /** The scale position of a value. */
    virtual double map(double value) const = 0;

    /** The value at a scale position: the inverse of map. */
    virtual double unmap(double position) const = 0;
};

/** Position equals value. */
class IdentityValueMapping : public BaseValueMapping
{
public:
    double map(double value) const override;
    double unmap(double position) const override;
};

/** Position is log10 of the value. Values <= 0 give the C library's result
    (minus infinity or not-a-number); callers pass positive values. */
class LogarithmicValueMapping : public BaseValueMapping
{
public:
    double map(double value) const override;
    double unmap(double position) const override;
};

/** Hertz to mel: 1127 ln(1 + f / 700); map(700) = 1127 ln 2. */
class HertzToMelValueMapping : public BaseValueMapping
{
public:
    double map(double value) const override;
    double unmap(double position) const override;
};

/** A mapping by kind, numbered like the spectrogram's frequency scale:
    0 mel, 1 logarithmic, 2 identity (linear); any other kind gives an empty pointer. */
std::shared_ptr<BaseValueMapping> makeValueMapping(int kind);

/** A new logarithmic mapping (frequency axes of the processor editors). */
std::shared_ptr<BaseValueMapping> makeLogarithmicValueMapping();
} // namespace kelm
