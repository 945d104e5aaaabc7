/*
 * Tests the typed parameters of processors: how float, int, bool and enum parameters turn a
 * written float into a stored value, and how they are shown as text. Writes go through setValue,
 * which rounds where the type needs it, limits to the range, ignores NaN and raises the changed
 * flag. configure follows other rules: it stores the default as given and leaves the flag down.
 * The remaining tests cover copying, translated on/off text and the info structure.
 */
#include "dsp/processors/ProcessorParameter.h"
#include "core/TranslationHook.h"

#include "dsp/maths/DecibelHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace processorparametertest
{

using namespace kelm::audio;

namespace
{
// Both sides are floats for every parameter type, since setValue takes a float and getValue
// returns one.
struct WriteCase
{
    float written;
    float stored;
};

void PrintTo(const WriteCase& c, std::ostream* os)
{
    *os << c.written << " -> " << c.stored;
}

class FloatParameterWriteTest : public ::testing::TestWithParam<WriteCase>
{
};

// Infinity is an ordinary out-of-range value and ends at the maximum. getValue and get must agree.
TEST_P(FloatParameterWriteTest, ClampsToTheRange)
{
    TypedProcessorParameter<float> p;
    p.configure("ThresholdLevel", "dB", {-60.0f, 0.0f}, -20.0f, 1);
    p.setValue(GetParam().written);
    EXPECT_EQ(p.getValue(), GetParam().stored);
    EXPECT_EQ(p.get(), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Writes, FloatParameterWriteTest,
                         ::testing::Values(WriteCase{5.0f, 0.0f}, WriteCase{-100.0f, -60.0f}, WriteCase{-3.25f, -3.25f},
                                           WriteCase{std::numeric_limits<float>::infinity(), 0.0f}));

class IntParameterWriteTest : public ::testing::TestWithParam<WriteCase>
{
};

TEST_P(IntParameterWriteTest, RoundsHalfToEvenThenClamps)
{
    TypedProcessorParameter<int> p;
    p.configure("Order", "", {1, 10});
    p.setValue(GetParam().written);
    EXPECT_EQ(p.getValue(), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Writes, IntParameterWriteTest,
                         ::testing::Values(WriteCase{2.5f, 2.0f}, WriteCase{3.5f, 4.0f}, WriteCase{0.4f, 1.0f},
                                           WriteCase{7.6f, 8.0f}, WriteCase{1e30f, 10.0f}, WriteCase{-1e30f, 1.0f}));

class BoolParameterWriteTest : public ::testing::TestWithParam<WriteCase>
{
};

// The same rounding decides: 0.5 goes to 0 and is false, 1.5 goes to 2 and is true. True is stored
// as 1 whatever was written, even for -1.
TEST_P(BoolParameterWriteTest, NonZeroAfterRoundingIsTrue)
{
    TypedProcessorParameter<bool> p;
    p.configure("Enable", "", false);
    p.setValue(GetParam().written);
    EXPECT_EQ(p.getValue(), GetParam().stored);
    EXPECT_EQ(p.get(), GetParam().stored != 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Writes, BoolParameterWriteTest,
                         ::testing::Values(WriteCase{0.4f, 0.0f}, WriteCase{0.6f, 1.0f}, WriteCase{-1.0f, 1.0f},
                                           WriteCase{0.5f, 0.0f}, WriteCase{1.5f, 1.0f}));

// Serves for results as well as expectations. The name only labels a result; expectations leave it
// empty and it is not compared.
struct TextCase
{
    std::string name;
    std::string text;
    std::string parameterText;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

enum class Mode
{
    Slow,
    Medium,
    Fast
};

// Each helper below configures a parameter and returns its two texts: toText gives the value
// alone, formatParameterText adds a space and the unit.
TextCase floatText()
{
    TypedProcessorParameter<float> p;
    p.configure("Gain", "dB", {-10.0f, 10.0f}, 0.0f, 2);
    p.setValue(0.5f);
    return {"float", p.toText(), formatParameterText(p)};
}

// -3.25 is exact in binary, so one decimal is a true tie; it goes to the even digit and gives
// -3.2.
TextCase negativeFloatText()
{
    TypedProcessorParameter<float> p;
    p.configure("Gain", "dB", {-10.0f, 10.0f}, 0.0f, 1);
    p.setValue(-3.25f);
    return {"negative float", p.toText(), formatParameterText(p)};
}

// An empty unit still leaves the separating space, so the expected text is "-3 ".
TextCase intText()
{
    TypedProcessorParameter<int> p;
    p.configure("Offset", "", {-5, 5});
    p.setValue(-3.0f);
    return {"int", p.toText(), formatParameterText(p)};
}

TextCase boolText()
{
    TypedProcessorParameter<bool> p;
    p.configure("Enable", "", true);
    return {"bool", p.toText(), formatParameterText(p)};
}

// Takes both words from one parameter. formatParameterText does not use them: it shows the number,
// here "1 ".
TextCase onOffText()
{
    BoolProcessorParameter p;
    p.configure("Bypass", "", false);
    const std::string off = p.toText();
    p.setValue(1.0f);
    return {"on/off", off + "/" + p.toText(), formatParameterText(p)};
}

// An enum parameter shows the number of its enumerator, not a name; Medium is 1.
TextCase enumText()
{
    TypedProcessorParameter<Mode> p;
    p.configure("Mode", "", {Mode::Slow, Mode::Fast}, Mode::Medium);
    return {"enum", p.toText(), formatParameterText(p)};
}

// The formatter changes toText only. formatParameterText still builds "250 ms" from the value, the
// precision and the unit.
TextCase formattedText()
{
    TypedProcessorParameter<float> p;
    p.configure("Release", "ms", {0.0f, 1000.0f}, 250.0f, 0);
    p.setFormatter([](float v) { return "about " + std::to_string(static_cast<int>(v)); });
    return {"formatter", p.toText(), formatParameterText(p)};
}

// The parameter is a pair of actual and expected texts. The actual ones come from the helpers
// above, so the test body only compares.
class ParameterTextTest : public ::testing::TestWithParam<std::pair<TextCase, TextCase>>
{
};

TEST_P(ParameterTextTest, RendersValueAndParameterText)
{
    const auto& [actual, expected] = GetParam();
    EXPECT_EQ(actual.text, expected.text);
    EXPECT_EQ(actual.parameterText, expected.parameterText);
}

INSTANTIATE_TEST_SUITE_P(Texts, ParameterTextTest,
                         ::testing::Values(std::pair{floatText(), TextCase{"", "0.50", "0.50 dB"}},
                                           std::pair{negativeFloatText(), TextCase{"", "-3.2", "-3.2 dB"}},
                                           std::pair{intText(), TextCase{"", "-3", "-3 "}},
                                           std::pair{boolText(), TextCase{"", "1", "1 "}},
                                           std::pair{onOffText(), TextCase{"", "Off/On", "1 "}},
                                           std::pair{enumText(), TextCase{"", "1", "1 "}},
                                           std::pair{formattedText(), TextCase{"", "about 250", "250 ms"}}));
} // namespace

// The default of 0.5 lies below the range of 1 to 2 and is kept, but writing the same 0.5 through
// setValue gives 1.0. A default outside the range therefore cannot be restored by writing it back.
TEST(ProcessorParameterTest, ConfigureStoresTheDefaultUnclamped)
{
    TypedProcessorParameter<float> p;
    p.configure("Mix", "", {1.0f, 2.0f}, 0.5f, 2);
    EXPECT_EQ(p.getValue(), 0.5f);
    EXPECT_FALSE(p.isChanged());
    p.setValue(0.5f);
    EXPECT_EQ(p.getValue(), 1.0f);
}

// Int parameters could not be given a default, so processor tables with a non-zero default started at 0.
TEST(ProcessorParameterTest, IntParameterTakesANonZeroDefault)
{
    TypedProcessorParameter<int> p;
    p.configure("FrameSize", "", {1, 8}, 4);
    EXPECT_EQ(p.get(), 4);
    EXPECT_EQ(p.getDefaultValue(), 4.0f);
    // Moves away from the default first, so that the write after it really has to bring 4 back.
    p.setValue(7.0f);
    p.setValue(p.getDefaultValue());
    EXPECT_EQ(p.get(), 4);
    EXPECT_EQ(p.getPrecision(), 0);

    // Without a default an int parameter starts at 0.
    TypedProcessorParameter<int> plain;
    plain.configure("Count", "", {-3, 3});
    EXPECT_EQ(plain.get(), 0);
}

// Two writes before a check count as one change. The first check shows that configure does not
// raise the flag, and the last that the check itself lowers it.
TEST(ProcessorParameterTest, ChangedFlagIsSetByWritesAndClearedOnce)
{
    TypedProcessorParameter<float> p;
    p.configure("Gain", "dB", {-10.0f, 10.0f}, 0.0f, 1);
    EXPECT_FALSE(p.testAndClearChanged());
    p.setValue(1.0f);
    p.setValue(1.0f);
    EXPECT_TRUE(p.testAndClearChanged());
    EXPECT_FALSE(p.testAndClearChanged());
}

// A NaN from a broken control or state would otherwise land in the audio thread's coefficients.
TEST(ProcessorParameterTest, NaNWritesAreIgnored)
{
    // Every comparison with NaN is false, so a plain clamp would let it through; it has to be
    // caught on its own. The old value stays and the flag is not raised.
    TypedProcessorParameter<float> f;
    f.configure("Gain", "dB", {-10.0f, 10.0f}, 2.0f, 1);
    TypedProcessorParameter<int> i;
    i.configure("Count", "", {0, 10}, 3);
    f.setValue(std::nanf(""));
    i.setValue(std::nanf(""));
    EXPECT_EQ(f.get(), 2.0f);
    EXPECT_EQ(i.get(), 3);
    EXPECT_FALSE(f.testAndClearChanged());
}

TEST(ProcessorParameterTest, CopyKeepsTheDescriptionButNotTheChangedFlag)
{
    TypedProcessorParameter<float> p;
    p.configure("Gain", "dB", {-10.0f, 10.0f}, 0.0f, 1);
    // Doubles the value and keeps three characters: 3.0 gives "6.000000" and so "6.0". A copy
    // without the formatter would show 3.0 instead.
    p.setFormatter([](float v) { return std::to_string(v * 2.0f).substr(0, 3); });
    p.setValue(3.0f);
    const TypedProcessorParameter<float> copy(p);
    EXPECT_EQ(copy.getName(), "Gain");
    EXPECT_EQ(copy.getUnit(), "dB");
    EXPECT_EQ(copy.get(), 3.0f);
    EXPECT_EQ(copy.getPrecision(), 1);
    EXPECT_EQ(copy.toText(), "6.0");
    // The flag belongs to the object that was written: the copy starts unchanged, and copying does
    // not clear the original's flag.
    EXPECT_FALSE(copy.isChanged());
    EXPECT_TRUE(p.isChanged());
}

TEST(ProcessorParameterTest, OnOffTextIsTranslatedWhenMade)
{
    BoolProcessorParameter p;
    p.configure("Enable", "", true);
    // The hook is set after configure, so the text can only be translated if toText asks for it at
    // the time of the call.
    kelm::setTranslationFunction([](const std::string& text) { return text == "On" ? "Ein" : text; });
    const std::string translated = p.toText();
    // The hook is shared by the whole process, so it is removed before the checks; the same
    // parameter then gives "On" again.
    kelm::setTranslationFunction({});
    EXPECT_EQ(translated, "Ein");
    EXPECT_EQ(p.toText(), "On");
}

// makeParameterInfo copies range, default and precision out of the parameter and marks the result
// valid. An int reports precision 0.
TEST(ProcessorParameterTest, InfoDescribesAParameterAndDefaultsToNotValid)
{
    TypedProcessorParameter<int> p;
    p.configure("Order", "", {1, 10}, 2);
    const ParameterInfo info = makeParameterInfo(p);
    EXPECT_EQ(info.name, "Order");
    EXPECT_EQ(info.minimum, 1.0f);
    EXPECT_EQ(info.maximum, 10.0f);
    EXPECT_EQ(info.defaultValue, 2.0f);
    EXPECT_EQ(info.precision, 0);
    EXPECT_TRUE(info.valid);

    // A default-made info has valid set to false, so it can stand for "no such parameter"; its
    // precision of 2 says nothing about a real one.
    const ParameterInfo none;
    EXPECT_FALSE(none.valid);
    EXPECT_EQ(none.precision, 2);
}
} // namespace processorparametertest
