#pragma once

#include "core/Guid.h"
#include "core/MemoryStream.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/ProcessorParameter.h"

#include <memory>
#include <string>
#include <vector>

namespace kelm::audio
{
/** A snapshot of a processor as an undo step describes it: its type GUID, its name, its saved state and every
    parameter's description, value and text. Copies share the state stream. Taken on the thread that owns the
    processor's settings (a task's worker); allocates. */
class ProcessorStateData
{
public:
    struct Parameter
    {
        ParameterInfo info;
        float value = 0.0f;
        std::string text;
    };

    /** Empty: null GUID, no name, no state, no parameters. */
    ProcessorStateData() = default;
    /** Takes the snapshot; when saveState fails (a chain past its member limit) the snapshot holds no state, never
        the part written. The processor's own exceptions pass through. */
    explicit ProcessorStateData(BaseAudioProcessor& processor);

    const Guid& getProcessorId() const noexcept { return processorId; }
    const std::string& getName() const noexcept { return name; }
    /** The saved state; null for the empty snapshot and when the processor refused to save it. */
    const std::shared_ptr<files::MemoryStream>& getState() const noexcept { return state; }
    /** One entry per parameter index, null slots included (their record is the not-valid one). */
    const std::vector<Parameter>& getParameters() const noexcept { return parameters; }

private:
    Guid processorId;
    std::string name;
    std::shared_ptr<files::MemoryStream> state;
    std::vector<Parameter> parameters;
};
} // namespace kelm::audio
