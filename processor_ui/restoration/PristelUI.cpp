/*
 * Shows the click, crackle and thump controls of a restoration processor beside a scrolling graph
 * of detected events. Parameters reach the controls through updateControls(), while toggle clicks
 * go back through buttonClicked(). Independently of that, a timer fetches the current detection
 * rates, scales them to the graph's height and appends them to two histories of fixed length,
 * which are then drawn as curves. The full scale set in the constructor serves both the axis and
 * the scaling, so the two agree as long as they share it.
 */
#include "processor_ui/restoration/PristelUI.h"

#include "processor_ui/restoration/EditorSupport.h"
#include "processor_ui/restoration/RestorationProcessors.h"
#include "ui/Strings.h"

#include <algorithm>
#include <cmath>

namespace kelm::audio
{
namespace
{
constexpr juce::uint32 clickColour = 0xffff0000;
constexpr juce::uint32 crackleColour = 0xff00ff00;

// Scales a rate to the relative height of the graph: with a full scale of 300, 75 events per
// second give 0.25, and 450 are cut off at 1. Zero, negative and non-finite rates give 0, so even
// positive infinity is drawn at the bottom.
float meterValue(float eventsPerSecond, int fullScale)
{
    if (!std::isfinite(eventsPerSecond) || eventsPerSecond <= 0.0f)
        return 0.0f;
    return std::min(1.0f, eventsPerSecond / static_cast<float>(fullScale));
}
} // namespace

// The constructor creates the children from these rows and resized() places them from the same
// rows. Faders and knobs share three columns at x = 16, 112 and 208, each 88 wide, so a shift of
// one column affects both. The horizontal axis starts 16 pixels left of the graph and ends 16
// pixels right of it, and has to move along with it.
const ui::ChildTable<PristelUI>& PristelUI::table()
{
    using namespace ui::layout;
    using E = PristelUI;
    static const ui::ChildTable<PristelUI> rows{
        {&E::clickSensitivitySlider,
         "clickSensitivitySlider",
         nullptr,
         {112, 84, 88, H - 228},
         {.tooltip = "The sensitivity of the click detection in percent."}},
        {&E::verticalAxis, "verticalAxis", nullptr, {296, 48, 48, H - 120}},
        {&E::horizontalAxis, "horizontalAxis", nullptr, {328, H - 88, W - 336, 40}},
        {&E::clickSensitivityLabel,
         "clickSensitivityLabel",
         "Click\nsensitivity (%)",
         {104, 48, 104, 40},
         restoration::captionOptions},
        {&E::clickExpandSlider,
         "clickExpandSlider",
         nullptr,
         {16, H - 96, 88, 80},
         {.tooltip = "The amount of smoothing applied to the click detection signal. This will expand the average "
                     "duration of the detected clicks and should be kept as small as possible while still covering "
                     "the clicks."}},
        {&E::clickExpandLabel,
         "clickExpandLabel",
         "Click expand\n(ms)",
         {0, H - 128, 120, 32},
         restoration::captionOptions},
        {&E::crackleSensitivitySlider,
         "crackleSensitivitySlider",
         nullptr,
         {16, 84, 88, H - 228},
         {.tooltip = "The sensitivity of the crackle detection in percent."}},
        {&E::crackeSensitivityLabel,
         "crackeSensitivityLabel",
         "Crackle\nsensitivity (%)",
         {8, 48, 104, 40},
         restoration::captionOptions},
        {&E::residualToggle,
         "residualToggle",
         "Listen to removed signal",
         {340, H - 40, 280, 24},
         {.tooltip = "Listen to the signal that was removed during the restoration process (residual signal)."}},
        {&E::reductionMeter, "reductionMeter", nullptr, {344, 56, W - 368, H - 144}},
        {&E::declickerToggle,
         "declickerToggle",
         nullptr,
         {104, H - 166, 24, 24},
         {.tooltip = "Enable or disable the declick processesing"}},
        {&E::decracklerToggle,
         "decracklerToggle",
         nullptr,
         {8, H - 166, 24, 24},
         {.tooltip = "Enable or disable the decrackle processesing"}},
        {&E::thumpSensitivitySlider,
         "thumpSensitivitySlider",
         nullptr,
         {208, 84, 88, H - 228},
         {.tooltip = "The sensitivity of the plosive and thump detection in percent."}},
        {&E::thumpSensitivityLabel,
         "thumpSensitivityLabel",
         "Plosive & thump\nsensitivity (%)",
         {200, 48, 104, 40},
         restoration::captionOptions},
        {&E::dethumpToggle,
         "dethumpToggle",
         nullptr,
         {200, H - 166, 24, 24},
         {.tooltip = "Enable or disable the dethump processesing"}},
        {&E::clickTimeSkewSlider,
         "clickTimeSkewSlider",
         nullptr,
         {112, H - 96, 88, 80},
         {.tooltip = "The shape of the clicks where 0% represents a symmetrical clip. Positive values should be "
                     "used when the clicks cause more post-ringing."}},
        {&E::clickTimeSkewLabel,
         "clickTimeSkewLabel",
         "Click time\nskew (%)",
         {104, H - 128, 104, 32},
         restoration::captionOptions},
        {&E::clickLegendLabel,
         "clickLegendLabel",
         "Clicks per second",
         {W - 148, H - 56, 140, 24},
         {13.0f, juce::Font::plain, juce::Justification::centredLeft}},
        {&E::crackleLegendLabel,
         "crackleLegendLabel",
         "Crackles per second",
         {W - 148, H - 40, 140, 24},
         {13.0f, juce::Font::plain, juce::Justification::centredLeft}},
        {&E::thumpCutOffSlider,
         "thumpCutOffSlider",
         nullptr,
         {208, H - 96, 88, 80},
         {.tooltip = "The upper frequency limit for the plosive and thumb reduction algorithm."}},
        {&E::thumpCutOffLabel,
         "thumpCutOffLabel",
         "Plosive & thump\ncut-off (Hz)",
         {200, H - 128, 104, 32},
         restoration::captionOptions},
        {&E::header, "header", nullptr, {0, 0, W, 48}},
    };
    return rows;
}

// The timer gets its rates through the callable readDetectionRates, which can be replaced or left
// empty. The default one captures the constructor's argument by reference and not the member
// pristel, so it does not depend on the order in which members are initialised. The processor must
// outlive the editor.
PristelUI::PristelUI(PristelProcessor& processor)
    : ProcessorUI(processor), readDetectionRates([&processor](float& clicks, float& crackles)
                                                 { processor.getDetectionRates(clicks, crackles); }),
      pristel(processor)
{
    // Everything below needs the children, including setSize(), which leads to resized() and the
    // layout.
    ui::buildChildren(*this, table());
    for (auto* label : {clickSensitivityLabel.get(), clickExpandLabel.get(), crackeSensitivityLabel.get(),
                        thumpSensitivityLabel.get(), clickTimeSkewLabel.get(), clickLegendLabel.get(),
                        crackleLegendLabel.get(), thumpCutOffLabel.get()})
        restoration::configureCaption(*label);
    for (auto* fader : {clickSensitivitySlider.get(), crackleSensitivitySlider.get(), thumpSensitivitySlider.get()})
        restoration::configureSlider(*fader, juce::Slider::LinearVertical, 50);
    for (auto* knob : {clickExpandSlider.get(), clickTimeSkewSlider.get(), thumpCutOffSlider.get()})
        restoration::configureSlider(*knob, juce::Slider::RotaryVerticalDrag, 60);

    setSize(editorWidth, editorHeight);

    // Set before the axis and the first tick, since the axis labels and meterValue() both rely on
    // it.
    fullScale = 300;
    verticalAxis->setRange(0.0, fullScale);
    verticalAxis->setTitle(ui::translate("Events per second"));
    horizontalAxis->setOrientation(ui::Axis::Below);
    // The newest value sits at 0 on the right. The histories gain one value per tick, so
    // historyLength and timerPeriodMs together have to cover the ten seconds promised here.
    horizontalAxis->setRange(-10.0, 0.0);
    horizontalAxis->setTitle(ui::translate("Time (seconds)"));
    reductionMeter->setHorizontalAxis(horizontalAxis.get());
    reductionMeter->setVerticalAxis(verticalAxis.get());
    // Filled with zeros, so the graph starts as a flat line at full length. timerCallback() keeps
    // this length and needs at least one entry to rotate.
    crackleHistory.assign(historyLength, 0.0f);
    clickHistory.assign(historyLength, 0.0f);

    updateControls();
    header->setProcessorUI(this);
    // Started only when histories, axes and controls are ready for the first tick.
    startTimer(timerPeriodMs);
}

PristelUI::~PristelUI()
{
    // Stops the ticks before the histories and the graph they use are destroyed.
    stopTimer();
}

void PristelUI::resized()
{
    ProcessorUI::resized();
    ui::layoutChildren(*this, table());
}

void PristelUI::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    fillBackground(g, w, h);
    // The legend lines use the same colour constants as the curves, so the two cannot drift apart.
    // Each is 12 pixels wide and ends 3 pixels before its label, which starts 148 pixels from the
    // right edge.
    g.setColour(juce::Colour(crackleColour));
    g.fillRect(w - 163, h - 30, 12, 2);
    g.setColour(juce::Colour(clickColour));
    g.fillRect(w - 163, h - 46, 12, 2);
}

void PristelUI::updateControls()
{
    auto& processor = *getProcessor();
    // Switches are stored as numbers, and a value above 0.5 counts as on; exactly 0.5 is off.
    const auto isOn = [&processor](int index) { return processor.getParameterValue(index) > 0.5f; };
    // The toggles are set silently. A notification would run buttonClicked(), which would record
    // an undo step and write the value back just for a refresh.
    decracklerToggle->setToggleState(isOn(Declicker::enableDecrackleIndex), juce::dontSendNotification);
    restoration::bindSlider(*crackleSensitivitySlider, processor, Declicker::crackleSensitivityIndex);
    declickerToggle->setToggleState(isOn(Declicker::enableDeclickIndex), juce::dontSendNotification);
    restoration::bindSlider(*clickSensitivitySlider, processor, Declicker::clickSensitivityIndex);
    restoration::bindSlider(*clickExpandSlider, processor, Declicker::clickExpandIndex);
    restoration::bindSlider(*clickTimeSkewSlider, processor, Declicker::clickTimeSkewIndex);
    dethumpToggle->setToggleState(isOn(Declicker::enableDethumpIndex), juce::dontSendNotification);
    restoration::bindSlider(*thumpSensitivitySlider, processor, Declicker::thumpSensitivityIndex);
    restoration::bindSlider(*thumpCutOffSlider, processor, Declicker::thumpCutOffIndex);
    residualToggle->setToggleState(isOn(Declicker::residualModeIndex), juce::dontSendNotification);
}

void PristelUI::timerCallback()
{
    const double sampleRate = pristel.getInputFormat().sampleRate;
    float clicks = 0.0f;
    float crackles = 0.0f;
    // An empty callable leaves both rates at 0, so the graph goes on scrolling with flat lines.
    if (readDetectionRates)
        readDetectionRates(clicks, crackles);
    // Without a positive sample rate nothing is appended, and the graph stands still instead of
    // filling with zeros. The rates have been fetched by then all the same.
    if (!(sampleRate > 0.0))
        return;
    // Rotating by one moves the oldest value to the end, where the new one overwrites it: 0.1,
    // 0.2, 0.3 becomes 0.2, 0.3, 0.1 and then 0.2, 0.3, new. The length stays the same.
    std::rotate(clickHistory.begin(), clickHistory.begin() + 1, clickHistory.end());
    clickHistory.back() = meterValue(clicks, fullScale);
    std::rotate(crackleHistory.begin(), crackleHistory.begin() + 1, crackleHistory.end());
    crackleHistory.back() = meterValue(crackles, fullScale);
    reductionMeter->setCurve(0, ui::Curve(clickHistory, juce::Colour(clickColour)));
    reductionMeter->setCurve(1, ui::Curve(crackleHistory, juce::Colour(crackleColour)));
    reductionMeter->repaint();
}

void PristelUI::buttonClicked(juce::Button* button)
{
    // Comes before the write, so that undo restores the switch as it was before the click.
    pushUndoState();
    // Stays at -1 for a button that is none of the four switches, and then no parameter is
    // written.
    int index = -1;
    if (button == residualToggle.get())
        index = Declicker::residualModeIndex;
    else if (button == declickerToggle.get())
        index = Declicker::enableDeclickIndex;
    else if (button == decracklerToggle.get())
        index = Declicker::enableDecrackleIndex;
    else if (button == dethumpToggle.get())
        index = Declicker::enableDethumpIndex;
    // Written with a null source, so parameterChanged() does not take it for a write by one of the
    // sliders.
    if (index >= 0)
        getProcessor()->setParameterValue(index, button->getToggleState() ? 1.0f : 0.0f, nullptr, true);
}

void PristelUI::parameterChanged(int index, float value, const void* source)
{
    // Changes that came from one of these six sliders stop here, because that slider already shows
    // the new value. Changes from other sources, such as the toggles, are left to the base class.
    if (!restoration::isOwnSliderWrite({clickSensitivitySlider.get(), clickExpandSlider.get(),
                                        crackleSensitivitySlider.get(), thumpSensitivitySlider.get(),
                                        clickTimeSkewSlider.get(), thumpCutOffSlider.get()},
                                       source))
        ProcessorUI::parameterChanged(index, value, source);
}
} // namespace kelm::audio
