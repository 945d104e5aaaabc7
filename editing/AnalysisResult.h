#pragma once

#include "core/PropertyContainer.h"
#include "dsp/signals/Signal.h"

#include <cstddef>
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

    /** The readout at a position of the display: channel, then x and y from 0 up to (not including) 1 along the
        horizontal and vertical axes. The task may set one. */
    using Formatter = std::function<std::string(int channel, float x, float y)>;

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
    /** The grid, flat: element [a][b][c] at index (a x dimension1 + b) x dimension2 + c. */
    std::vector<float>& getValues() noexcept { return values; }
    const std::vector<float>& getValues() const noexcept { return values; }

    /** Grid element [a][b][c]; indices must lie inside the dimensions (not checked). */
    float& at(int a, int b, int c) noexcept { return values[index(a, b, c)]; }
    float at(int a, int b, int c) const noexcept { return values[index(a, b, c)]; }

    const audio::Signal32& getSignal() const noexcept { return signal; }

private:
    std::size_t index(int a, int b, int c) const noexcept
    {
        return (static_cast<std::size_t>(a) * static_cast<std::size_t>(dimensions[1]) + static_cast<std::size_t>(b)) *
                   static_cast<std::size_t>(dimensions[2]) +
               static_cast<std::size_t>(c);
    }

    Kind kind;
    Formatter formatter;
    int dimensions[3] = {0, 0, 0};
    std::vector<float> values;
    audio::Signal32 signal;
};
} // namespace kelm::editing
