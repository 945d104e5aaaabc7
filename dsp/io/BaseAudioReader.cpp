/*
 * Supplies the defaults of a reader that cannot seek, and passes one error text from the reading
 * thread to others. reportReadError writes the text and then sets readFailed with release order;
 * getReadError loads that flag with acquire order before it copies the text, so no lock is needed.
 */
#include "dsp/io/BaseAudioReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace kelm::audio
{
AudioFormat BaseAudioReader::getFormat() const
{
    return format;
}

bool BaseAudioReader::isSeekable() const
{
    return false;
}

bool BaseAudioReader::setPosition(std::int64_t)
{
    return false;
}

std::int64_t BaseAudioReader::getPosition() const
{
    throw std::runtime_error("Call to tell in source that's not seekable");
}

std::int64_t BaseAudioReader::getLength() const
{
    return length;
}

void BaseAudioReader::setIdle(bool isIdle)
{
    idle.store(isIdle, std::memory_order_relaxed);
}

std::string BaseAudioReader::getReadError() const
{
    // The text is written once, before the flag that publishes it.
    return readFailed.load(std::memory_order_acquire) ? readError : std::string();
}

void BaseAudioReader::reportReadError(std::string text)
{
    // An empty text is refused because getReadError uses it to mean that no problem occurred.
    if (readFailed.load(std::memory_order_relaxed) || text.empty())
        return;
    readError = std::move(text);
    readFailed.store(true, std::memory_order_release);
}

void BaseAudioReader::clearReadError()
{
    // Once cleared, the text can be written again, so a getReadError running at the same time
    // could race with it.
    readFailed.store(false, std::memory_order_relaxed);
    readError.clear();
}

std::string formatMessageTime(std::int64_t frame, double sampleRate)
{
    // Far beyond any real length; keeps the conversion to an integer defined for a wild header's length.
    const double exact = isUsableRate(sampleRate) && frame > 0 ? static_cast<double>(frame) * 100.0 / sampleRate : 0.0;
    // Frame 82026 at 44100 Hz gives 186 hundredths, hence 1 second and 86 hundredths: "0:01.86".
    const auto hundredths = static_cast<std::int64_t>(std::floor(std::min(exact, 1e15)));
    const std::int64_t seconds = hundredths / 100;
    char text[48];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60),
                      static_cast<long long>(hundredths % 100));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60), static_cast<long long>(hundredths % 100));
    return text;
}
} // namespace kelm::audio
