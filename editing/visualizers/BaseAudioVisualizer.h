#pragma once

#include "core/PropertyContainer.h"
#include "core/graphics/BitmapImage.h"
#include "editing/BaseMediaSource.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace kelm::audio
{
/** Turns a stretch of a media source into the pixels of an off-screen bitmap: the waveform and the spectrogram
    views of the clip editor behind one interface. Its settings are its own properties, numbered from 0 by each
    derived class; settingsName and getSettingKeys name them in the settings file's property-group format.

    Threads: the owner's rendering worker calls render while the message thread sets the source, the vertical
    range, showChannelsSeparately and the settings. Those writes take a small mutex and a render copies what it
    needs under the same mutex when it starts (a snapshot), so a render never reads a member that the message
    thread writes and always draws one consistent state. One render at a time per visualizer. */
class BaseAudioVisualizer : public PropertyContainer
{
public:
    /** (lower, upper) in view units: amplitude for the waveform, mapped frequency for the spectrogram. */
    using VerticalRange = std::pair<float, float>;
    /** (start, end) frame positions of the source; the bitmap's width spans them linearly. */
    using SampleRange = std::pair<std::int64_t, std::int64_t>;
    /** (settings key text, property id) in property-id order. */
    using SettingKeys = std::list<std::pair<std::string, int>>;

    BaseAudioVisualizer() = default;
    BaseAudioVisualizer(const BaseAudioVisualizer&) = delete;
    BaseAudioVisualizer& operator=(const BaseAudioVisualizer&) = delete;
    ~BaseAudioVisualizer() override;

    /** The property container's hook. Base: nothing. */
    void propertyChanged(int id, const Variant& value) override;

    /** Stores the source (empty allowed). Message thread. */
    virtual void setSource(std::shared_ptr<editing::BaseMediaSource> newSource);
    std::shared_ptr<editing::BaseMediaSource> getSource() const;

    /** The range the user may zoom out to vertically. */
    virtual VerticalRange getVerticalLimits() = 0;
    /** The range a new source is shown with. */
    virtual VerticalRange getDefaultVerticalRange() = 0;

    /** Draws frames [range.first, range.second) of the source over the whole bitmap. The caller's thread;
        exceptions of the source's readers reach the caller and leave the visualizer usable. */
    virtual void render(graphics::BitmapImage& image, SampleRange range) = 0;

    /** The visible vertical range; 0, 0 after construction. Any thread. */
    VerticalRange getVerticalRange() const;
    /** Sets the visible vertical range. Message thread. */
    void setVerticalRange(VerticalRange range);

    /** 1 (after construction): one lane per channel, top to bottom; 0: every channel in one lane. */
    int getShowChannelsSeparately() const;
    void setShowChannelsSeparately(int value);

    const std::string& getSettingsName() const { return settingsName; }
    const SettingKeys& getSettingKeys() const { return settingKeys; }

protected:
    /** Guards source, verticalRange, showChannelsSeparately and whatever a derived class snapshots with them. */
    mutable std::mutex stateMutex;
    std::shared_ptr<editing::BaseMediaSource> source;
    int showChannelsSeparately = 1;
    VerticalRange verticalRange{0.0f, 0.0f};
    SettingKeys settingKeys;
    std::string settingsName;
};
} // namespace kelm::audio
