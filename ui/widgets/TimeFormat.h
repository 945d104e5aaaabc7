#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

/** The position formats: every sample position shown or typed in the user interface
    goes through formatTimePosition and parseTimePosition. All functions are pure and
    may be called from any thread. */
namespace kelm::ui
{
enum class TimeFormat : int32_t
{
    HoursMinutesSeconds = 0, ///< HH:MM:SS:mmm
    MinutesSeconds = 1,      ///< Mm SSs:mmm
    BarsBeats = 2,           ///< bar:beat:ttt
    Smpte23976 = 3,          ///< HH:MM:SS:FF, 24 frames, rate stretched by 1.001
    Smpte24 = 4,
    Smpte25 = 5,
    Smpte2997 = 6,          ///< 30 frames, rate stretched by 1.001
    Smpte2997DropFrame = 7, ///< HH:MM:SS;FF with drop-frame labels
    Smpte30 = 8,
    Samples = 9 ///< sample count, digits grouped by three
};

/** One candidate ruler step of factor × 10^exponent base units. */
struct TimeFormatStep
{
    int64_t exponent = 0;
    int64_t factor = 1;

    bool operator==(const TimeFormatStep&) const = default;
};

struct TimeFormatSettings
{
    TimeFormat format = TimeFormat::HoursMinutesSeconds;
    /** Beats per minute; format 2 only. */
    double tempo = 120.0;
    /** Format 2 only. */
    int32_t beatsPerBar = 4;

    /** Length of one base unit (second, beat or frame) in samples; 1 for a format
        outside 0 to 9 and for bars and beats with a tempo that is not positive or
        fewer than one beat per bar. */
    double getSamplesPerUnit(double sampleRate) const;
};

/** Text of a sample position (callers pass positions of zero or more). An empty
    string for a format outside 0 to 9, and for bars and beats with a tempo that is
    not positive or fewer than one beat per bar. A sample rate that is not finite and
    positive (no device) shows position 0, except in format 9, which needs no rate. */
juce::String formatTimePosition(int64_t position, double sampleRate, const TimeFormatSettings& settings);
juce::String formatTimePosition(int64_t position, double sampleRate);

/** Reads typed text back into a sample position. True with position set when the text
    fits the format; false with position untouched otherwise: wrong field count, a
    field or total outside the 32-bit range, a result outside the 64-bit range, an
    unusable sample rate, or a format that formatTimePosition would show as "".
    Format 9 always succeeds (no digits read as 0, values clamp at the 64-bit range). */
bool parseTimePosition(const juce::String& text, double sampleRate, const TimeFormatSettings& settings,
                       int64_t& position);
bool parseTimePosition(const juce::String& text, double sampleRate, int64_t& position);

/** The time ruler's candidate steps in base units, smallest first. */
std::vector<TimeFormatStep> getTimeFormatSteps(const TimeFormatSettings& settings);

/** SMPTE drop-frame numbering: label numbers 0 and 1 of every minute are skipped,
    except in every tenth minute. Inverse of each other for frames ≥ 0. */
int64_t framesToDropFrameLabel(int64_t frames);
int64_t dropFrameLabelToFrames(int64_t label);
} // namespace kelm::ui
