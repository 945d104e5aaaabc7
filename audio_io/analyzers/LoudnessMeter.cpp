#include "audio_io/analyzers/LoudnessMeter.h"

#include "audio_io/analyzers/AnalyzerSettingValue.h"
#include "dsp/signals/SignalOperations.h"
#include "ui/Strings.h"
#include "ui/themes/BaseTheme.h"

#include <algorithm>
#include <cmath>
#include <exception>

using kelm::audio::AudioFormat;
using kelm::audio::Signal32;
using kelm::ui::translate;

namespace
{
constexpr int playing = 0;
constexpr int stopped = 1;
constexpr int pausedState = 2;
constexpr float integratedAbsoluteGate = -70.0f;
constexpr float integratedRelativeGate = -10.0f;

/** True when every sample of the block is a finite number. */
bool isFinite(const Signal32& block)
{
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        const float* row = block.getReadPointer(c);
        for (int i = 0; i < block.getNumFrames(); ++i)
            if (!std::isfinite(row[i]))
                return false;
    }
    return true;
}
} // namespace

LoudnessMeter::LoudnessMeter() : resetButton(translate(">|<"), {}), pauseButton(translate("||"), {})
{
    dockName = "Loudness Meter";
    setName(translate("Loudness Meter"));
    properties.setValue(targetLevelId, -23.0f, false);
    propertyKeys.emplace_back("TARGET-LEVEL", targetLevelId);

    loudnessAxis.setComponentID("loudnessAxis");
    loudnessAxis.setOrientation(kelm::ui::Axis::Right);
    loudnessAxis.setRange(displayMinimum, displayMaximum);
    loudnessAxis.setTitle(translate("Loudness (LUFS)"));

    graph.setComponentID("loudnessCurve");
    graph.setColour(kelm::ui::CurveEditor::borderColourId, juce::Colour(0xff808080).withAlpha(0.1f));
    graph.setColour(kelm::ui::CurveEditor::backgroundColourId,
                    findColour(kelm::ui::BaseTheme::meterBackgroundColourId).brighter(0.05f));

    for (auto [gauge, id, colour] : {std::tuple{&momentaryGauge, "momentaryGauge", momentaryColour},
                                     std::tuple{&shortTermGauge, "shortTermGauge", shortTermColour}})
    {
        gauge->setComponentID(id);
        gauge->setRange(displayMinimum, displayMaximum);
        gauge->setColour(kelm::ui::GaugeComponent::barColourId, juce::Colour(colour));
    }

    const juce::Font headerFont(13.0f);
    const juce::Font valueFont(20.0f, juce::Font::bold);
    setUpLabel(momentaryHeader, "momentaryHeader", "Momentary (LUFS)", headerFont);
    setUpLabel(shortTermHeader, "shortTermHeader", "Short-term (LUFS)", headerFont);
    setUpLabel(integratedHeader, "integratedHeader", "Integrated (LUFS)", headerFont);
    setUpLabel(loudnessRangeHeader, "loudnessRangeHeader", "Loudness Range (LU)", headerFont);
    setUpLabel(momentaryValue, "momentaryValue", "XX.X", valueFont);
    setUpLabel(shortTermValue, "shortTermValue", "XX.X", valueFont);
    setUpLabel(integratedValue, "integratedValue", "XX.X", valueFont);
    setUpLabel(loudnessRangeValue, "loudnessRangeValue", "XX.X", valueFont);
    momentaryValue.setColour(juce::Label::textColourId, juce::Colour(momentaryColour));
    shortTermValue.setColour(juce::Label::textColourId, juce::Colour(shortTermColour));

    timeAxis.setComponentID("timeAxis");
    timeAxis.setOrientation(kelm::ui::Axis::Below);
    timeAxis.setRange(-historySeconds, 0.0);
    timeAxis.setTitle(translate("Time (s)"));

    resetButton.setComponentID("resetButton");
    resetButton.setLabelText(juce::String::charToString(static_cast<juce::juce_wchar>(0xf1ce)));
    resetButton.setConnectedEdges(juce::Button::ConnectedOnRight);
    pauseButton.setComponentID("pauseButton");
    pauseButton.setLabelText(juce::String::charToString(static_cast<juce::juce_wchar>(0xf04c)));
    pauseButton.setConnectedEdges(juce::Button::ConnectedOnLeft);
    for (auto* button : {&resetButton, &pauseButton})
    {
        button->addListener(this);
        button->setWantsKeyboardFocus(false);
        button->setMouseClickGrabsKeyboardFocus(false);
    }

    for (juce::Component* child : std::initializer_list<juce::Component*>{
             &loudnessAxis, &graph, &momentaryGauge, &shortTermGauge, &momentaryHeader, &shortTermHeader,
             &integratedHeader, &loudnessRangeHeader, &momentaryValue, &shortTermValue, &integratedValue,
             &loudnessRangeValue, &timeAxis, &resetButton, &pauseButton})
    {
        child->setName(child->getComponentID());
        addAndMakeVisible(child);
    }

    pauseButton.setToggleState(true, juce::dontSendNotification);
    setSize(600, 200);
    updateReadouts(true);
    applySettings();
}

LoudnessMeter::~LoudnessMeter()
{
    stopTimer();
    resetButton.removeListener(this);
    pauseButton.removeListener(this);
}

void LoudnessMeter::setUpLabel(juce::Label& label, const char* componentId, const char* text, const juce::Font& font)
{
    label.setComponentID(componentId);
    label.setText(translate(text), juce::dontSendNotification);
    label.setFont(font);
    label.setJustificationType(juce::Justification::centred);
    label.setEditable(false);
}

void LoudnessMeter::prepare(const AudioFormat& newFormat)
{
    BaseAnalyzer::prepare(newFormat);
    std::lock_guard analysis(analyzerMutex);
    if (kelm::audio::isUsableRate(newFormat.sampleRate))
    {
        windowLength = static_cast<int>(std::nearbyint(newFormat.sampleRate / 10.0));
        hopLength = windowLength;
    }
    try
    {
        loudness.prepare(newFormat);
        prepared = newFormat.getNumChannels() > 0;
    }
    catch (const std::exception&)
    {
        // A rate the measurement cannot work at (not finite, below 5 Hz): nothing is measured until the next
        // format, and the readouts keep showing an empty measurement.
        loudness.reset();
        prepared = false;
    }
    lastFullUpdate = 0.0;
}

void LoudnessMeter::resetMeasurement()
{
    std::lock_guard analysis(analyzerMutex);
    loudness.reset();
}

void LoudnessMeter::transportStateChanged(int oldState, int newState)
{
    if (newState == playing)
    {
        if (oldState != pausedState)
            resetMeasurement();
        paused.store(false);
    }
    else if (newState == stopped || newState == pausedState)
        paused.store(true);
    // A stop at the end of a play range arrives on the audio device thread, which must neither allocate nor wait
    // for the message thread: it only flags the button, and the next tick shows it.
    pauseButtonStale.store(true);
}

void LoudnessMeter::showPauseState()
{
    pauseButtonStale.store(false);
    pauseButton.setToggleState(paused.load(), juce::dontSendNotification);
}

void LoudnessMeter::timerCallback()
{
    if (pauseButtonStale.load())
        showPauseState();
    BaseAnalyzer::timerCallback();
}

kelm::ui::Curve LoudnessMeter::makeHistoryCurve(const Signal32& history, juce::Colour colour) const
{
    // The history starts with minus infinity before the measurement began: that part lies on the bottom edge.
    const Signal32 relative =
        kelm::audio::clampToRange(history.subtractConstant(static_cast<float>(displayMinimum))
                                      .divideByConstant(static_cast<float>(displayMaximum - displayMinimum)),
                                  0.0f, 1.0f);
    return kelm::ui::Curve(relative, colour, juce::Colour(0x00000000), 1.5f);
}

bool LoudnessMeter::processQueuedBlock(const Signal32& block, std::int64_t blockPosition)
{
    if (paused.load() || !prepared)
        return false;
    if (isFinite(block))
        loudness.process(block);
    else
    {
        cleanBlock.assignCopyOf(block);
        for (int c = 0; c < cleanBlock.getNumChannels(); ++c)
        {
            float* row = cleanBlock.getWritePointer(c);
            for (int i = 0; i < cleanBlock.getNumFrames(); ++i)
                if (!std::isfinite(row[i]))
                    row[i] = 0.0f;
        }
        loudness.process(cleanBlock);
    }

    const double seconds = static_cast<double>(blockPosition) / getFormat().sampleRate;
    if (std::abs(seconds - lastFullUpdate) > 1.0)
    {
        updateReadouts(true);
        lastFullUpdate = seconds;
    }
    else
        updateReadouts(false);

    const auto span = static_cast<float>(historySeconds);
    graph.setCurve(momentaryCurveKey,
                   makeHistoryCurve(loudness.getMomentaryHistory(span), juce::Colour(momentaryColour)));
    graph.setCurve(shortTermCurveKey,
                   makeHistoryCurve(loudness.getShortTermHistory(span), juce::Colour(shortTermColour)));
    graph.repaint();
    return true;
}

juce::String LoudnessMeter::formatLoudness(float value)
{
    if (!(value >= floorLevel))
        return juce::String("-") + juce::String::charToString(static_cast<juce::juce_wchar>(0x221e));
    return juce::String(value, 1);
}

void LoudnessMeter::updateReadouts(bool full)
{
    const float momentary = loudness.getMomentaryLoudness();
    const float momentaryMaximum = loudness.getMaxMomentaryLoudness();
    momentaryValue.setText(formatLoudness(momentary) + " (" + formatLoudness(momentaryMaximum) + ")",
                           juce::dontSendNotification);
    momentaryGauge.setValue(momentary);
    momentaryGauge.setMarkerValue(momentaryMaximum);

    const float shortTerm = loudness.getShortTermLoudness();
    const float shortTermMaximum = loudness.getMaxShortTermLoudness();
    shortTermValue.setText(formatLoudness(shortTerm) + " (" + formatLoudness(shortTermMaximum) + ")",
                           juce::dontSendNotification);
    shortTermGauge.setValue(shortTerm);
    shortTermGauge.setMarkerValue(shortTermMaximum);

    if (!full)
        return;
    const float integrated = loudness.getIntegratedLoudness(integratedAbsoluteGate, integratedRelativeGate);
    integratedValue.setText(formatLoudness(integrated), juce::dontSendNotification);
    loudnessRangeValue.setText(formatLoudness(loudness.getLoudnessRange()), juce::dontSendNotification);
    const auto y = static_cast<float>(std::clamp(toGraph(integrated), 0.0, 1.0));
    const juce::Colour colour = integrated > targetLevel ? juce::Colour(0xffff0000) : juce::Colour(0xffffffff);
    graph.setHandle(0, kelm::ui::CurveEditor::Handle(1.0f, y, 10.0f, 3, 1,
                                                     kelm::ui::CurveEditor::Handle::HorizontalGuide, colour, {}));
    graph.repaint();
}

void LoudnessMeter::applySettings()
{
    targetLevel = kelm::analyzers::readSetting(properties, targetLevelId, -23.0f);
    const auto y = static_cast<float>(toGraph(targetLevel));
    kelm::ui::Curve band(std::vector<float>{y, y}, juce::Colour(0x00000000), juce::Colour(0x19ff0000), 1.5f);
    band.fillBaseline = 1.0f;
    graph.setCurve(targetCurveKey, band);
    graph.repaint();
}

BaseAnalyzer::PropertyRepresentations LoudnessMeter::getPropertyRepresentations()
{
    return {std::make_shared<kelm::TextEditorRepresentation>(
        targetLevelId, translate("Target level (LUFS)").toStdString(),
        std::vector<std::string>{translate("-23 LUFS (default)").toStdString()})};
}

void LoudnessMeter::buttonClicked(juce::Button* button)
{
    if (button == &resetButton)
    {
        resetMeasurement();
        lastFullUpdate = 0.0;
        updateReadouts(true);
    }
    else if (button == &pauseButton)
    {
        paused.store(!paused.load());
        pauseButton.setToggleState(paused.load(), juce::dontSendNotification);
    }
}

void LoudnessMeter::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    graph.setBounds(16, 16, w - 240, h - 64);
    momentaryGauge.setBounds(w - 220, 16, 16, h - 64);
    shortTermGauge.setBounds(w - 200, 16, 16, h - 64);
    loudnessAxis.setBounds(w - 184, 0, 48, h - 32);
    timeAxis.setBounds(0, h - 48, w - 208, 48);
    resetButton.setBounds(w - 184, h - 40, 24, 24);
    pauseButton.setBounds(w - 160, h - 40, 24, 24);
    int y = 8;
    for (auto [header, value] :
         {std::pair{&momentaryHeader, &momentaryValue}, std::pair{&shortTermHeader, &shortTermValue},
          std::pair{&integratedHeader, &integratedValue}, std::pair{&loudnessRangeHeader, &loudnessRangeValue}})
    {
        header->setBounds(w - 136, y, 128, 16);
        value->setBounds(w - 136, y + 12, 128, 24);
        y += 40;
    }
    loudnessAxis.updateTicks();
    timeAxis.updateTicks();
    graph.setGridLines(loudnessAxis.getTickPositions(), timeAxis.getTickPositions());
}

void LoudnessMeter::paint(juce::Graphics& g)
{
    g.fillAll(findColour(kelm::ui::BaseTheme::meterBackgroundColourId));
}
