/*
 * Builds one equaliser display and compares its rendering with named screenshots in two states.
 * The gallery component's constructor does all the shared setup: axes, layout, a synthetic
 * spectrum and seven bands. Each test then makes its own gallery, selects a band (and in the
 * second test solos it), checks which curve and handle keys exist, and finishes with the
 * screenshot, so selection and solo must be set before the checks.
 */
#include "tests/support/gui/GuiTestSupport.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/EqualizerCurveEditor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelm::ui::equalizerscreenshottest
{
namespace
{
using Band = EqualizerCurveEditor::Band;

// Resonance is 3 for each band, and hue is a fraction of the colour circle, so 4/12 gives 120
// degrees, a green.
Band makeBand(int type, float frequency, float gain, int channel, float hue)
{
    Band band;
    band.type = type;
    band.frequency = frequency;
    band.gain = gain;
    band.channel = channel;
    band.resonance = 3.0f;
    band.colour = juce::Colour::fromHSV(hue, 0.7f, 0.8f, 1.0f);
    return band;
}

/** An equaliser display as a processor editor lays it out: the gain axis on the left, the
    spectrum's axis on the right, the frequency axis below, a spectrum behind the bands. */
class EqualizerGallery : public juce::Component
{
public:
    explicit EqualizerGallery(bool cutHandlesOnTop)
    {
        gain.setOrientation(Axis::Left);
        gain.setRange(-10.0, 10.0);
        gain.setTitle("Gain (dB)");
        spectrum.setOrientation(Axis::Right);
        spectrum.setRange(-90.0, 0.0);
        spectrum.setTitle("Spectrum (dB)");
        frequency.setOrientation(Axis::Below);
        frequency.setValueMapping(std::make_shared<kelm::LogarithmicValueMapping>());
        frequency.setRange(20.0, 22050.0);
        frequency.setTitle("Frequency (Hz)");
        editor.cutHandlesOnTop = cutHandlesOnTop;
        editor.resonanceHandleEnabled = true;
        editor.selectionEnabled = true;
        // The list type is spelled out because Axis and editor pointers would not deduce to one
        // element type. The editor is added last, so it sits above the axes.
        for (juce::Component* child : std::initializer_list<juce::Component*>{&gain, &spectrum, &frequency, &editor})
            addAndMakeVisible(child);
        // Runs resized() at once, which gives the editor its 640 pixel width. The spectrum below
        // is sized from that width and would be empty if this came later.
        setSize(760, 400);
        editor.setAxes(&frequency, &gain, &spectrum);

        // A pink-ish spectrum on the secondary scale, drawn behind the bands.
        std::vector<float> levels(static_cast<size_t>(editor.getWidth()));
        for (size_t i = 0; i < levels.size(); ++i)
        {
            const float x = static_cast<float>(i) / static_cast<float>(levels.size());
            // The result stays between -71 and -24 dB, inside the spectrum axis range; at x = 0 it
            // is -30.
            const float db = -30.0f - 35.0f * x + 6.0f * std::sin(50.0f * x) * std::cos(9.0f * x);
            // The curve holds one y position per pixel column, not decibels.
            levels[i] = editor.secondaryToY(db);
        }
        editor.setCurve(0, Curve(levels, juce::Colour(0x60c3c6cc), juce::Colour(0x20c3c6cc), 1.0f));

        const Band bands[] = {makeBand(3, 40.0f, 0.0f, 0, 0.0f),
                              makeBand(0, 120.0f, 4.0f, 1, 1.0f / 12.0f),
                              makeBand(1, 600.0f, -5.0f, 3, 2.0f / 12.0f),
                              makeBand(4, 2500.0f, 0.0f, 2, 4.0f / 12.0f),
                              makeBand(1, 1500.0f, 6.0f, 4, 6.0f / 12.0f),
                              makeBand(2, 6000.0f, 3.0f, 0, 8.0f / 12.0f),
                              makeBand(6, 15000.0f, 0.0f, 1, 10.0f / 12.0f)};
        for (int i = 0; i < static_cast<int>(std::size(bands)); ++i)
            editor.setBand(i, bands[i], false);
    }

    void resized() override
    {
        editor.setBounds(60, 16, 640, 320);
        // The axis overhangs the editor by 17 pixels at each end, measured from the editor's
        // second pixel row: y = 16 + 1 - 17 = 0, height = 320 - 1 + 34 = 353, ending 17 below the
        // editor's bottom at 336.
        gain.setBounds(0, editor.getY() + 1 - 17, 60, editor.getHeight() - 1 + 34);
        spectrum.setBounds(editor.getRight(), editor.getY() + 1 - 17, 60, editor.getHeight() - 1 + 34);
        frequency.setBounds(editor.getX() + 1 - 17, editor.getBottom(), editor.getWidth() - 1 + 34, 48);
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff2b2e35)); }

    // Declared before the editor so that they are destroyed after it, since it is given pointers
    // to them.
    Axis gain, spectrum, frequency;
    EqualizerCurveEditor editor;
};

TEST(EqualizerScreenshot, BandsGroupsAndTheSelectedPeak)
{
    EqualizerGallery gallery(true);
    gallery.setVisible(true);
    gallery.editor.setSelectedBand(4); // the right-channel peak: bandwidth and slope handles
    for (int key = 4096; key <= 4100; ++key)
        EXPECT_TRUE(gallery.editor.hasCurve(key)) << key;
    EXPECT_TRUE(gallery.editor.hasHandle(8192));
    EXPECT_TRUE(gallery.editor.hasHandle(8195));
    KELM_EXPECT_SCREENSHOT(gallery, "equalizer-editor");
}

TEST(EqualizerScreenshot, SoloShelfWithResonanceAndHandlesAtMidHeight)
{
    EqualizerGallery gallery(false);
    gallery.setVisible(true);
    gallery.editor.setSelectedBand(1); // the low shelf: slope arrow and resonance handle
    gallery.editor.setSoloBand(1);
    EXPECT_TRUE(gallery.editor.hasHandle(8196));
    EXPECT_FALSE(gallery.editor.hasCurve(4100));
    KELM_EXPECT_SCREENSHOT(gallery, "equalizer-editor-solo");
}
} // namespace
} // namespace kelm::ui::equalizerscreenshottest
