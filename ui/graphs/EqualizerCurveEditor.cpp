/*
 * Keeps a map of filter bands and derives from it the handles, response curves, grid lines and
 * label text that the base curve editor shows. Setters change one value and then run the rebuild
 * steps that depend on it. Gestures go the other way: a handle position or wheel turn is converted
 * to band values, offered to the listeners for correction, then stored through setBand, which
 * rebuilds the picture. Handles and curves share one pair of mappings, logarithmic in frequency
 * and linear in dB, so both must change together. The selected, solo and bypassed indices steer
 * the rebuilds and may name a band that does not exist.
 */
#include "ui/graphs/EqualizerCurveEditor.h"

#include "dsp/filters/FilterDesign.h"
#include "ui/Strings.h"
#include "ui/graphs/Axis.h"
#include "ui/themes/BaseTheme.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace kelm::ui
{
namespace
{
// The highest index setBand accepts; handleSelected uses the same limit to tell a band's handle
// from an auxiliary one.
constexpr int lastBandIndex = 8190;
const juce::Colour bypassedColour(0xff808080);

// The values are those of Band::type. updateHandles tests the range lowShelf to lowPass, so these
// two must stay the first and the last.
enum BandType
{
    lowShelf = 0,
    peak = 1,
    highShelf = 2,
    highPass = 3,
    notch = 4,
    bandPass = 5,
    lowPass = 6
};

// These types have no gain of their own: their handle sits on a fixed row and a drag stores a gain
// of 0.
bool isCutType(int type)
{
    return type == highPass || type == notch || type == lowPass;
}

/** The filter a band is heard through while some band is soloed. */
int auditioningType(int type)
{
    // Each type maps to the filter that passes the region the band acts on. A high-pass at 100 Hz
    // removes what lies below, so it is drawn as a low-pass at 100 Hz; a peak becomes a band-pass
    // around its centre.
    switch (type)
    {
    case lowShelf:
    case highPass:
        return lowPass;
    case peak:
    case notch:
        return bandPass;
    case highShelf:
    case lowPass:
        return highPass;
    default:
        return type;
    }
}

/** The band's linear magnitude at each frequency; a type outside 0 ... 6 is flat. */
std::vector<float> bandResponse(const EqualizerCurveEditor::Band& band, int type, const std::vector<float>& frequencies)
{
    // A slope of 12 dB per octave gives order 2. The value is not rounded, so 15 dB gives 2.5.
    const float order = band.slope / 6.0f;
    kelm::audio::Signal32 response;
    switch (type)
    {
    case lowShelf:
        response = kelm::audio::makeLowShelfResponse(frequencies, band.gain, band.frequency, order, band.resonance);
        break;
    case peak:
        response = kelm::audio::makePeakingResponse(frequencies, band.gain, band.frequency, band.bandwidth, order);
        break;
    case highShelf:
        response = kelm::audio::makeHighShelfResponse(frequencies, band.gain, band.frequency, order, band.resonance);
        break;
    case highPass:
        response = kelm::audio::makeHighPassResponse(frequencies, band.frequency, order, band.resonance);
        break;
    case notch:
        response = kelm::audio::makeBandStopResponse(frequencies, band.frequency, band.bandwidth, order);
        break;
    case bandPass:
        response = kelm::audio::makeBandPassResponse(frequencies, band.frequency, band.bandwidth, order);
        break;
    case lowPass:
        response = kelm::audio::makeLowPassResponse(frequencies, band.frequency, order, band.resonance);
        break;
    default:
        return std::vector<float>(frequencies.size(), 1.0f);
    }
    // The values are copied out because the response is local to this call. The frequency count
    // sets the length, so an empty list gives an empty result.
    const float* values = response.getReadPointer(0);
    return std::vector<float>(values, values + frequencies.size());
}

// In updateResponseCurve a full share multiplies the group's magnitude by the band's, a half share
// adds half of the band's deviation from 1, and none skips the band.
enum class Share
{
    none,
    half,
    full
};

/** How a band of each channel acts on the groups left, right, side and mid. */
Share shareOf(int channel, int group)
{
    constexpr Share F = Share::full;
    constexpr Share H = Share::half;
    constexpr Share N = Share::none;
    // Rows are Band::channel and columns are the groups in the order left, right, side, mid. A mid
    // band (row 1) acts by half on left and right, not on side and fully on mid. The group arrays
    // in updateResponseCurve must keep this column order.
    static constexpr std::array<std::array<Share, 4>, 5> table{{
        {F, F, F, F}, // both
        {H, H, N, F}, // mid
        {H, H, F, N}, // side
        {F, N, H, H}, // left
        {N, F, H, H}, // right
    }};
    // An unknown channel takes part in no group. The group is not checked, so callers must pass 0
    // to 3.
    return channel >= 0 && channel < 5 ? table[static_cast<size_t>(channel)][static_cast<size_t>(group)] : N;
}

/** "%.Nf" without the C library's locale. */
juce::String fixed(double value, int places)
{
    std::array<char, 64> text{};
    const auto result =
        std::to_chars(text.data(), text.data() + text.size() - 1, value, std::chars_format::fixed, places);
    // Conversion fails when the digits do not fit the buffer. The largest float has 39 digits
    // before the point and fits; a much larger double falls back to JUCE's own formatting.
    if (result.ec != std::errc())
        return juce::String(value);
    return juce::String(text.data(), static_cast<size_t>(result.ptr - text.data()));
}

/** The translated pattern with its one placeholder ("%.1f") replaced by the value. */
juce::String formatTranslated(const char* pattern, const char* placeholder, double value, int places)
{
    // The placeholder is searched for as plain text, so a translation has to contain it unchanged
    // or the value does not appear. The number of places is passed separately and must match it.
    return translate(pattern).replaceFirstOccurrenceOf(placeholder, fixed(value, places));
}
} // namespace

EqualizerCurveEditor::Listener::~Listener() = default;
void EqualizerCurveEditor::Listener::bandChanged(EqualizerCurveEditor*, int, Band&) {}
void EqualizerCurveEditor::Listener::bandDoubleClicked(EqualizerCurveEditor*, int) {}
void EqualizerCurveEditor::Listener::bandSelected(EqualizerCurveEditor*, int) {}
void EqualizerCurveEditor::Listener::addBandRequested(EqualizerCurveEditor*, float, float) {}
void EqualizerCurveEditor::Listener::dragModifiersChanged(EqualizerCurveEditor*, bool, bool) {}

EqualizerCurveEditor::EqualizerCurveEditor()
{
    // The axes are still null here, so this sets only the grid lines; ticks follow with setAxes.
    updateGrid();
}

EqualizerCurveEditor::~EqualizerCurveEditor()
{
    bands.clear();
    listeners.clear();
}

template <typename Call>
void EqualizerCurveEditor::callListeners(Call&& call)
{
    // Iterating over a copy lets a listener add or remove listeners during its call without
    // invalidating the loop. One added meanwhile is first called for the next event.
    const auto snapshot = listeners;
    // Each pointer is looked up in the live list before it is dereferenced, so a listener removed,
    // and perhaps destroyed, by an earlier call is not touched.
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it)
        if (std::find(listeners.begin(), listeners.end(), *it) != listeners.end())
            call(**it);
}

void EqualizerCurveEditor::addListener(Listener* listener)
{
    if (listener == nullptr)
        return;
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
    // The cast finds a second base class of the same object, so one registration serves both kinds
    // of event.
    if (auto* curveListener = dynamic_cast<CurveEditor::Listener*>(listener))
        CurveEditor::addListener(curveListener);
}

void EqualizerCurveEditor::removeListener(Listener* listener)
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
    // The cast reads the object's dynamic type, so a listener must still be alive when it is
    // removed. Null passes through harmlessly, as the cast then gives null.
    if (auto* curveListener = dynamic_cast<CurveEditor::Listener*>(listener))
        CurveEditor::removeListener(curveListener);
}

float EqualizerCurveEditor::xToFrequency(float x) const
{
    // With 20 Hz and a rate of 44,100 Hz the ratio is 1102.5, so x = 0.5 gives 20 * sqrt(1102.5),
    // about 664 Hz.
    const double min = minimumFrequency;
    return static_cast<float>(min * std::pow(static_cast<double>(sampleRate) / (2.0 * min), static_cast<double>(x)));
}

float EqualizerCurveEditor::frequencyToX(float frequency) const
{
    // Inverse of xToFrequency; the base of the logarithm cancels out. With the default range 200
    // Hz gives 1 / 3.042, about 0.329. A frequency of 0 or less has no finite position.
    const double min = minimumFrequency;
    return static_cast<float>(std::log10(frequency / min) / std::log10(static_cast<double>(sampleRate) / (2.0 * min)));
}

float EqualizerCurveEditor::yToGain(float y) const
{
    // There is no clamping: a y outside 0 to 1 gives a gain outside the range, which dragging
    // passes on to the listeners.
    return minimumGain + (maximumGain - minimumGain) * y;
}

float EqualizerCurveEditor::gainToY(float gain) const
{
    // With the default range 0 dB lies at 10 / 20 = 0.5. The divisor is not zero because
    // setGainRange accepts only a maximum above the minimum.
    return (gain - minimumGain) / (maximumGain - minimumGain);
}

float EqualizerCurveEditor::yToSecondary(float y) const
{
    return secondaryMinimum + (secondaryMaximum - secondaryMinimum) * y;
}

float EqualizerCurveEditor::secondaryToY(float value) const
{
    return (value - secondaryMinimum) / (secondaryMaximum - secondaryMinimum);
}

void EqualizerCurveEditor::setBand(int index, const Band& band, bool notify)
{
    // Band handles share the id space with the auxiliary handles from 8192 up.
    if (index < 0 || index > lastBandIndex)
        return;
    const auto found = bands.find(index);
    // The comparison is exact and saves a rebuild when nothing changed. A band with a NaN field is
    // unequal even to itself, so it is stored and reported again on each call.
    if ((found != bands.end() ? found->second : Band()) == band)
        return;
    // Stored before the listeners run, so one that calls getBand already sees the new values.
    bands[index] = band;
    if (notify)
        callListeners(
            [&](Listener& l)
            {
                // Each listener gets a fresh copy, so an edit to it reaches neither the stored
                // band nor the next listener.
                Band copy = band;
                l.bandChanged(this, index, copy);
            });
    updateHandles();
    updateResponseCurve();
}

EqualizerCurveEditor::Band EqualizerCurveEditor::getBand(int index) const
{
    const auto found = bands.find(index);
    return found != bands.end() ? found->second : Band();
}

bool EqualizerCurveEditor::hasBand(int index) const
{
    return bands.count(index) != 0;
}

void EqualizerCurveEditor::clearBands()
{
    bands.clear();
    // The curves have to be removed here, since updateResponseCurve returns at once when there are
    // no bands and would leave the old ones drawn.
    for (const int key : {leftCurveKey, rightCurveKey, sideCurveKey, midCurveKey, selectedBandCurveKey})
        removeCurve(key);
    updateHandles();
    updateResponseCurve();
    // The selection is dropped without a bandSelected call.
    selectedBand = -1;
}

void EqualizerCurveEditor::setSelectedBand(int index)
{
    if (index == selectedBand)
        return;
    // Comes before the rebuild because updateHandles keeps the selected flag of an existing
    // handle; otherwise the previous band's handle would stay marked.
    deselectAllHandles();
    selectedBand = index;
    updateHandles();
    updateResponseCurve();
    updateLabelText();
    // Listeners are told last, so they find handles, curves and label already matching the new
    // selection.
    callListeners([&](Listener& l) { l.bandSelected(this, index); });
}

void EqualizerCurveEditor::setSoloBand(int index)
{
    // Any index of 0 or more switches updateResponseCurve to auditioning, even if no band is
    // stored under it.
    soloBand = index;
    updateHandles();
    updateResponseCurve();
    repaint();
}

void EqualizerCurveEditor::setBypassedBand(int index)
{
    bypassedBand = index;
    updateHandles();
    updateResponseCurve();
    repaint();
}

void EqualizerCurveEditor::setGainRange(float minimum, float maximum)
{
    // The mappings divide by the range.
    if (!(maximum > minimum) || !std::isfinite(maximum - minimum))
        return;
    minimumGain = minimum;
    maximumGain = maximum;
    updateGrid();
    updateHandles();
    updateResponseCurve();
}

void EqualizerCurveEditor::setSecondaryRange(float minimum, float maximum)
{
    // Written as a negated comparison so that a NaN end is rejected too.
    if (!(maximum > minimum) || !std::isfinite(maximum - minimum))
        return;
    secondaryMinimum = minimum;
    secondaryMaximum = maximum;
    // Only the ticks of the secondary axis depend on this range; handles and curves use the gain
    // range.
    updateGrid();
}

void EqualizerCurveEditor::setMinimumFrequency(float frequency)
{
    // The logarithmic mapping needs 0 < minimum < sampleRate / 2 (a processor without a
    // format reports a rate of 0).
    if (!(frequency > 0.0f && frequency < sampleRate / 2.0f))
        return;
    minimumFrequency = frequency;
    updateGrid();
    updateHandles();
    updateResponseCurve();
    repaint();
}

void EqualizerCurveEditor::setMaximumFrequency(float newSampleRate)
{
    // With a minimum of 20 Hz a rate of 40 Hz or less is refused. Since each limit is checked
    // against the other, raise the rate before a minimum that needs it, and lower the minimum
    // before a rate that needs it.
    if (!(newSampleRate / 2.0f > minimumFrequency) || !std::isfinite(newSampleRate))
        return;
    sampleRate = newSampleRate;
    updateGrid();
    updateHandles();
    updateResponseCurve();
    repaint();
}

void EqualizerCurveEditor::setGainGridStep(float step)
{
    // A step of 0 would never reach the top.
    if (!(step > 0.0f) || !std::isfinite(step))
        return;
    gainGridStep = step;
    updateGrid();
}

void EqualizerCurveEditor::setAxes(juce::Component* newFrequencyAxis, Axis* newGainAxis, Axis* newSecondaryAxis)
{
    // The pointers are kept and updateGrid writes through the gain and secondary ones, so the
    // owner must detach those axes before destroying them.
    frequencyAxis = newFrequencyAxis;
    gainAxis = newGainAxis;
    secondaryAxis = newSecondaryAxis;
    updateGrid();
}

juce::Colour EqualizerCurveEditor::bandColour(int index, const Band& band) const
{
    return index == bypassedBand ? bypassedColour : band.colour;
}

void EqualizerCurveEditor::updateHandles()
{
    // The auxiliary handles are always rebuilt from nothing, since the selected band, its type or
    // its locks may have changed which of them apply.
    for (int id = lowerBandwidthHandleId; id <= resonanceHandleId; ++id)
        removeHandle(id);
    // Handles left from removed bands; the owner's handles (above 12286) stay.
    for (const int id : getHandleIds())
        if (id <= lastEditorHandleId && !hasBand(id))
            removeHandle(id);

    // Indexed by Band::channel; a band on both channels has no letter.
    static const char* const channelLabels[] = {"", "M", "S", "L", "R"};
    for (const auto& [index, band] : bands)
    {
        if (band.type < lowShelf || band.type > lowPass || band.type == bandPass)
        {
            // A band that had a handle under an earlier type loses it here. Its response is still
            // calculated and drawn.
            removeHandle(index);
            continue;
        }
        // An existing handle is taken over rather than replaced, so its selected state survives
        // the rebuild.
        Handle handle = hasHandle(index) ? getHandle(index) : Handle();
        handle.label = band.channel >= 0 && band.channel < 5 ? channelLabels[band.channel] : "";
        handle.colour = bandColour(index, band);
        handle.x = frequencyToX(band.frequency);
        handle.rotation = 0;
        handle.selectable = true;
        // The flag is only added to: once set, it stays until the handles are deselected, which
        // lets several handles be selected at once.
        handle.selected = selectionEnabled && (handle.selected || index == selectedBand);
        if (isCutType(band.type))
        {
            handle.shape = cutHandlesOnTop ? 3 : 2;
            handle.size = cutHandlesOnTop ? 24.0f : 12.0f;
            handle.y = cutHandlesOnTop ? 1.0f : 0.5f;
            handle.flags = Handle::VerticalGuide;
        }
        else
        {
            handle.shape = 1;
            handle.size = 12.0f;
            handle.y = gainToY(band.gain);
            handle.flags = 0;
        }
        setHandle(index, handle);
    }

    // The selected index may name no band, and then no auxiliary handles are shown.
    if (const auto found = bands.find(selectedBand); found != bands.end())
        addAuxiliaryHandles(found->second, bandColour(selectedBand, found->second));
}

void EqualizerCurveEditor::addAuxiliaryHandles(const Band& band, juce::Colour colour)
{
    const float o = handleOffset;
    const float y = gainToY(band.gain);
    // Half the bandwidth lies on each side, measured in octaves. For 1000 Hz and 1 octave the
    // factor is 1.414 and the edges are about 707 and 1414 Hz.
    const float halfWidth = std::pow(2.0f, band.bandwidth / 2.0f);
    const float lower = band.frequency / halfWidth;
    const float upper = band.frequency * halfWidth;
    // The steeper the slope, the closer the handle: 12 dB per octave gives factor 2, 24 gives 1.5.
    // dragAuxiliaryHandle inverts this formula, so the two must change together.
    const float slopeFactor = 1.0f + 12.0f / band.slope;
    const int slopeShape = cutHandlesOnTop ? 3 : 4;
    const auto add = [&](int id, float x, float handleY, int shape, int rotation)
    { setHandle(id, Handle(x, handleY, 12.0f, shape, rotation, 0, colour, {})); };

    const int type = band.type;
    if (type == peak || type == notch)
    {
        // The offset moves the handles outward from the exact edges; dragAuxiliaryHandle takes it
        // off again before converting x to a frequency.
        add(lowerBandwidthHandleId, frequencyToX(lower) - o, y, 3, 1);
        add(upperBandwidthHandleId, frequencyToX(upper) + o, y, 3, 3);
    }
    if (!band.slopeLocked)
    {
        if (type == lowShelf || type == highPass)
            add(upperSlopeHandleId, frequencyToX(slopeFactor * band.frequency) + o, y, slopeShape, 3);
        if (type == peak || type == notch)
        {
            // The slope distance is counted from the band edge, not the centre. With 1000 Hz, 1
            // octave and 12 dB per octave the handles lie at about 354 and 2828 Hz, before the
            // offset.
            add(lowerSlopeHandleId, frequencyToX(lower / slopeFactor) - o, y, slopeShape, 1);
            add(upperSlopeHandleId, frequencyToX(slopeFactor * upper) + o, y, slopeShape, 3);
        }
        if (type == highShelf || type == lowPass)
            add(lowerSlopeHandleId, frequencyToX(band.frequency / slopeFactor) - o, y, slopeShape, 1);
    }
    if (resonanceHandleEnabled && (type == lowShelf || type == highShelf || type == highPass || type == lowPass))
    {
        const float x = frequencyToX(band.frequency);
        // The handle lies beyond the band's gain, away from 0 dB: a gain of -3 dB with a resonance
        // of 2 dB puts it at -5 dB, plus the offset. The drag code repeats this choice by the sign
        // of the gain.
        if (band.gain >= 0.0f)
            add(resonanceHandleId, x, gainToY(band.gain + band.resonance) + 4.0f * o, 4, 2);
        else
            add(resonanceHandleId, x, gainToY(band.gain - band.resonance) - 4.0f * o, 4, 0);
    }
}

void EqualizerCurveEditor::updateResponseCurve()
{
    if (bands.empty())
        return;

    // One sample per pixel column. A width of 0 gives empty vectors, and the loops that divide by
    // n do not run.
    const int n = std::max(getWidth(), 0);
    const double ratio = static_cast<double>(sampleRate) / (2.0 * static_cast<double>(minimumFrequency));
    std::vector<float> frequencies(static_cast<size_t>(n));
    // The same mapping as xToFrequency at x = i / n, so the curves line up with the handles. The
    // last sample lies one column short of half the sample rate.
    for (int i = 0; i < n; ++i)
        frequencies[static_cast<size_t>(i)] =
            static_cast<float>(minimumFrequency * std::pow(ratio, static_cast<double>(i) / n));

    const bool soloing = soloBand >= 0;
    std::map<int, std::vector<float>> responses;
    // The mid group is always drawn and stands for the whole signal while no band treats the
    // channels differently. A side band adds the side curve; a left or right band adds both the
    // left and the right curve.
    bool groupPresent[4] = {false, false, false, true}; // left, right, side, mid
    for (const auto& [index, band] : bands)
    {
        // Calculated for each band, the bypassed one included, because the selected band's own
        // curve needs its response even when the groups leave it out.
        responses[index] = bandResponse(band, soloing ? auditioningType(band.type) : band.type, frequencies);
        if (band.channel == 2)
            groupPresent[2] = true;
        if (band.channel == 3 || band.channel == 4)
            groupPresent[0] = groupPresent[1] = true;
    }

    const float range = maximumGain - minimumGain;
    const auto pointsOf = [&](const std::vector<double>& response)
    {
        std::vector<juce::Point<float>> points(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
        {
            // A magnitude of 2 is 6.02 dB, which in a range of -10 to 10 dB gives y = 16.02 / 20,
            // about 0.80.
            const double value = response[static_cast<size_t>(i)];
            const float x = static_cast<float>(i) / static_cast<float>(n);
            const float y = static_cast<float>((20.0 * std::log10(value) - minimumGain) / range);
            // A point whose response has no value is left out of the drawing.
            points[static_cast<size_t>(i)] =
                std::isfinite(value) ? juce::Point<float>(x, y) : juce::Point<float>(std::nanf(""), std::nanf(""));
        }
        return points;
    };

    // No theme may be found; the fixed thickness and colours below then apply.
    auto* theme = BaseTheme::find(*this);
    const float thickness = theme != nullptr ? theme->getLineThickness() : 1.0f;
    const juce::Colour groupFill =
        findThemeColour(*this, bandFillColourId, juce::Colour(0xffeeac18).withAlpha(static_cast<juce::uint8>(0x26)));
    const juce::Colour groupLines[4] = {juce::Colours::red.withAlpha(static_cast<juce::uint8>(0x7f)),
                                        juce::Colours::green.withAlpha(static_cast<juce::uint8>(0x7f)),
                                        juce::Colours::steelblue.withAlpha(static_cast<juce::uint8>(0xcc)),
                                        findThemeColour(*this, groupLineColourId, juce::Colours::white)};
    const int groupKeys[4] = {leftCurveKey, rightCurveKey, sideCurveKey, midCurveKey};

    for (int group = 0; group < 4; ++group)
    {
        if (!groupPresent[group] || soloing)
        {
            // Removed rather than skipped, since a curve from an earlier rebuild would otherwise
            // stay visible.
            removeCurve(groupKeys[group]);
            continue;
        }
        // Starts at magnitude 1, so a group whose bands are all skipped is a flat line at 0 dB.
        std::vector<double> combined(static_cast<size_t>(n), 1.0);
        for (const auto& [index, band] : bands)
        {
            const Share share = shareOf(band.channel, group);
            if (index == bypassedBand || share == Share::none)
                continue;
            const auto& response = responses[index];
            for (size_t i = 0; i < combined.size(); ++i)
            {
                // A degenerate band is flat where its response has no value, so one band
                // never blanks the whole group.
                const double value = std::isfinite(response[i]) ? response[i] : 1.0;
                // For a half share, a left band of magnitude 2 leaves the right at 1, and mid as
                // their mean is 1.5: 1 + (2 - 1) / 2.
                combined[i] = share == Share::full ? combined[i] * value : combined[i] + (value - 1.0) / 2.0;
            }
        }
        // Only the mid curve is filled: four stacked fills would hide the spectrum behind.
        Curve curve(pointsOf(combined), groupLines[group], group == 3 ? groupFill : juce::Colour(0x00000000),
                    thickness);
        curve.fillBaseline = 0.0f;
        setCurve(groupKeys[group], curve);
    }

    const auto selected = bands.find(selectedBand);
    if (selected == bands.end())
    {
        removeCurve(selectedBandCurveKey);
        return;
    }
    // Unlike in the groups, values that are not finite are kept here, so pointsOf leaves gaps in
    // this curve.
    const auto& response = responses[selectedBand];
    const juce::Colour base = bandColour(selectedBand, selected->second);
    juce::Colour line = base;
    juce::Colour fill(0x00000000);
    if (theme != nullptr)
        theme->getDerivedColours(base, line, fill);
    Curve curve(pointsOf(std::vector<double>(response.begin(), response.end())), line, fill, 0.5f);
    curve.fillBaseline = selectedBand == soloBand ? 0.0f : 0.5f;
    setCurve(selectedBandCurveKey, curve);
}

void EqualizerCurveEditor::updateGrid()
{
    std::vector<float> verticalLines;
    double step = 10.0;
    // Steps grow by decade: from 20 Hz the lines fall at 30, 40 ... 100, then 200 ... 1000, 2000
    // ... 10,000 and 20,000 Hz.
    for (double f = static_cast<double>(minimumFrequency) + 10.0; f < sampleRate / 2.0; f += step)
    {
        verticalLines.push_back(frequencyToX(static_cast<float>(f)));
        if (f >= 10.0 * step)
            step *= 10.0;
    }

    // Multiples rather than a running sum: adding 1/12 in float would reach 0.99999994
    // and draw a line on the top edge.
    std::vector<float> horizontalLines;
    for (int k = 1; static_cast<float>(k) * gainGridStep < 1.0f; ++k)
        horizontalLines.push_back(static_cast<float>(k) * gainGridStep);
    setGridLines(horizontalLines, verticalLines);

    const auto ticksFor = [](float minimum, float maximum, float e)
    {
        std::vector<Axis::Tick> ticks;
        const double stepSize = e;
        // The bound reaches past 1 because the float step, widened to double, is slightly above
        // 1/12 and puts the last tick just over 1; stopping at 1 would lose the top label.
        // Twelfths give 13 ticks, sixths 7.
        for (double p = 0.0; p < 1.0 + stepSize; p += stepSize)
        {
            const double value = minimum + (static_cast<double>(maximum) - minimum) * p;
            ticks.push_back({juce::String(juce::roundToInt(value)), static_cast<float>(p)});
        }
        return ticks;
    };
    // Small ranges get fewer ticks because labels are whole numbers: -3 to 3 dB in sixths gives
    // whole dB, while twelfths would give half steps that round to repeated labels.
    if (gainAxis != nullptr)
        gainAxis->setCustomTicks(ticksFor(minimumGain, maximumGain, maximumGain < 6.0f ? 1.0f / 6.0f : 1.0f / 12.0f));
    // From -90 to 0 dB, sixths give labels 15 dB apart.
    if (secondaryAxis != nullptr)
        secondaryAxis->setCustomTicks(
            ticksFor(secondaryMinimum, secondaryMaximum, secondaryMinimum == -90.0f ? 1.0f / 6.0f : 1.0f / 12.0f));
}

void EqualizerCurveEditor::updateLabelText()
{
    const auto found = bands.find(selectedBand);
    if (found == bands.end())
    {
        setLabelText({});
        return;
    }
    const Band& band = found->second;
    // The pressed handle decides which quantity is shown; the value comes from the stored band, so
    // it includes any correction a listener made.
    const int pressed = getSelectedHandle();
    juce::String text;
    if (pressed == selectedBand)
    {
        if (band.type == lowShelf || band.type == peak || band.type == highShelf || band.type == notch)
            text = formatFrequency(band.frequency) + ", " + fixed(band.gain, 1) + " dB";
        else if (band.type == highPass || band.type == lowPass)
            text = formatFrequency(band.frequency);
    }
    else if (pressed == lowerBandwidthHandleId || pressed == upperBandwidthHandleId)
        text = formatTranslated("%.2f oct.", "%.2f", band.bandwidth, 2);
    else if (pressed == resonanceHandleId)
        text = formatTranslated("%.1f dB", "%.1f", band.resonance, 1);
    else
        text = formatTranslated("%.1f dB / oct.", "%.1f", band.slope, 1);
    setLabelText(text);
}

juce::String EqualizerCurveEditor::formatFrequency(float frequency)
{
    static const char* const noteNames[] = {"A", "Bb", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "Ab"};
    juce::String text = fixed(frequency, 1) + " Hz";
    // Semitones above A0 (27.5 Hz), rounded to the nearest.
    const double semitones = std::round(12.0 * std::log(frequency / 27.5) / std::log(2.0));
    // Notes below A0 would give a negative array index. A frequency of 0 gives minus infinity and
    // a negative one NaN, and both fail the test; the upper bound keeps the cast to int in range.
    if (semitones >= 0.0 && semitones < 1.0e6)
    {
        const int n = static_cast<int>(semitones);
        // 440 Hz is 48 semitones up: 48 % 12 = 0 is A and (48 + 9) / 12 = 4. The 9 makes the
        // octave number change at C rather than A: n = 2 is B0, n = 3 is C1.
        text << " (" << noteNames[n % 12] << juce::String((n + 9) / 12) << ")";
    }
    return text;
}

void EqualizerCurveEditor::resized()
{
    // Nine pixels as a fraction of the width: 0.01 at 900 pixels. A width of 0 must not be divided
    // by.
    handleOffset = getWidth() > 0 ? 9.0f / static_cast<float>(getWidth()) : 0.0f;
}

void EqualizerCurveEditor::colourChanged()
{
    updateResponseCurve();
}

void EqualizerCurveEditor::lookAndFeelChanged()
{
    // The curves carry colours and thickness taken from the look-and-feel.
    updateResponseCurve();
}

void EqualizerCurveEditor::handleDragged(int id, Handle& handle)
{
    // Auxiliary handles act on the selected band, so they need one to be stored. For other ids
    // only the label is refreshed.
    if (hasBand(id))
        dragBandHandle(id, handle);
    else if (id >= lowerBandwidthHandleId && id <= resonanceHandleId && hasBand(selectedBand))
        dragAuxiliaryHandle(id, handle);
    updateLabelText();
}

void EqualizerCurveEditor::dragBandHandle(int id, Handle& handle)
{
    Band band = getBand(id);
    band.frequency = xToFrequency(handle.x);
    // The y of a cut handle is its fixed row, not a gain, so it must not be converted.
    band.gain = isCutType(band.type) ? 0.0f : yToGain(handle.y);
    // Listeners may correct the working record here, before it is stored. setBand then reports the
    // final values once more, as copies, if they differ from the stored band.
    callListeners([&](Listener& l) { l.bandChanged(this, id, band); });
    setBand(id, band, true);
    // The rebuilt handle replaces the working one, so a cut handle snaps back to its row.
    if (hasHandle(id))
        handle = getHandle(id);
    repaint();
}

void EqualizerCurveEditor::dragAuxiliaryHandle(int id, Handle& handle)
{
    const int index = selectedBand;
    Band band = getBand(index);
    const float o = handleOffset;
    const bool upperHandle = id == upperBandwidthHandleId || id == upperSlopeHandleId;
    const bool lowerHandle = id == lowerBandwidthHandleId || id == lowerSlopeHandleId;
    const float e = xToFrequency(upperHandle ? handle.x - o : handle.x + o);
    const bool slopeHandle = id == lowerSlopeHandleId || id == upperSlopeHandleId;

    // Distances count from the centre frequency, except for the slope handles of a peak or notch,
    // which count from the band edge as in addAuxiliaryHandles.
    double reference = band.frequency;
    if (slopeHandle && (band.type == peak || band.type == notch))
    {
        const double halfWidth = std::pow(2.0, band.bandwidth / 2.0);
        reference = e > band.frequency ? band.frequency * halfWidth : band.frequency / halfWidth;
    }
    // The ratio between handle and reference, at least 1. A handle dragged across the centre gives
    // 1 rather than growing the band on the other side, so a bandwidth handle then gives 0
    // octaves.
    double g = 1.0;
    if (upperHandle && e > band.frequency)
        g = e / reference;
    else if (lowerHandle && e < band.frequency)
        g = reference / e;
    g = std::max(g, 1.0);

    if (id == resonanceHandleId)
    {
        // Inverse of the placement in addAuxiliaryHandles, with the same split on the sign of the
        // gain. Dragging the handle back past the band's gain makes the resonance negative.
        const float resonance =
            band.gain >= 0.0f ? yToGain(handle.y - 4.0f * o) - band.gain : band.gain - yToGain(handle.y + 4.0f * o);
        if (std::isfinite(resonance))
            band.resonance = resonance;
    }
    else if (!slopeHandle)
    {
        // The ratio covers half the band, hence the 2: with a centre of 1000 Hz, an upper edge at
        // 2000 Hz gives 2 octaves.
        const auto bandwidth = static_cast<float>(2.0 * std::log2(g));
        if (std::isfinite(bandwidth))
            band.bandwidth = bandwidth;
    }
    else
    {
        // On or inside the reference (g = 1) the slope would be 12 / 0: it stays as it was.
        const auto slope = static_cast<float>(12.0 / (g - 1.0));
        // A peak at 1000 Hz, 1 octave wide, has its upper edge at 1414 Hz; a slope handle at 2828
        // Hz gives g = 2 and so 12 dB per octave.
        if (g > 1.0 && std::isfinite(slope))
            band.slope = slope;
    }

    callListeners([&](Listener& l) { l.bandChanged(this, index, band); });
    setBand(index, band, true);
    // setBand returns without a rebuild when a listener clamped the band back to its stored
    // values. This call still puts the dragged handle where the record says.
    updateHandles();
    if (hasHandle(id))
        handle = getHandle(id);
}

void EqualizerCurveEditor::handleSelected(int id)
{
    if (id >= 0 && id <= lastBandIndex)
    {
        if (id != selectedBand && hasBand(id))
        {
            // Set directly, because setSelectedBand would deselect all handles, including the one
            // just pressed.
            selectedBand = id;
            callListeners([&](Listener& l) { l.bandSelected(this, id); });
        }
        updateHandles();
        updateResponseCurve();
        repaint();
    }
    updateLabelText();
}

void EqualizerCurveEditor::handleDoubleClicked(int id, Handle&)
{
    // Only a band's own handle names a band.
    if (id >= 0 && hasBand(id))
        callListeners([&](Listener& l) { l.bandDoubleClicked(this, id); });
}

void EqualizerCurveEditor::backgroundDoubleClicked(juce::Point<float> value)
{
    const float frequency = xToFrequency(value.x);
    const float gain = yToGain(value.y);
    // No band is created here; the owner decides and adds one through setBand.
    callListeners([&](Listener& l) { l.addBandRequested(this, frequency, gain); });
}

void EqualizerCurveEditor::getLabelText(juce::Point<float> value, juce::String& text)
{
    text = formatFrequency(xToFrequency(value.x)) + ", " + fixed(yToGain(value.y), 1) + " dB";
}

void EqualizerCurveEditor::notifyDragModifiers(juce::ModifierKeys modifiers)
{
    const bool ctrl = modifiers.isCtrlDown();
    const bool shift = modifiers.isShiftDown();
    // With both keys held, neither solo nor bypass is reported.
    callListeners([&](Listener& l) { l.dragModifiersChanged(this, ctrl && !shift, shift && !ctrl); });
}

void EqualizerCurveEditor::mouseDown(const juce::MouseEvent& e)
{
    CurveEditor::mouseDown(e);
    // A press on the handle pressed last reports no selection; the drag label is refreshed here.
    updateLabelText();
    notifyDragModifiers(e.mods);
}

void EqualizerCurveEditor::mouseUp(const juce::MouseEvent& e)
{
    CurveEditor::mouseUp(e);
    const bool modifierHeld = e.mods.isShiftDown() || e.mods.isCtrlDown() || e.mods.isAltDown();
    // A plain click without movement clears the handle selection but leaves selectedBand as it is.
    if (e.getDistanceFromDragStart() == 0 && !modifierHeld)
    {
        deselectAllHandles();
        repaint();
    }
    // Releasing the button ends solo and bypass even if the keys are still held.
    callListeners([&](Listener& l) { l.dragModifiersChanged(this, false, false); });
}

void EqualizerCurveEditor::modifierKeysChanged(const juce::ModifierKeys& modifiers)
{
    if (getDragMode() == 1)
        notifyDragModifiers(modifiers);
}

void EqualizerCurveEditor::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (!hasBand(selectedBand))
        return;
    const int index = selectedBand;
    Band band = getBand(index);
    const float dx = wheel.deltaX;
    const float dy = wheel.deltaY;
    // A locked slope ignores the wheel. No limits are applied here, as the listeners clamp the
    // record below.
    const auto addToSlope = [&band](float amount)
    {
        if (!band.slopeLocked)
            band.slope += amount;
    };
    if (band.type == peak || band.type == notch)
    {
        // Ctrl is tested first, so it wins over Shift. A deltaY of 0.5 adds 3 dB per octave with
        // Ctrl, 0.5 dB of gain with Shift, and 0.25 octave with neither; without keys, horizontal
        // movement changes the slope.
        if (e.mods.isCtrlDown())
            addToSlope(6.0f * dy);
        else if (e.mods.isShiftDown())
            band.gain += dy;
        else
        {
            band.bandwidth += 0.5f * dy;
            addToSlope(6.0f * dx);
        }
    }
    else if (band.type != bandPass)
        addToSlope(6.0f * dy);

    // Called even if the turn changed nothing, for example with a locked slope; setBand then
    // returns early.
    callListeners([&](Listener& l) { l.bandChanged(this, index, band); });
    setBand(index, band, true);
    repaint();
}
} // namespace kelm::ui
