#pragma once

#include "core/PropertyContainer.h"
#include "dsp/signals/Signal.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelm::editing
{
/** What an analysis task leaves for a viewer: a signal (a spectrum, a statistics curve) or a grid of values (a
    spectrogram, a spectral histogram) of up to three dimensions, plus, in its properties, the labels, ranges
    and value mappings the task chose for display. A value: built on the worker, then read on the message
    thread after the task completed. No lock. */
class AnalysisResult : public PropertyContainer
{
public:
    enum class Kind : std::int32_t
    {
        Signal = 0,
        Grid = 1,
    };

    /** Turns a value of the result into display text; the task may set one. */
    using Formatter = std::function<std::string(double value)>;

    /** A signal result: the signal shared, no grid. */
    explicit AnalysisResult(audio::Signal32 resultSignal);
    /** A grid result of the three dimensions (negative ones count as 0), zero-filled; no signal. Allocates;
        std::bad_alloc for a product that cannot be held. */
    AnalysisResult(int dimension0, int dimension1, int dimension2);

    Kind getKind() const noexcept { return kind; }

    const Formatter& getFormatter() const noexcept { return formatter; }
    void setFormatter(Formatter newFormatter) { formatter = std::move(newFormatter); }

    /** Dimension 0, 1 or 2; 0 for any other index. */
    int getDimension(int index) const noexcept;
    /** The grid, flat: index = (i2 x dimension1 + i1) x dimension0 + i0. */
    std::vector<float>& getValues() noexcept { return values; }
    const std::vector<float>& getValues() const noexcept { return values; }

    const audio::Signal32& getSignal() const noexcept { return signal; }

private:
    Kind kind;
    Formatter formatter;
    int dimensions[3] = {0, 0, 0};
    std::vector<float> values;
    audio::Signal32 signal;
};
} // namespace kelm::editing
