/*
 * Times two queues for streamed audio in a steady state: each iteration takes in as much as it
 * uses up, so neither the FIFO's fill nor the ring's read distance grows with the iteration count.
 */
#include "dsp/signals/SignalFifo.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace
{
using kelm::audio::Signal32;

// Blocks of 512 in, hops of 1024 out: the shape of a spectral processor's input queue.
void SignalFifoPushPop(benchmark::State& state)
{
    kelm::audio::SignalFifo fifo;
    fifo.reserveBlocks(8);
    const Signal32 block(2, 512, 0.25f);
    Signal32 hop(2, 1024);
    for (auto _ : state)
    {
        fifo.push(block);
        fifo.push(block);
        // Takes exactly the 1024 frames pushed above.
        fifo.popInto(hop);
        benchmark::DoNotOptimize(hop.getReadPointer(0));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
BENCHMARK(SignalFifoPushPop);

void SignalRingBufferWriteRead(benchmark::State& state)
{
    kelm::audio::SignalRingBuffer ring;
    const Signal32 block(2, 512, 0.25f);
    Signal32 window(2, 2048);
    // One block ahead of the loop keeps the write side 512 frames in front of the read position
    // from then on.
    ring.write(block);
    for (auto _ : state)
    {
        ring.write(block);
        ring.advanceReadPosition(512);
        ring.readInto(-2048, window);
        benchmark::DoNotOptimize(window.getReadPointer(0));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 512);
}
BENCHMARK(SignalRingBufferWriteRead);
} // namespace
