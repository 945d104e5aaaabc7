/*
 * Converts sample positions to text and typed text back to positions for clock, musical,
 * frame-based and plain sample formats, and lists the ruler steps that suit each. Apart from plain
 * samples, both directions pass through a whole number: milliseconds, thousandths of a beat or a
 * frame count. isKnownFormat runs first wherever settings come in, which protects the later
 * divisions by tempo and beats per bar. Formatting saturates values that are too large, whereas
 * parsing rejects them through empty optionals and leaves the caller's position alone. Integer
 * products are built in 128 bits, so the range checks see the true total and not a wrapped one.
 */
#include "ui/widgets/TimeFormat.h"

#include "dsp/signals/AudioFormat.h"
#include "ui/Strings.h"

#include <cmath>
#include <limits>
#include <optional>

namespace kelm::ui
{
namespace
{
using Wide = __int128;

constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t int64Min = std::numeric_limits<int64_t>::min();
// 2^63 is exact as a double, but int64Max is not and would round up to this value. The range tests
// therefore compare with this constant, strictly at the top and inclusively at the bottom.
constexpr double twoToThe63 = 9223372036854775808.0;

int64_t clampToInt64(Wide value)
{
    return value > int64Max ? int64Max : value < int64Min ? int64Min : static_cast<int64_t>(value);
}

bool fitsInt32(Wide value)
{
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

// Halves go away from zero; empty when the result is not finite or leaves the 64-bit range.
std::optional<int64_t> roundAwayFromZero(double x)
{
    const double rounded = x > 0.0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5);
    // Written as a negated "in range" test so that NaN, for which each comparison is false, also
    // ends up as an empty result.
    if (!(rounded < twoToThe63 && rounded >= -twoToThe63))
        return std::nullopt;
    return static_cast<int64_t>(rounded);
}

// Positions far beyond any recording must not turn into undefined conversions.
int64_t saturate(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= twoToThe63)
        return int64Max;
    if (x < -twoToThe63)
        return int64Min;
    return static_cast<int64_t>(x);
}

int64_t roundSaturated(double x)
{
    return saturate(x > 0.0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5));
}

using audio::isUsableRate;

struct FrameRate
{
    // Whole frames counted per displayed second. The real rate is fps / rateFactor, so the
    // 30-frame formats with 1.001 run at about 29.97 frames per second.
    int fps;
    double rateFactor; // 1.001 stretches the rate for the 23.976 and 29.97 formats
};

std::optional<FrameRate> frameRateOf(TimeFormat format)
{
    switch (format)
    {
    case TimeFormat::Smpte23976:
        return FrameRate{24, 1.001};
    case TimeFormat::Smpte24:
        return FrameRate{24, 1.0};
    case TimeFormat::Smpte25:
        return FrameRate{25, 1.0};
    case TimeFormat::Smpte2997:
    case TimeFormat::Smpte2997DropFrame:
        return FrameRate{30, 1.001};
    case TimeFormat::Smpte30:
        return FrameRate{30, 1.0};
    default:
        return std::nullopt;
    }
}

// A format that cannot be shown with these settings is treated as an unknown one:
// bars and beats would otherwise divide by the tempo or the beats per bar.
bool isKnownFormat(const TimeFormatSettings& settings)
{
    // The enum has a fixed underlying type and can hold numbers without an enumerator, hence the
    // check on the raw value.
    const auto value = static_cast<int32_t>(settings.format);
    if (value < 0 || value > 9)
        return false;
    if (settings.format == TimeFormat::BarsBeats)
        return std::isfinite(settings.tempo) && settings.tempo > 0.0 && settings.beatsPerBar >= 1;
    return true;
}

juce::String padded(int64_t value, int width)
{
    return juce::String(value).paddedLeft('0', width);
}

juce::String groupDigits(int64_t value)
{
    // The sign is cut from the text instead of negating the value, because the smallest 64-bit
    // number has no positive counterpart.
    const juce::String digits(value < 0 ? juce::String(value).substring(1) : juce::String(value));
    juce::String text;
    const int length = digits.length();
    for (int i = 0; i < length; ++i)
    {
        // Counts from the right: 1234567 has 7 digits, so spaces go in before index 1 and index 4,
        // giving "1 234 567".
        if (i > 0 && (length - i) % 3 == 0)
            text << ' ';
        text << digits[i];
    }
    return value < 0 ? "-" + text : text;
}

// Fields at every ":" and ";"; an empty text has none. Empty when a field leaves the
// 32-bit range.
std::optional<std::vector<int64_t>> readFields(const juce::String& text)
{
    std::vector<int64_t> fields;
    if (text.isEmpty())
        return fields;
    int start = 0;
    // Runs one step past the last character so that the end of the text closes the last field. A
    // trailing separator therefore adds one more field, read from an empty string.
    for (int i = 0; i <= text.length(); ++i)
    {
        if (i < text.length() && text[i] != ':' && text[i] != ';')
            continue;
        const int64_t value = readLeadingInteger(text.substring(start, i));
        if (!fitsInt32(value))
            return std::nullopt;
        fields.push_back(value);
        start = i + 1;
    }
    return fields;
}

// Writes the position only on success. The parser's promise to leave it untouched on failure rests
// on this.
bool assign(std::optional<int64_t> result, int64_t& position)
{
    if (!result)
        return false;
    position = *result;
    return true;
}
} // namespace

double TimeFormatSettings::getSamplesPerUnit(double sampleRate) const
{
    if (!isKnownFormat(*this))
        return 1.0;
    if (format == TimeFormat::HoursMinutesSeconds || format == TimeFormat::MinutesSeconds)
        return sampleRate;
    if (format == TimeFormat::BarsBeats)
        return sampleRate * 60.0 / tempo;
    // At 48000 Hz a 29.97 frame is 48000 * 1.001 / 30 = 1601.6 samples, so the unit need not be a
    // whole number.
    if (const auto frameRate = frameRateOf(format))
        return sampleRate * frameRate->rateFactor / frameRate->fps;
    return 1.0;
}

int64_t framesToDropFrameLabel(int64_t frames)
{
    // Ten minutes of drop-frame time hold 10 * 1800 - 9 * 2 = 17982 frames, and each full block
    // has skipped 18 labels.
    const int64_t tenMinuteBlocks = frames / 17982;
    const int64_t rest = frames % 17982;
    Wide label = Wide(frames) + 18 * Wide(tenMinuteBlocks);
    // Within a block the first minute has 1800 frames and the others 1798; taking 2 off first
    // lines the minutes up for one division. Frame 1799 keeps label 1799, while frame 1800 gives
    // 1798 / 1798 = 1 and becomes label 1802, shown as 00:01:00;02.
    if (rest >= 2)
        label += 2 * ((rest - 2) / 1798);
    return clampToInt64(label);
}

int64_t dropFrameLabelToFrames(int64_t label)
{
    // Subtracts two labels per minute begun and gives them back for each tenth minute. Label 1802
    // gives 1802 + 2 * (0 - 1) = 1800, and label 18000 gives 18000 - 18 = 17982. A skipped label
    // typed by hand still yields a frame: 1800 lands on frame 1800, just as 1802 does.
    const Wide shifted = Wide(label) - 2;
    return clampToInt64(Wide(label) + 2 * (shifted / 18000 - shifted / 1800));
}

juce::String formatTimePosition(int64_t position, double sampleRate, const TimeFormatSettings& settings)
{
    if (!isKnownFormat(settings))
        return {};
    if (settings.format == TimeFormat::Samples)
        return groupDigits(position);
    if (!isUsableRate(sampleRate))
    {
        // Zero over a rate of 1 lets the code below produce the format's own zero text without
        // dividing by an unusable rate.
        position = 0;
        sampleRate = 1.0;
    }

    switch (settings.format)
    {
    case TimeFormat::HoursMinutesSeconds:
    case TimeFormat::MinutesSeconds:
    {
        // Rounded once to whole milliseconds before splitting, so a carry reaches all fields. At
        // 48000 Hz, sample 47999 is 999.98 ms and reads as one full second. Hours, or minutes in
        // the shorter format, are not wrapped.
        const int64_t ms = roundSaturated(static_cast<double>(position) * 1000.0 / sampleRate);
        if (settings.format == TimeFormat::HoursMinutesSeconds)
            return padded(ms / 3600000, 2) + ":" + padded(ms / 60000 % 60, 2) + ":" + padded(ms / 1000 % 60, 2) + ":" +
                   padded(ms % 1000, 3);
        return juce::String(ms / 60000) + "m " + padded(ms / 1000 % 60, 2) + "s:" + padded(ms % 1000, 3);
    }
    case TimeFormat::BarsBeats:
    {
        // Position in thousandths of a beat. At 120 beats per minute and 48000 Hz, sample 60000
        // gives 2500, which with four beats per bar reads "1:3:500", since bars and beats count
        // from 1.
        const int64_t q = roundSaturated(settings.tempo / 60.0 * 1000.0 * static_cast<double>(position) / sampleRate);
        const int64_t beatsPerBar = settings.beatsPerBar;
        return juce::String(q / (beatsPerBar * 1000) + 1) + ":" + juce::String(q / 1000 % beatsPerBar + 1) + ":" +
               padded(q % 1000, 3);
    }
    default:
        break;
    }

    // Only the frame formats get this far, and frameRateOf has a value for each of them. A new
    // format needs its own case above or a row there, or this dereferences an empty optional.
    const auto frameRate = frameRateOf(settings.format);
    const int64_t fps = frameRate->fps;
    // The product is exact before it becomes a double; the quotient truncates.
    int64_t n = saturate(static_cast<double>(Wide(position) * fps) / (sampleRate * frameRate->rateFactor));
    // Only the frame number is relabelled; the split below is the same for drop-frame, because
    // labels count as if there were 30 in each second.
    if (settings.format == TimeFormat::Smpte2997DropFrame)
        n = framesToDropFrameLabel(n);
    const char* separator = settings.format == TimeFormat::Smpte2997DropFrame ? ";" : ":";
    return padded(n / (fps * 3600), 2) + ":" + padded(n / (fps * 60) % 60, 2) + ":" + padded(n / fps % 60, 2) +
           separator + padded(n % fps, 2);
}

juce::String formatTimePosition(int64_t position, double sampleRate)
{
    return formatTimePosition(position, sampleRate, TimeFormatSettings{});
}

bool parseTimePosition(const juce::String& text, double sampleRate, const TimeFormatSettings& settings,
                       int64_t& position)
{
    if (!isKnownFormat(settings))
        return false;
    if (settings.format == TimeFormat::Samples)
    {
        // Removing spaces undoes the digit grouping. This comes before the sample rate check
        // because plain samples need no rate.
        position = readLeadingInteger(text.removeCharacters(" :"));
        return true;
    }
    if (!isUsableRate(sampleRate))
        return false;

    const auto fields = readFields(text);
    if (!fields)
        return false;
    const auto& f = *fields;

    switch (settings.format)
    {
    case TimeFormat::HoursMinutesSeconds:
    case TimeFormat::MinutesSeconds:
    {
        Wide totalMs = 0;
        // Single fields are not held to 59, so "0:90:0:0" reads as 5400000 ms, an hour and a half.
        // Only the total is limited: 596 hours fit in 32 bits, 597 do not.
        if (settings.format == TimeFormat::HoursMinutesSeconds && f.size() == 4)
            totalMs = Wide(f[3]) + Wide(f[1]) * 60000 + Wide(f[0]) * 3600000 + Wide(f[2]) * 1000;
        else if (settings.format == TimeFormat::MinutesSeconds && f.size() == 3)
            totalMs = Wide(f[0]) * 60000 + Wide(f[1]) * 1000 + Wide(f[2]);
        else
            return false;
        if (!fitsInt32(totalMs))
            return false;
        return assign(roundAwayFromZero(static_cast<double>(totalMs) * sampleRate / 1000.0), position);
    }
    case TimeFormat::BarsBeats:
    {
        if (f.size() != 3)
            return false;
        // Reverses the formatting: "1:3:500" with four beats per bar gives (0 * 4 + 2) * 1000 +
        // 500 = 2500, which at 120 beats per minute and 48000 Hz is sample 60000.
        const Wide q = ((Wide(f[0]) - 1) * settings.beatsPerBar + (Wide(f[1]) - 1)) * 1000 + Wide(f[2]);
        if (!fitsInt32(q))
            return false;
        return assign(roundAwayFromZero(static_cast<double>(q) / 1000.0 * 60.0 / settings.tempo * sampleRate),
                      position);
    }
    default:
        break;
    }

    if (f.size() != 4)
        return false;
    const auto frameRate = frameRateOf(settings.format);
    const Wide fps = frameRate->fps;
    // For drop-frame this is still a label number. It has to become a frame count before it is
    // scaled to samples, or each skipped label would add time.
    Wide frames = fps * (Wide(f[0]) * 3600 + Wide(f[1]) * 60 + Wide(f[2])) + Wide(f[3]);
    if (!fitsInt32(frames))
        return false;
    if (settings.format == TimeFormat::Smpte2997DropFrame)
        frames = dropFrameLabelToFrames(static_cast<int64_t>(frames));
    const double base = sampleRate * frameRate->rateFactor;
    return assign(roundAwayFromZero(static_cast<double>(frames) * base / static_cast<double>(fps)), position);
}

bool parseTimePosition(const juce::String& text, double sampleRate, int64_t& position)
{
    return parseTimePosition(text, sampleRate, TimeFormatSettings{}, position);
}

std::vector<TimeFormatStep> getTimeFormatSteps(const TimeFormatSettings& settings)
{
    if (!isKnownFormat(settings))
        return {{0, 1}};
    switch (settings.format)
    {
    case TimeFormat::HoursMinutesSeconds:
    case TimeFormat::MinutesSeconds:
        // In seconds: from a thousandth up to 1 and 10, then 60, 600 and 3600, as 10^2 * 36 is an
        // hour.
        return {{-3, 1}, {-2, 1}, {-1, 1}, {0, 1}, {1, 1}, {1, 6}, {2, 6}, {2, 36}};
    case TimeFormat::BarsBeats:
    {
        // Widened to 64 bits before the multiplication by 5. From {0, bar} on, the steps are 1, 5,
        // 10, 50 and so on up to 5000 bars, counted in beats.
        const int64_t bar = settings.beatsPerBar;
        return {{-3, 1},  {-2, 1},      {-1, 1},  {0, 1},       {0, bar}, {0, 5 * bar},
                {1, bar}, {1, 5 * bar}, {2, bar}, {2, 5 * bar}, {3, bar}, {3, 5 * bar}};
    }
    case TimeFormat::Smpte23976:
    case TimeFormat::Smpte24:
        // In frames, the last four are 10 seconds, 1 minute, 10 minutes and 1 hour: 10^2 * 864 =
        // 86400 = 24 * 3600. The 25 and 30 frame lists end the same way.
        return {{0, 1}, {0, 6}, {0, 24}, {1, 24}, {1, 144}, {2, 144}, {2, 864}};
    case TimeFormat::Smpte25:
        return {{0, 1}, {0, 5}, {0, 25}, {1, 25}, {1, 150}, {2, 150}, {2, 900}};
    case TimeFormat::Smpte2997:
    case TimeFormat::Smpte2997DropFrame:
    case TimeFormat::Smpte30:
        return {{0, 1}, {0, 5}, {0, 30}, {1, 30}, {1, 180}, {2, 180}, {2, 1080}};
    default:
        return {{0, 1}};
    }
}
} // namespace kelm::ui
