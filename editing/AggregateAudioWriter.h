#pragma once

#include "dsp/io/BaseAudioWriter.h"

#include <memory>
#include <vector>

namespace kelm::audio
{
/** Hands every block to several writers in order (a recording's WAV encoder and its peak-envelope encoder). The
    writers are shared with whoever else holds them; an encoder completes its file when its last holder lets go.
    No lock of its own: written by one thread (the recording's writer thread); allocates nothing per block. */
class AggregateAudioWriter : public BaseAudioWriter
{
public:
    explicit AggregateAudioWriter(std::vector<std::shared_ptr<BaseAudioWriter>> writers);

    /** Writes the block to each writer; the smallest of the block's frame count and the writers' results (the
        frame count with no writers). A null writer is skipped. Errors of a writer pass through. */
    int write(const Signal32& block) override;

    const std::vector<std::shared_ptr<BaseAudioWriter>>& getWriters() const noexcept { return writers; }

private:
    const std::vector<std::shared_ptr<BaseAudioWriter>> writers;
};
} // namespace kelm::audio
