/*
 * Tests the Calmira and Calmira Light noise reducers from their parameter tables up to their
 * editors. A noise profile is the thread through most of it: it is learned from noise or built by
 * makeProfile, then sent through presets, undo, chains, files and custom data segments, and
 * compared bit for bit at the far end. The profile mode parameter steers this, with 0 for
 * adaptive, 1 for frozen and 2 for learning; a profile is part of the saved state only while
 * frozen. Dialogs are answered by scripted replies that must be queued before the call that opens
 * them.
 */
#include "core/MemoryStream.h"
#include "dsp/processors/CompositeAudioProcessor.h"
#include "dsp/restoration/NoiseProfileFile.h"
#include "dsp/signals/NoiseGenerator.h"
#include "processor_ui/restoration/CalmiraLightUI.h"
#include "processor_ui/restoration/CalmiraProcessor.h"
#include "processor_ui/restoration/CalmiraUI.h"
#include "processors/ProcessorHeaderComponent.h"
#include "tests/processor_ui/restoration/RestorationTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LatencyProbe.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TestPaths.h"
#include "tests/support/gui/ButtonClicks.h"
#include "tests/support/gui/ChildTableCheck.h"
#include "tests/support/gui/ScriptedModals.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

namespace kelm::test::calmiratest
{
namespace
{
using audio::Denoiser;

// rms is a linear level, so 0.01 means -40 dBFS. The seed is fixed by the caller, which makes the
// noise repeatable; tests use different seeds where they want the same level with other samples.
audio::Signal32 whiteNoise(double seconds, float rms, int seed)
{
    audio::NoiseGenerator generator(2, audio::gaussianDistribution, rms, 0.0f, seed);
    return generator.generate(static_cast<int>(seconds * materialRate));
}

bool sameSignal(const audio::Signal32& a, const audio::Signal32& b)
{
    // The shapes must agree before the memory is compared, otherwise memcmp could read past the
    // end of the shorter signal.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumFrames() != b.getNumFrames())
        return false;
    // A comparison of bytes is stricter than one of values: 0.0 and -0.0 count as different, and
    // no rounding is tolerated.
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp(a.getReadPointer(c), b.getReadPointer(c), sizeof(float) * a.getNumFrames()) != 0)
            return false;
    return true;
}

/** Mean level in dB of a profile over the bins from 1 kHz up to 15 kHz. */
double meanLevelDb(const audio::Signal32& profile)
{
    const int bins = profile.getNumFrames();
    // The last bin stands for half the sample rate, so bin = frequency / half rate * (bins - 1),
    // rounded down. With 1025 bins at 44100 Hz the loop would run from bin 46 up to, but not
    // including, bin 696.
    const int first = static_cast<int>(1000.0 / (materialRate / 2) * (bins - 1));
    const int last = static_cast<int>(15000.0 / (materialRate / 2) * (bins - 1));
    double sum = 0.0;
    int count = 0;
    for (int c = 0; c < profile.getNumChannels(); ++c)
        for (int k = first; k < last; ++k, ++count)
            sum += profile.getReadPointer(c)[k];
    // The magnitudes are averaged first and converted to dB afterwards. Doubling each bin
    // therefore raises the result by exactly 20 * log10(2), about 6.02 dB.
    return 20.0 * std::log10(sum / count);
}

std::string savedState(audio::BaseAudioProcessor& processor)
{
    auto stream = std::make_shared<files::MemoryStream>();
    EXPECT_TRUE(processor.saveState(stream));
    // The size is passed along because the state is binary: a string built from the pointer alone
    // would end at the first zero byte.
    return std::string(stream->getData(), static_cast<std::size_t>(stream->getSize()));
}

/** A profile of two channels with a recognisable shape. */
audio::Signal32 makeProfile(int bins = 1025)
{
    audio::Signal32 profile(2, bins);
    // Neighbouring bins differ, and channel 1 is channel 0 moved by one bin: bin 0 holds 0.001 in
    // channel 0 and 0.0005 in channel 1. Swapped channels, shifted bins or a lost channel thus
    // show up in sameSignal.
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < bins; ++k)
            profile.getWritePointer(c)[k] = 1.0e-3f / static_cast<float>(k + 1 + c);
    return profile;
}

/** The profile Calmira learns from the screenshots' noise. */
audio::Signal32 quietNoiseProfile()
{
    // The level of 0.02 matches the noise that feedMusicInNoise adds, while the seed differs. The
    // profile therefore fits that noise in level and spectrum without having been learned from the
    // same samples.
    audio::CalmiraProcessor learner;
    prepare(learner);
    learner.setParameterValue(Denoiser::noiseProfileModeIndex, 2.0f, nullptr, false);
    push(learner, whiteNoise(1.0, 0.02f, 10));
    return learner.getNoiseProfile(false);
}

// Adds scripted dialogs to the restoration fixture. chooseFile and expectError only queue an
// answer, so a test calls them first, in the order in which the dialogs will appear, and then
// triggers the load or save.
class CalmiraTest : public RestorationTest
{
protected:
    juce::File home() const { return juce::File::getSpecialLocation(juce::File::userHomeDirectory); }

    /** Answers the next file chooser with file, checking it asks for "*.profile" from the home folder. */
    void chooseFile(const juce::File& file, bool save)
    {
        // The answer runs after chooseFile has returned, so file and save are captured by value.
        // The fixture is captured by pointer and must outlive the queued answer.
        modals.answerFileChooser(
            [file, save, this](const ui::FileChooserRequest& request, juce::Array<juce::File>& results)
            {
                EXPECT_EQ(request.filePatterns, "*.profile");
                EXPECT_EQ(request.initialFileOrDirectory, home());
                const bool saving = (request.browserFlags & juce::FileBrowserComponent::saveMode) != 0;
                EXPECT_EQ(saving, save);
                // The overwrite warning must be requested when saving and must be absent when
                // loading.
                EXPECT_EQ((request.browserFlags & juce::FileBrowserComponent::warnAboutOverwriting) != 0, save);
                EXPECT_EQ(request.title, save ? "Please choose a file name for the profile you want to save..."
                                              : "Please select the profile file you want to load...");
                results.add(file);
                // True means that a file was chosen; an answer that returns false stands for a
                // cancelled dialog.
                return true;
            });
    }

    /** Expects the next box: the warning titled "Error occured" with this message. */
    void expectError(const juce::String& message)
    {
        modals.answerMessageBox(
            [message](const ui::MessageBoxRequest& request)
            {
                EXPECT_EQ(request.icon, juce::MessageBoxIconType::WarningIcon);
                EXPECT_EQ(request.title, "Error occured");
                EXPECT_EQ(request.message, message);
                return 0;
            });
    }

    ScriptedModals modals;
};

TEST_F(CalmiraTest, CatalogueMakesBothWithTheirNamesEditorsAndTimers)
{
    struct Row
    {
        Guid id;
        const char* name;
    };
    for (const auto& row : {Row{audio::CalmiraProcessor::classId(), "Calmira"},
                            Row{audio::CalmiraLightProcessor::classId(), "Calmira Light"}})
    {
        auto processor = factory.createProcessor(row.id);
        ASSERT_NE(processor, nullptr) << row.name;
        EXPECT_EQ(processor->getProcessorId(), row.id);
        EXPECT_EQ(processor->getName(), row.name);
        EXPECT_NE(dynamic_cast<audio::BaseCustomData*>(processor.get()), nullptr);
        std::unique_ptr<audio::ProcessorUI> editor(processor->createEditor());
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->getWidth(), 720);
        EXPECT_EQ(editor->getHeight(), 440);
        // The editor itself is the timer. Later tests rely on this when they call timerCallback by
        // hand or stop the timer.
        auto* timer = dynamic_cast<juce::Timer*>(editor.get());
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->getTimerInterval(), 40);
        auto* header = findChildByName<audio::ProcessorHeaderComponent>(*editor, "header");
        ASSERT_NE(header, nullptr);
        const auto menu = header->buildHeaderMenu();
        juce::StringArray texts;
        for (juce::PopupMenu::MenuItemIterator item(menu); item.next();)
            texts.add(item.getItem().text);
        EXPECT_TRUE(texts.contains("Load noise profile...")) << row.name;
        EXPECT_TRUE(texts.contains("Save noise profile...")) << row.name;
    }
}

TEST_F(CalmiraTest, ParametersFollowTheTable)
{
    struct Row
    {
        int index;
        const char* name;
        const char* unit;
        float minimum, maximum, defaultValue;
        int precision;
    };
    // A precision of -1 means that the precision is not compared; this applies to the two switches
    // at indices 6 and 19.
    const Row rows[] = {
        {0, "Reduction", "dB", -24, 12, 0, 1},
        {1, "MaximumAttenuation", "dB", -48, 0, -48, 1},
        {2, "AttackTime", "ms", 0, 500, 50, 0},
        {3, "ReleaseTime", "ms", 0, 500, 50, 0},
        {4, "NoiseProfileMode", "", 0, 2, 0, 0},
        {5, "AdaptationTime", "s", 0.01f, 5, 1, 2},
        {6, "EnableEmphasisFilter", "", 0, 1, 0, -1},
        {7, "LowShelfFrequency", "Hz", 20, 20000, 100, 0},
        {8, "LowShelfGain", "dB", -10, 10, 0, 0},
        {9, "LowShelfSlope", "dB/oct.", 3, 96, 12, 0},
        {10, "LowMidFrequency", "Hz", 20, 20000, 500, 0},
        {11, "LowMidGain", "dB", -10, 10, 0, 0},
        {12, "LowMidBandWidth", "Oct.", 0.1f, 3, 1, 0},
        {13, "HighMidFrequency", "Hz", 20, 20000, 2000, 0},
        {14, "HighMidGain", "dB", -10, 10, 0, 0},
        {15, "HighMidBandWidth", "Oct.", 0.1f, 3, 1, 0},
        {16, "HighShelfFrequency", "Hz", 20, 20000, 8000, 0},
        {17, "HighShelfGain", "dB", -10, 10, 0, 0},
        {18, "HighShelfSlope", "dB/oct.", 3, 96, 12, 0},
        {19, "ResidualMode", "", 0, 1, 0, -1},
        {20, "SoftKnee", "%", 1, 100, 50, 1},
        {21, "EstimationMode", "", 0, 1, 0, 0},
    };
    auto calmira = make<audio::CalmiraProcessor>();
    auto light = make<audio::CalmiraLightProcessor>();
    ASSERT_EQ(calmira->getNumParameters(), 22);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const auto info = calmira->getParameterInfo(row.index);
        EXPECT_TRUE(info.valid);
        EXPECT_EQ(info.name, row.name);
        EXPECT_EQ(info.unit, row.unit);
        EXPECT_FLOAT_EQ(info.minimum, row.minimum);
        EXPECT_FLOAT_EQ(info.maximum, row.maximum);
        EXPECT_FLOAT_EQ(info.defaultValue, row.defaultValue);
        if (row.precision >= 0)
        {
            EXPECT_EQ(info.precision, row.precision);
        }
        // Calmira Light has no attack, release or adaptation time, but their indices stay as gaps.
        // The remaining parameters keep their numbers, so an index such as 20 names SoftKnee in
        // both processors.
        const bool emptied = row.index == 2 || row.index == 3 || row.index == 5;
        EXPECT_EQ(light->isParameterValid(row.index), !emptied);
        if (!emptied)
        {
            EXPECT_EQ(light->getParameterInfo(row.index).name, row.name);
        }
    }
}

TEST_F(CalmiraTest, LightStartsFrozenWithoutTimeConstants)
{
    auto light = make<audio::CalmiraLightProcessor>();
    EXPECT_FLOAT_EQ(light->getParameterValue(Denoiser::noiseProfileModeIndex), 1.0f);
    for (const int index : {Denoiser::attackTimeIndex, Denoiser::releaseTimeIndex, Denoiser::adaptationTimeIndex})
    {
        EXPECT_FALSE(light->isParameterValid(index));
        // A write to an emptied index must have no effect and do no harm: 123 goes in and the
        // value still reads 0.
        light->setParameterValue(index, 123.0f, nullptr, true);
        EXPECT_EQ(light->getParameterValue(index), 0.0f);
    }
    const auto preset = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("light.preset");
    ASSERT_TRUE(light->savePresetFile(preset));
    const auto text = preset.loadFileAsString();
    EXPECT_FALSE(text.contains("AttackTime"));
    EXPECT_FALSE(text.contains("ReleaseTime"));
    EXPECT_FALSE(text.contains("AdaptationTime"));
    // SoftKnee is valid in Calmira Light, so finding it shows that the preset does list parameter
    // names. Without this check an empty preset would satisfy the three lines above.
    EXPECT_TRUE(text.contains("SoftKnee"));
}

TEST_F(CalmiraTest, NoiseProfileSegmentOnlyWhileFrozen)
{
    auto calmira = make<audio::CalmiraProcessor>();
    calmira->setNoiseProfile(makeProfile());
    // The profile stays set through all three modes, so the missing segment in modes 0 and 2 comes
    // from the mode and not from a missing profile.
    for (const float mode : {0.0f, 1.0f, 2.0f})
    {
        calmira->setParameterValue(Denoiser::noiseProfileModeIndex, mode, nullptr, false);
        std::vector<audio::CustomDataSegment> segments;
        calmira->getCustomData(segments);
        ASSERT_EQ(segments.size(), mode == 1.0f ? 1u : 0u) << mode;
        if (!segments.empty())
        {
            EXPECT_EQ(segments[0].name, "NoiseProfile");
        }
    }
}

TEST_F(CalmiraTest, FrozenProfileTravelsBitExactlyThroughPresetUndoAndChain)
{
    const auto profile = makeProfile();
    for (const auto& id : {audio::CalmiraProcessor::classId(), audio::CalmiraLightProcessor::classId()})
    {
        auto original = factory.createProcessor(id);
        auto* denoiser = dynamic_cast<Denoiser*>(original.get());
        auto* manager = dynamic_cast<ProcessorSettingsManager*>(original.get());
        ASSERT_NE(denoiser, nullptr);
        // The profile is exported only while frozen. Without this line Calmira would start in mode
        // 0, and preset, undo and chain would carry no profile at all.
        original->setParameterValue(Denoiser::noiseProfileModeIndex, 1.0f, nullptr, false);
        denoiser->setNoiseProfile(profile);

        const auto presetFile = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("n.preset");
        ASSERT_TRUE(manager->savePresetFile(presetFile));
        auto fromPreset = factory.createProcessor(id);
        ASSERT_TRUE(dynamic_cast<ProcessorSettingsManager*>(fromPreset.get())->loadPresetFile(presetFile, {}));
        EXPECT_TRUE(sameSignal(dynamic_cast<Denoiser*>(fromPreset.get())->getNoiseProfile(false), profile));

        manager->pushUndoState();
        // The replacement has 17 bins instead of 1025, so undo has to restore the size of the
        // profile as well as its values.
        denoiser->setNoiseProfile(makeProfile(17));
        manager->undo();
        EXPECT_TRUE(sameSignal(denoiser->getNoiseProfile(false), profile));

        // A holds the profile, B another one: swapping back and forth restores each.
        manager->copySettings();
        denoiser->setNoiseProfile(makeProfile(17));
        manager->swapSettings();
        EXPECT_TRUE(sameSignal(denoiser->getNoiseProfile(false), profile));
        manager->swapSettings();
        EXPECT_TRUE(sameSignal(denoiser->getNoiseProfile(false), makeProfile(17)));
        // The last swap left the 17-bin profile active, so the wanted one is put back before the
        // chain is saved.
        denoiser->setNoiseProfile(profile);

        audio::CompositeAudioProcessor chain;
        chain.setProcessorFactory(&factory);
        chain.insertProcessor(0, original);
        const auto chainState = savedState(chain);
        audio::CompositeAudioProcessor loaded;
        // The empty chain needs the factory before loadState, because it has to create the
        // processors named in the state.
        loaded.setProcessorFactory(&factory);
        auto input = std::make_shared<files::MemoryStream>();
        input->write(chainState.data(), static_cast<int>(chainState.size()));
        // Writing leaves the position at the end; without the rewind, loadState would find nothing
        // to read.
        input->setPosition(0);
        ASSERT_TRUE(loaded.loadState(input));
        ASSERT_EQ(loaded.getNumProcessors(), 1);
        EXPECT_TRUE(sameSignal(dynamic_cast<Denoiser*>(loaded.getProcessor(0).get())->getNoiseProfile(false), profile));
    }
}

TEST_F(CalmiraTest, BadOrForeignSegmentsAreSkippedWithoutStoppingTheLoop)
{
    auto calmira = make<audio::CalmiraProcessor>();
    const auto kept = makeProfile(9);
    auto poisoned = makeProfile(9);
    // A single NaN sits in the second channel, away from the start. A check that looked only at
    // the first channel or the first bin would let it through.
    poisoned.getWritePointer(1)[3] = std::numeric_limits<float>::quiet_NaN();
    const auto wanted = makeProfile(33);
    std::vector<audio::CustomDataSegment> segments;
    segments.emplace_back("NoiseProfile", kept);
    segments.emplace_back("SomethingElse", makeProfile(5));
    // The bad profile comes last. If it were accepted it would replace the good one, and the
    // comparison below would fail.
    segments.emplace_back("NoiseProfile", poisoned);
    calmira->setCustomData(segments);
    EXPECT_TRUE(sameSignal(calmira->getNoiseProfile(false), kept)) << "the NaN profile was skipped";
    segments.clear();
    // Here the foreign segment comes first, so the profile is found only if an unknown name is
    // skipped and the loop goes on.
    segments.emplace_back("Other", makeProfile(5));
    segments.emplace_back("NoiseProfile", wanted);
    calmira->setCustomData(segments);
    EXPECT_TRUE(sameSignal(calmira->getNoiseProfile(false), wanted));
}

TEST_F(CalmiraTest, ProfileLearnedFromNoiseSavesAndLoadsIntoTheOtherEditor)
{
    // Learn from noise at -40 dBFS and -34 dBFS: the profiles stand 6 dB apart.
    auto quiet = make<audio::CalmiraProcessor>();
    auto loud = make<audio::CalmiraProcessor>();
    for (auto* processor : {quiet.get(), loud.get()})
    {
        prepare(*processor);
        processor->setParameterValue(Denoiser::noiseProfileModeIndex, 2.0f, nullptr, false);
    }
    const float rms = 0.01f;
    push(*quiet, whiteNoise(1.0, rms, 5));
    push(*loud, whiteNoise(1.0, 2.0f * rms, 6));
    const auto learned = quiet->getNoiseProfile(false);
    ASSERT_EQ(learned.getNumFrames(), 1025);
    // Twice the level gives 20 * log10(2) = 6.02 dB. The tolerance of 0.3 dB is needed because the
    // two noises have different seeds, so their learned averages differ slightly.
    EXPECT_NEAR(meanLevelDb(loud->getNoiseProfile(false)) - meanLevelDb(learned), 6.02, 0.3);

    auto editor = openEditor<audio::CalmiraUI>(*quiet);
    const auto file = home().getChildFile("noise.profile");
    chooseFile(file, true);
    // Menu id 12290 saves the profile and 12289 loads one. The chooser's answer has to be queued
    // before the call, since the dialog opens inside it.
    editor->header->headerMenuItemChosen(12290);
    ASSERT_TRUE(file.existsAsFile());
    // Each of the 2 * 1025 values takes four bytes, with 20 more bytes besides them: 20 + 8200 =
    // 8220.
    EXPECT_EQ(file.getSize(), 20 + 4 * 2 * 1025);

    auto light = make<audio::CalmiraLightProcessor>();
    auto lightEditor = openEditor<audio::CalmiraLightUI>(*light);
    chooseFile(file, false);
    lightEditor->header->headerMenuItemChosen(12289);
    EXPECT_TRUE(sameSignal(light->getNoiseProfile(false), learned));
    EXPECT_FLOAT_EQ(light->getParameterValue(Denoiser::noiseProfileModeIndex), 1.0f) << "a load keeps the mode";

    // Frozen on the learned profile, the same noise goes down by well over 15 dB.
    prepare(*light);
    // Same level as the noise that was learned but another seed, so the reduction must come from
    // the profile's statistics and not from matching samples.
    const auto noise = whiteNoise(1.0, rms, 7);
    audio::Signal32 output(2, noise.getNumFrames());
    audio::Signal32 block(2, materialBlock);
    int written = 0;
    // Only whole blocks are processed; a remainder shorter than materialBlock is dropped.
    for (int start = 0; start + materialBlock <= noise.getNumFrames(); start += materialBlock)
    {
        for (int c = 0; c < 2; ++c)
            std::copy_n(noise.getReadPointer(c) + start, materialBlock, block.getWritePointer(c));
        // A call may return a different number of frames than it was given. The output is
        // therefore joined at written, which counts the frames that came out, and not at start.
        const auto out = light->process(block, false);
        for (int c = 0; c < 2; ++c)
            std::copy_n(out.getReadPointer(c), out.getNumFrames(), output.getWritePointer(c) + written);
        written += out.getNumFrames();
    }
    double sum = 0.0;
    // The beginning is left out of the measurement, because latency and settling would otherwise
    // distort the level.
    const int from = 11025;
    for (int c = 0; c < 2; ++c)
        for (int t = from; t < written; ++t)
            sum += static_cast<double>(output.getReadPointer(c)[t]) * output.getReadPointer(c)[t];
    // The sum runs over both channels, hence the factor 2. A reduction of more than 15 dB means
    // that an input level of 0.01 must come out below about 0.0018.
    const double outputRms = std::sqrt(sum / (2.0 * (written - from)));
    EXPECT_GT(20.0 * std::log10(rms / outputRms), 15.0);

    // And back: a profile saved by Calmira Light loads into Calmira.
    light->setNoiseProfile(makeProfile());
    // This overwrites the learned profile in the same file. The load that follows can succeed only
    // with the new content, since Calmira still holds the learned profile until then.
    chooseFile(file, true);
    lightEditor->header->headerMenuItemChosen(12290);
    chooseFile(file, false);
    editor->header->headerMenuItemChosen(12289);
    EXPECT_TRUE(sameSignal(quiet->getNoiseProfile(false), makeProfile()));
    editor->header->headerMenuItemChosen(12345); // other ids do nothing
}

TEST_F(CalmiraTest, DamagedFilesShowAnErrorAndChangeNothing)
{
    auto calmira = make<audio::CalmiraProcessor>();
    // Frozen mode makes the profile part of the saved state, so comparing the state before and
    // after also reveals a changed profile.
    calmira->setParameterValue(Denoiser::noiseProfileModeIndex, 1.0f, nullptr, false);
    calmira->setNoiseProfile(makeProfile());
    const auto before = savedState(*calmira);
    auto editor = openEditor<audio::CalmiraUI>(*calmira);

    const auto damaged = home().getChildFile("damaged.profile");
    ASSERT_TRUE(audio::saveNoiseProfileFile(damaged.getFullPathName().toStdString(), makeProfile(4)) ==
                audio::NoiseProfileFileResult::ok);
    // Eleven bytes are fewer than the 20 that a profile file holds besides its values, so the file
    // opens but cannot be read as a profile.
    ASSERT_TRUE(damaged.replaceWithData(damaged.loadFileAsString().toRawUTF8(), 11)); // 11 bytes left
    chooseFile(damaged, false);
    expectError("The file damaged.profile does not seem to be a valid noise profile file.");
    editor->loadNoiseProfile();

    // A folder exists but cannot be opened as a file, which leads to the other of the two load
    // errors.
    chooseFile(home(), false);
    expectError("Unable to open the file " + home().getFileName() + ".");
    editor->loadNoiseProfile();

    // Cancelling the chooser does nothing.
    modals.answerFileChooser([](const ui::FileChooserRequest&, juce::Array<juce::File>&) { return false; });
    editor->loadNoiseProfile();
    // One comparison covers all three attempts: the damaged file, the folder and the cancelled
    // dialog.
    EXPECT_EQ(savedState(*calmira), before);

    const auto folder = home().getChildFile("locked");
    ASSERT_TRUE(folder.createDirectory());
    const auto target = folder.getChildFile("old.profile");
    ASSERT_EQ(audio::saveNoiseProfileFile(target.getFullPathName().toStdString(), makeProfile(3)),
              audio::NoiseProfileFileResult::ok);
    const auto oldSize = target.getSize();
    {
        ReadOnlyFolder readOnly(folder.getFullPathName().toStdString());
        // Some accounts and file systems ignore the read-only setting. The save would then
        // succeed, so the test is skipped instead of failing.
        if (!readOnly.isReadOnly())
            GTEST_SKIP() << "the folder could not be made read-only here";
        chooseFile(target, true);
        expectError("Unable to create the file old.profile.");
        editor->saveNoiseProfile();
    }
    // A failed save must leave the existing file as it was; truncating it before the error would
    // show in its size.
    EXPECT_EQ(target.getSize(), oldSize);
}

TEST_F(CalmiraTest, ModeSwitchesMirrorTheProfileMode)
{
    auto calmira = make<audio::CalmiraProcessor>();
    auto editor = openEditor<audio::CalmiraUI>(*calmira);
    EXPECT_TRUE(editor->toggleAdaptive->getToggleState());
    EXPECT_TRUE(editor->adaptationTimeSlider->isEnabled());
    struct Row
    {
        juce::ToggleButton* button;
        float mode;
        bool adaptationEnabled;
    };
    // The editor starts in adaptive mode, so this order makes each click a real change of mode,
    // and adaptive is checked last by coming back to it.
    const Row rows[] = {{editor->toggleFreeze.get(), 1.0f, false},
                        {editor->toggleLearn.get(), 2.0f, false},
                        {editor->toggleAdaptive.get(), 0.0f, true}};
    for (const auto& row : rows)
    {
        // Counted anew before each click, so that one click must add exactly one undo step.
        const int steps = calmira->getNumUndoSteps();
        ASSERT_TRUE(clickButton(*row.button));
        EXPECT_FLOAT_EQ(calmira->getParameterValue(Denoiser::noiseProfileModeIndex), row.mode);
        EXPECT_EQ(editor->adaptationTimeSlider->isEnabled(), row.adaptationEnabled);
        EXPECT_EQ(calmira->getNumUndoSteps(), steps + 1);
        EXPECT_EQ(row.button->getRadioGroupId(), 1);
    }
    // From elsewhere: the switches follow.
    calmira->setParameterValue(Denoiser::noiseProfileModeIndex, 1.0f, nullptr, true);
    // The change reaches the switches through the message loop, so messages are pumped until it
    // arrives. The checks below repeat the condition to catch a wait that ended without it.
    pumpMessagesUntil([&] { return editor->toggleFreeze->getToggleState(); });
    EXPECT_TRUE(editor->toggleFreeze->getToggleState());
    EXPECT_FALSE(editor->toggleAdaptive->getToggleState());
    EXPECT_FALSE(editor->adaptationTimeSlider->isEnabled());

    const int steps = calmira->getNumUndoSteps();
    // Item ids in a JUCE combo box start at 1 because 0 means no selection. Id 2 is therefore the
    // second item and stands for parameter value 1, while \"Broadband\" at position 0 stands for
    // value 0.
    editor->estimationModeCombo->setSelectedId(2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(calmira->getParameterValue(Denoiser::estimationModeIndex), 1.0f);
    EXPECT_EQ(calmira->getNumUndoSteps(), steps) << "the estimation mode is no undo step";
    EXPECT_EQ(editor->estimationModeCombo->getItemText(0), "Broadband");
}

TEST_F(CalmiraTest, LearnButtonTogglesBetweenLearningAndFrozen)
{
    auto light = make<audio::CalmiraLightProcessor>();
    auto editor = openEditor<audio::CalmiraLightUI>(*light);
    EXPECT_FALSE(editor->learnButton->getToggleState());
    // Calmira Light starts frozen, so the first click begins learning. The button moves only
    // between modes 2 and 1 and does not lead to adaptive mode 0.
    for (const float expected : {2.0f, 1.0f, 2.0f, 1.0f})
    {
        ASSERT_TRUE(clickButton(*editor->learnButton));
        EXPECT_FLOAT_EQ(light->getParameterValue(Denoiser::noiseProfileModeIndex), expected);
        EXPECT_EQ(editor->learnButton->getToggleState(), expected == 2.0f);
    }
}

// A template because the two editors are used through members of the same name, not through a
// common base. It expects a fresh processor with the emphasis filter off, and it holds the
// processor by shared pointer so that it outlives the editor.
template <typename Editor, typename Processor>
void checkEmphasisBands(CalmiraTest& test, std::shared_ptr<Processor> processor)
{
    auto editor = std::unique_ptr<Editor>(dynamic_cast<Editor*>(processor->createEditor()));
    auto& eq = *editor->spectrumCurveEditor;
    EXPECT_EQ(eq.getNumBands(), 0);
    ASSERT_TRUE(clickButton(*editor->toggleEmphasis));
    EXPECT_FLOAT_EQ(processor->getParameterValue(Denoiser::enableEmphasisFilterIndex), 1.0f);
    ASSERT_EQ(eq.getNumBands(), 4);
    const juce::uint32 colours[] = {0xffff0000, 0xff008000, 0xff0000ff, 0xffee82ee};
    const float frequencies[] = {100, 500, 2000, 8000};
    for (int band = 0; band < 4; ++band)
    {
        EXPECT_EQ(eq.getBand(band).colour.getARGB(), colours[band]);
        EXPECT_FLOAT_EQ(eq.getBand(band).frequency, frequencies[band]);
        // Type 0 is the low shelf, 1 is either of the two middle peaks and 2 is the high shelf.
        EXPECT_EQ(eq.getBand(band).type, band == 0 ? 0 : band == 3 ? 2 : 1);
    }

    // Drags are limited to the parameter ranges; peaks keep slope 12.
    auto record = eq.getBand(1);
    record.frequency = 30000.0f;
    record.gain = 15.0f;
    record.bandwidth = 5.0f;
    record.slope = 40.0f;
    // The record is passed by reference and comes back limited: 30000 becomes 20000, 15 becomes 10
    // and 5 becomes 3. The peaks have no slope parameter, so 40 returns to the fixed 12.
    editor->bandChanged(&eq, 1, record);
    EXPECT_FLOAT_EQ(record.frequency, 20000.0f);
    EXPECT_FLOAT_EQ(record.gain, 10.0f);
    EXPECT_FLOAT_EQ(record.bandwidth, 3.0f);
    EXPECT_FLOAT_EQ(record.slope, 12.0f);
    EXPECT_FLOAT_EQ(processor->getParameterValue(Denoiser::lowMidFrequencyIndex), 20000.0f);
    EXPECT_FLOAT_EQ(processor->getParameterValue(Denoiser::lowMidBandWidthIndex), 3.0f);
    // The high shelf tests the lower limits, with 5 Hz raised to 20 and -20 dB raised to -10. Its
    // slope is a real parameter, so 200 is limited to 96 and not reset to 12.
    record = eq.getBand(3);
    record.frequency = 5.0f;
    record.gain = -20.0f;
    record.slope = 200.0f;
    editor->bandChanged(&eq, 3, record);
    EXPECT_FLOAT_EQ(processor->getParameterValue(Denoiser::highShelfFrequencyIndex), 20.0f);
    EXPECT_FLOAT_EQ(processor->getParameterValue(Denoiser::highShelfGainIndex), -10.0f);
    EXPECT_FLOAT_EQ(processor->getParameterValue(Denoiser::highShelfSlopeIndex), 96.0f);

    // A double click restores the whole band, not only its gain. The values checked are the
    // defaults from the parameter table: 500 Hz, 0 dB and one octave.
    editor->bandDoubleClicked(&eq, 1);
    EXPECT_FLOAT_EQ(eq.getBand(1).frequency, 500.0f);
    EXPECT_FLOAT_EQ(eq.getBand(1).gain, 0.0f);
    EXPECT_FLOAT_EQ(eq.getBand(1).bandwidth, 1.0f);
    editor->bandDoubleClicked(&eq, 3);
    EXPECT_FLOAT_EQ(processor->getParameterValue(Denoiser::highShelfFrequencyIndex), 8000.0f);
    EXPECT_FLOAT_EQ(processor->getParameterValue(Denoiser::highShelfSlopeIndex), 12.0f);
    EXPECT_FLOAT_EQ(eq.getBand(3).slope, 12.0f);

    ASSERT_TRUE(clickButton(*editor->toggleEmphasis));
    EXPECT_EQ(eq.getNumBands(), 0);
    (void)test;
}

TEST_F(CalmiraTest, EmphasisBandsFollowTheParametersInBothEditors)
{
    // Each call gets its own new processor, since the check begins by expecting no bands.
    checkEmphasisBands<audio::CalmiraUI>(*this, make<audio::CalmiraProcessor>());
    checkEmphasisBands<audio::CalmiraLightUI>(*this, make<audio::CalmiraLightProcessor>());
}

TEST_F(CalmiraTest, DisplayEndsAtHalfTheRateAndFollowsFormatChanges)
{
    auto calmira = make<audio::CalmiraProcessor>();
    auto editor = openEditor<audio::CalmiraUI>(*calmira);
    // The format changes while the editor is already open, so the editor has to notice it by
    // itself; pumping messages gives it the chance. The display must then end at half the new
    // rate, 48000 / 2 = 24000 Hz.
    prepare(*calmira, 48000.0);
    pumpMessagesUntil([&] { return editor->maxFrequency == 24000.0f; });
    EXPECT_FLOAT_EQ(editor->maxFrequency, 24000.0f);
    EXPECT_FLOAT_EQ(editor->spectrumCurveEditor->getSampleRate(), 48000.0f);
    EXPECT_FLOAT_EQ(editor->spectrumCurveEditor->getMinimumFrequency(), 20.0f);
    prepare(*calmira, 96000.0);
    pumpMessagesUntil([&] { return editor->maxFrequency == 48000.0f; });
    EXPECT_FLOAT_EQ(editor->spectrumCurveEditor->getSampleRate(), 96000.0f);
    EXPECT_EQ(editor->noiseProfileMagic, 0xA51C3B3581AF4D80ull);
    EXPECT_EQ(editor->noiseProfileVersion, 1);
}

TEST_F(CalmiraTest, EditorsFollowTheirTables)
{
    auto calmira = make<audio::CalmiraProcessor>();
    auto light = make<audio::CalmiraLightProcessor>();
    // The editors open at 720 by 440, so 900 by 520 also tests the layout at another size. The
    // processors are created first because the editors made by these lambdas refer to them.
    expectScreenFollowsTable({"CalmiraUI", [&] { return std::make_unique<audio::CalmiraUI>(*calmira); },
                              [] { return ui::describeChildren(audio::CalmiraUI::table()); }},
                             {{900, 520}});
    expectScreenFollowsTable({"CalmiraLightUI", [&] { return std::make_unique<audio::CalmiraLightUI>(*light); },
                              [] { return ui::describeChildren(audio::CalmiraLightUI::table()); }},
                             {{900, 520}});
}

TEST_F(CalmiraTest, LatencyInLearnModeAndNoAllocationWhileTheEditorTicks)
{
    for (const auto& id : {audio::CalmiraProcessor::classId(), audio::CalmiraLightProcessor::classId()})
    {
        auto processor = factory.createProcessor(id);
        processor->setParameterValue(Denoiser::noiseProfileModeIndex, 2.0f, nullptr, false);
        const auto format = audio::makeChannelLayout(1, materialRate);
        ASSERT_TRUE(processor->setFormats(format, format));
        processor->reset();
        EXPECT_EQ(processor->getLatencyInfo().latency, 2560);
        ImpulseProbeOptions options;
        options.blockSize = 64;
        const auto result = probeImpulse(*processor, options);
        EXPECT_GE(result.lag, 2560);
        // The probe works in blocks of 64, so the impulse may appear up to one block late: a lag
        // from 2560 to 2624 is accepted.
        EXPECT_LE(result.lag, 2560 + options.blockSize);
    }

    // Adaptive Calmira, and frozen Calmira Light with profiles loaded between blocks from this thread.
    auto calmira = make<audio::CalmiraProcessor>();
    auto light = make<audio::CalmiraLightProcessor>();
    const auto music = makeMusic(1.0);
    // The casts give both processors the common type that the braced list needs.
    for (audio::Denoiser* processor : {static_cast<Denoiser*>(calmira.get()), static_cast<Denoiser*>(light.get())})
    {
        // Preparation happens before the audio thread starts, so its allocations are neither
        // counted nor run alongside processing.
        prepare(*processor);
        std::unique_ptr<audio::ProcessorUI> editor(processor->createEditor());
        auto* timer = dynamic_cast<juce::Timer*>(editor.get());
        std::atomic<bool> done{false};
        std::size_t allocations = 0;
        std::thread audio(
            [&]
            {
                audio::Signal32 block(2, materialBlock);
                // An uncounted first pass lets the processor finish any one-time setup. The block
                // is created beforehand and reused, so that feeding the signal adds no allocations
                // of its own.
                push(*processor, music, block);
                // The main thread allocates at the same time, for instance in makeProfile. The
                // expected zero is therefore about the allocations of this audio thread alone.
                AllocationCounter counter;
                for (int pass = 0; pass < 3; ++pass)
                    push(*processor, music, block);
                // Stored before done is set and read only after join(), so the main thread sees
                // the final count although the variable is not atomic.
                allocations = counter.count();
                done = true;
            });
        // This thread plays the part of the message thread while audio runs. It ticks the editor
        // by hand and, for Calmira Light, keeps replacing the profile, so that a handover that
        // allocates on the audio thread would be caught.
        while (!done)
        {
            timer->timerCallback();
            if (processor == light.get())
                processor->setNoiseProfile(makeProfile());
            pumpMessages(5);
        }
        // The thread uses the processor and the local variables of this pass by reference, so it
        // must end before they are destroyed.
        audio.join();
        EXPECT_EQ(allocations, 0u) << processor->getName();
    }
}
// Built from the configured screenshot folder by going up one level and down into
// restoration/screenshots, so both folders must share the same parent.
const juce::File approvedFolder = juce::File(kelm::test::sourcePath(KELM_APPROVED_SCREENSHOT_DIR))
                                      .getParentDirectory()
                                      .getChildFile("restoration/screenshots");

/** Two seconds of music in noise, one editor tick every four blocks. */
void feedMusicInNoise(audio::BaseAudioProcessor& processor, juce::Timer& editor)
{
    prepare(processor);
    auto material = makeMusic(2.0);
    // The fixed seed keeps the input the same from run to run, which the comparison with an
    // approved picture depends on.
    const auto noise = whiteNoise(2.0, 0.02f, 9);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < material.getNumFrames(); ++t)
            material.getWritePointer(c)[t] += noise.getReadPointer(c)[t];
    audio::Signal32 block(2, materialBlock);
    int blocks = 0;
    for (int start = 0; start + materialBlock <= material.getNumFrames(); start += materialBlock)
    {
        for (int c = 0; c < 2; ++c)
            std::copy_n(material.getReadPointer(c) + start, materialBlock, block.getWritePointer(c));
        processor.process(block, false);
        // Ticks are tied to the number of blocks and not to the clock: they come after blocks 4,
        // 8, 12 and so on. The display thus passes through the same states on a slow and on a fast
        // machine.
        if (++blocks % 4 == 0)
            editor.timerCallback();
    }
}

TEST_F(CalmiraTest, Screenshots)
{
    auto calmira = make<audio::CalmiraProcessor>();
    calmira->setParameterValue(Denoiser::enableEmphasisFilterIndex, 1.0f, nullptr, false);
    calmira->setParameterValue(Denoiser::lowMidGainIndex, 4.0f, nullptr, false);
    calmira->setParameterValue(Denoiser::highShelfGainIndex, -6.0f, nullptr, false);
    auto editor = openEditor<audio::CalmiraUI>(*calmira);
    // With its own timer running, the editor would also tick at times that depend on the machine.
    // Stopping it leaves only the ticks from feedMusicInNoise.
    editor->stopTimer();
    feedMusicInNoise(*calmira, *editor);
    pumpMessages(50);
    expectMatchesApprovedScreenshot(*editor, "calmira", approvedFolder);

    auto light = make<audio::CalmiraLightProcessor>();
    light->setParameterValue(Denoiser::enableEmphasisFilterIndex, 1.0f, nullptr, false);
    light->setParameterValue(Denoiser::lowShelfGainIndex, 5.0f, nullptr, false);
    // Calmira Light starts frozen and does not learn by itself here, so it is given a profile that
    // suits the added noise.
    light->setNoiseProfile(quietNoiseProfile());
    auto lightEditor = openEditor<audio::CalmiraLightUI>(*light);
    lightEditor->stopTimer();
    feedMusicInNoise(*light, *lightEditor);
    // Lets pending messages, such as queued updates of the editor, run before the picture is
    // compared.
    pumpMessages(50);
    expectMatchesApprovedScreenshot(*lightEditor, "calmira-light", approvedFolder);
}
} // namespace
} // namespace kelm::test::calmiratest
