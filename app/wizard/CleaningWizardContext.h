#pragma once

#include "core/BaseTask.h"
#include "core/Variant.h"
#include "dsp/processors/CompositeAudioProcessor.h"
#include "dsp/signals/AudioFormat.h"
#include "editing/AudioCdLayout.h"
#include "editing/AudioClip.h"
#include "editing/Clipboard.h"
#include "editing/Selection.h"
#include "formats/BaseMediaFileFormat.h"
#include "formats/MediaFormatRegistry.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class AudioIO;

/** What a page of the cleaning wizard uses of its wizard: the document it restores, the restoration chain, the
    export choices and the application's services, and the one way to start work on the clip. The pages reach the
    wizard through this alone. Message thread only. */
class CleaningWizardContext
{
public:
    virtual ~CleaningWizardContext() = default;

    /** The document: the clip the user restores, its format, the album's name and the CD layout. */
    virtual std::shared_ptr<kelm::audio::AudioClip> getClip() const = 0;
    virtual kelm::audio::AudioFormat getProjectFormat() const = 0;
    virtual juce::String getAlbumName() const = 0;
    virtual void setAlbumName(const juce::String& name) = 0;
    virtual std::shared_ptr<kelm::editing::AudioCdLayout> getCdLayout() const = 0;

    /** The chain the clip plays and exports through (declipper, declicker, dehummer, denoiser, then the user's
        chain), and the user's chain alone. */
    virtual std::shared_ptr<kelm::audio::CompositeAudioProcessor> getRestorationChain() const = 0;
    virtual std::shared_ptr<kelm::audio::CompositeAudioProcessor> getUserChain() const = 0;

    /** Export: the chosen writable format (by index among the registry's writable formats) and the folder. */
    virtual std::shared_ptr<kelm::files::BaseMediaFileFormat> getSelectedFormat() const = 0;
    virtual bool setFileFilterIndex(int index) = 0;
    virtual juce::File getDestinationFolder() const = 0;
    virtual void setDestinationFolder(const juce::File& folder) = 0;

    /** The services; each may be null (no playback, no formats, defaults, nothing saved). */
    virtual AudioIO* getAudioIO() const = 0;
    virtual juce::PropertiesFile* getSettings() const = 0;
    virtual kelm::files::MediaFormatRegistry* getFormatRegistry() const = 0;
    virtual juce::AudioPluginFormatManager* getPluginFormatManager() const = 0;
    virtual juce::KnownPluginList* getKnownPluginList() const = 0;
    /** The application's edit clipboard, shared with every other editor. */
    virtual std::shared_ptr<kelm::editing::Clipboard> getClipboard() const = 0;

    /** Queues a task on the clip; whenCompleted runs on the message thread once it completed, before the pages hear
        of it. */
    virtual void startTask(std::shared_ptr<kelm::BaseTask> task, std::function<void()> whenCompleted) = 0;
    /** The document's operations that start work on the clip (see CleaningWizard). */
    virtual void importFile(const juce::String& path) = 0;
    virtual void splitTracks(bool showDialog) = 0;
    virtual void analyzeNoise(const kelm::Selection& selection) = 0;

    /** Releases the audio I/O object's playback source. */
    virtual void stopPlayback() = 0;

    /** Export and burn: the typed target folder (checked when the export starts), the export itself, the CD
        layout built from the tracks, the log and progress the progress page shows, and the flag that spares the
        close question. */
    virtual void setDestinationFolderText(const juce::String& text) = 0;
    virtual bool startExport() = 0;
    virtual void buildCdLayout() = 0;
    /** The layout one burn writes, made at Burn: the CD layout's tracks, each reading through a new copy of the
        restoration chain as it is then. Null, with the reason logged, when the chain cannot be copied. */
    virtual std::shared_ptr<kelm::editing::AudioCdLayout> createBurnLayout() = 0;
    /** True from buildCdLayout until the layout is filled (the tasks queued on the clip before it run first). */
    virtual bool isBuildingCdLayout() const = 0;
    virtual juce::StringArray getLogLines() const = 0;
    virtual juce::String getExportStatusText() const = 0;
    /** Bound to the progress bars, which read them on every repaint. */
    virtual double& getTotalProgressValue() = 0;
    virtual double& getTrackProgressValue() = 0;
    virtual void setAudioExported() = 0;
    /** True from startExport until every export of that run has ended: one run at a time. */
    virtual bool isExporting() const = 0;
    /** True while export tasks of the wizard are pending or a burn is queued or runs: they read the restoration
        chain, which playback must then leave alone. */
    virtual bool isExportingOrBurning() const = 0;
};
