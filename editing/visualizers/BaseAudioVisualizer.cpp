/*
 * Guards the source, vertical range and channel layout with one mutex, held just long enough to
 * copy a value in or out.
 */
#include "editing/visualizers/BaseAudioVisualizer.h"

namespace kelm::audio
{
BaseAudioVisualizer::~BaseAudioVisualizer() = default;

void BaseAudioVisualizer::propertyChanged(int, const Variant&) {}

void BaseAudioVisualizer::setSource(std::shared_ptr<editing::BaseMediaSource> newSource)
{
    std::lock_guard guard(stateMutex);
    // The old source is released with the mutex held; if this was its last owner, its destructor
    // must not call back into these accessors.
    source = std::move(newSource);
}

std::shared_ptr<editing::BaseMediaSource> BaseAudioVisualizer::getSource() const
{
    std::lock_guard guard(stateMutex);
    // The copied pointer keeps the source alive for the caller even if setSource replaces it.
    return source;
}

BaseAudioVisualizer::VerticalRange BaseAudioVisualizer::getVerticalRange() const
{
    std::lock_guard guard(stateMutex);
    return verticalRange;
}

void BaseAudioVisualizer::setVerticalRange(VerticalRange range)
{
    std::lock_guard guard(stateMutex);
    verticalRange = range;
}

int BaseAudioVisualizer::getShowChannelsSeparately() const
{
    std::lock_guard guard(stateMutex);
    return showChannelsSeparately;
}

void BaseAudioVisualizer::setShowChannelsSeparately(int value)
{
    std::lock_guard guard(stateMutex);
    showChannelsSeparately = value;
}
} // namespace kelm::audio
