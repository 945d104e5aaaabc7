/*
 * Holds a table of pointers to parameters owned elsewhere, the current pair of formats and a list
 * of listeners, and writes or restores the parameter values as a flat binary record. Reads and
 * writes by index go through one bounds check that throws, while validity queries and the calls
 * built on them return defaults instead. Changes are stored first and announced afterwards, and
 * every announcement takes the same path under the listener lock. Loading runs in two stages: the
 * stream is parsed completely into local records, then the values, the custom data and one final
 * notification follow in that order.
 */
#include "dsp/processors/BaseAudioProcessor.h"

#include "dsp/processors/CustomData.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace kelm::audio
{
namespace
{
struct ParameterRecord
{
    std::int32_t index = 0;
    float value = 0.0f;
};

// Four bytes of index plus four of value in the stream; loadState multiplies a claimed count by
// it, so 3 records need 24 bytes.
constexpr std::int64_t parameterRecordBytes = 8;

[[noreturn]] void throwBadIndex()
{
    throw std::out_of_range("Parameter index");
}
} // namespace

void BaseAudioProcessor::Listener::parameterChanged(int, float, const void*) {}
void BaseAudioProcessor::Listener::gestureStarted(int) {}
void BaseAudioProcessor::Listener::gestureEnded(int) {}
void BaseAudioProcessor::Listener::stateLoaded() {}
void BaseAudioProcessor::Listener::formatChanged(const AudioFormat&, const AudioFormat&) {}

// The mutex is recursive because a listener may add or remove entries from inside its own
// notification on this thread. One added there goes to the end of the list and still hears the
// current notification, unless the listener adding it was the last entry.
template <typename Call>
void BaseAudioProcessor::tellListeners(Call call)
{
    // Held while listeners are told, so that an editor closing on the message thread waits for a notification
    // from an automation worker to finish instead of pulling the entry from under it.
    const std::lock_guard<std::recursive_mutex> guard(listenerLock);
    // Step past the entry before calling it, so a listener may remove itself from inside its notification.
    for (auto it = processorListeners.begin(); it != processorListeners.end();)
    {
        Listener* listener = *it++;
        call(*listener);
    }
}

void BaseAudioProcessor::propertyChanged(int, const Variant&) {}

bool BaseAudioProcessor::setFormats(const AudioFormat& input, const AudioFormat& output)
{
    if (input == inputFormat && output == outputFormat)
        return true;
    inputFormat = input;
    outputFormat = output;
    // Told only after both formats are stored, so a listener that calls the getters sees the new
    // pair.
    notifyFormatChanged();
    return true;
}

void BaseAudioProcessor::setIntSetting(int newBlockSize)
{
    blockSize = newBlockSize;
}

LatencyInfo BaseAudioProcessor::getLatencyInfo()
{
    return LatencyInfo{};
}

// Separates two cases for its callers: an index outside the table throws, while an empty slot
// inside it comes back as null and must be tested before use.
ProcessorParameter* BaseAudioProcessor::parameterAt(int index) const
{
    if (index < 0 || index >= static_cast<int>(parameters.size()))
        throwBadIndex();
    return parameters[static_cast<std::size_t>(index)];
}

void BaseAudioProcessor::getParameterRange(int index, float* minimum, float* maximum) const
{
    if (const ProcessorParameter* parameter = parameterAt(index))
    {
        parameter->getRange(minimum, maximum);
        return;
    }
    *minimum = 0.0f;
    *maximum = 0.0f;
}

bool BaseAudioProcessor::isParameterValid(int index) const
{
    return index >= 0 && index < static_cast<int>(parameters.size()) &&
           parameters[static_cast<std::size_t>(index)] != nullptr;
}

float BaseAudioProcessor::getParameterValue(int index) const
{
    const ProcessorParameter* parameter = parameterAt(index);
    return parameter != nullptr ? parameter->getValue() : 0.0f;
}

void BaseAudioProcessor::setParameterValue(int index, float value, const void* source, bool notify)
{
    ProcessorParameter* parameter = parameterAt(index);
    if (parameter == nullptr)
        return;
    // Written as "not greater than" so that a NaN request is also left out.
    if (!(std::fabs(parameter->getValue() - value) > 0.001f))
        return;
    parameter->setValue(value);
    if (notify)
        tellListeners([&](Listener& l) { l.parameterChanged(index, value, source); });
}

void BaseAudioProcessor::resetParameter(int index, bool notify, const void* source)
{
    ProcessorParameter* parameter = parameterAt(index);
    float defaultValue = 0.0f;
    // A null slot doesn't end the call here as it does in setParameterValue: with notify set,
    // listeners still hear the index with the value 0.
    if (parameter != nullptr)
    {
        defaultValue = parameter->getDefaultValue();
        parameter->setValue(defaultValue);
    }
    if (notify)
        tellListeners([&](Listener& l) { l.parameterChanged(index, defaultValue, source); });
}

void BaseAudioProcessor::parametersChanged() {}

ParameterInfo BaseAudioProcessor::getParameterInfo(int index) const
{
    if (!isParameterValid(index))
        return ParameterInfo{};
    return makeParameterInfo(*parameters[static_cast<std::size_t>(index)]);
}

std::string BaseAudioProcessor::getParameterText(int index) const
{
    if (!isParameterValid(index))
        return {};
    return formatParameterText(*parameters[static_cast<std::size_t>(index)]);
}

int BaseAudioProcessor::getNumParameters() const
{
    return static_cast<int>(parameters.size());
}

void BaseAudioProcessor::reset() {}

void BaseAudioProcessor::flush() {}

void BaseAudioProcessor::setPosition(std::int64_t) {}

bool BaseAudioProcessor::analyze(const Signal32&, bool)
{
    return false;
}

bool BaseAudioProcessor::saveState(std::shared_ptr<files::BinaryOutputStream> stream)
{
    if (stream == nullptr)
        return false;
    files::BinaryOutputStream& out = *stream;
    // The count and the values come from virtual calls, so a derived processor that reports 0
    // parameters writes no records, only the count.
    const int count = getNumParameters();
    bool complete = files::writeValue(out, static_cast<std::int32_t>(count));
    for (int index = 0; index < count; ++index)
    {
        const float value = isParameterValid(index) ? getParameterValue(index) : 0.0f;
        // The write stands to the left of && so that it runs even after an earlier failure; one
        // failed write keeps the result false to the end.
        complete = files::writeValue(out, static_cast<std::int32_t>(index)) && complete;
        complete = files::writeValue(out, value) && complete;
    }
    if (auto* customData = dynamic_cast<BaseCustomData*>(this))
    {
        std::vector<CustomDataSegment> segments;
        customData->getCustomData(segments);
        complete = files::writeValue(out, customDataTag) && complete;
        complete = writeCustomDataSegments(out, segments) && complete;
    }
    return complete;
}

bool BaseAudioProcessor::loadState(std::shared_ptr<files::BinaryInputStream> stream)
{
    if (stream == nullptr)
        return false;
    files::BinaryInputStream& in = *stream;

    // The whole state is read and checked before anything is applied, so a truncated or corrupt state leaves
    // the processor as it was.
    std::int32_t count = 0;
    if (!files::readValue(in, count) || count < 0)
        return false;
    const std::int64_t bytesLeft = files::getBytesLeft(in);
    // The count is widened to 64 bits before multiplying, since a large int32 count times 8 would
    // overflow. A negative bytesLeft skips this test, and a short stream is then caught by the
    // reads in the loop.
    if (bytesLeft >= 0 && static_cast<std::int64_t>(count) * parameterRecordBytes > bytesLeft)
        return false;
    // Grows with the records actually read; nothing is reserved from the count, which may not have
    // been checked against the stream's length.
    std::vector<ParameterRecord> records;
    for (std::int32_t i = 0; i < count; ++i)
    {
        ParameterRecord record;
        if (!files::readValue(in, record.index) || !files::readValue(in, record.value))
            return false;
        records.push_back(record);
    }

    auto* customData = dynamic_cast<BaseCustomData*>(this);
    std::vector<CustomDataSegment> segments;
    bool hasCustomData = false;
    if (customData != nullptr && in.getPosition() < in.getSize())
    {
        const std::int64_t sectionStart = in.getPosition();
        std::uint64_t tag = 0;
        if (files::readValue(in, tag) && tag == customDataTag)
        {
            // Once the tag matches, a malformed section rejects the whole state, and no parameter
            // has been written yet at this point.
            if (!readCustomDataSegments(in, segments))
                return false;
            hasCustomData = true;
        }
        else
        {
            // Not our section: the bytes belong to whatever follows the state.
            in.setPosition(sectionStart);
        }
    }

    for (const ParameterRecord& record : records)
    {
        if (!isParameterValid(record.index))
            continue;
        // A valid index can still throw here, because setParameterValue is virtual and an override
        // may apply its own index check. Other exception types pass through to the caller.
        try
        {
            setParameterValue(record.index, record.value, nullptr, false);
        }
        catch (const std::out_of_range&)
        {
            return false;
        }
    }
    // Custom data follows the parameters, and stateLoaded comes last so that listeners refresh
    // once with both in place. Without a matching section setCustomData isn't called.
    if (hasCustomData)
        customData->setCustomData(segments);
    notifyStateLoaded();
    return true;
}

Guid BaseAudioProcessor::getProcessorId() const
{
    return Guid{};
}

bool BaseAudioProcessor::hasEditor() const
{
    return false;
}

ProcessorUI* BaseAudioProcessor::createEditor()
{
    return nullptr;
}

void BaseAudioProcessor::removeParameter(int index)
{
    (void)parameterAt(index);
    // Nulled rather than erased: erasing slot 2 of 5 would move parameters 3 and 4 down and change
    // the indices that saved states refer to.
    parameters[static_cast<std::size_t>(index)] = nullptr;
}

void BaseAudioProcessor::addParameter(int index, ProcessorParameter* parameter)
{
    if (index < 0)
        throwBadIndex();
    // Parameters can be registered in any order: index 4 on an empty table makes five slots, with
    // 0 to 3 null until they are filled.
    if (index >= static_cast<int>(parameters.size()))
        parameters.resize(static_cast<std::size_t>(index) + 1, nullptr);
    parameters[static_cast<std::size_t>(index)] = parameter;
}

void BaseAudioProcessor::notifyFormatChanged()
{
    tellListeners([this](Listener& l) { l.formatChanged(inputFormat, outputFormat); });
}

void BaseAudioProcessor::notifyStateLoaded()
{
    tellListeners([](Listener& l) { l.stateLoaded(); });
}

void BaseAudioProcessor::notifyGestureStarted(int index)
{
    tellListeners([index](Listener& l) { l.gestureStarted(index); });
}

void BaseAudioProcessor::notifyGestureEnded(int index)
{
    tellListeners([index](Listener& l) { l.gestureEnded(index); });
}

void BaseAudioProcessor::addListener(Listener* listener)
{
    const std::lock_guard<std::recursive_mutex> guard(listenerLock);
    processorListeners.push_back(listener);
}

// Waits for a notification running on another thread, so after it returns no other thread is still
// calling this listener through the list.
void BaseAudioProcessor::removeListener(Listener* listener)
{
    const std::lock_guard<std::recursive_mutex> guard(listenerLock);
    processorListeners.remove(listener);
}

const types::Range<long long>& BaseAudioProcessor::getProcessingRange() const
{
    if (!hasProperty(processingRangePropertyId))
        throw std::runtime_error("Variant::get: Invalid type exception.");
    return getValueRef<types::Range<long long>>(processingRangePropertyId);
}

types::Range<long long> BaseAudioProcessor::getProcessingRangeOr(types::Range<long long> fallback) const
{
    return getValue<types::Range<long long>>(processingRangePropertyId, fallback);
}
} // namespace kelm::audio
