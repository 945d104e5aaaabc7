/*
 * Builds three typefaces from font data compiled into the program and hands out shared pointers to
 * them. The first call to a getter creates the single EmbeddedTypefaces object, which loads all
 * three faces together; later calls just read its fields. makeIconFont goes through the same
 * getter, so icon fonts of different heights share one face.
 */
#include "ui/themes/EmbeddedFonts.h"

#include <KelmFontData.h>

namespace kelm::ui
{
namespace
{
// The typefaces live until JUCE shuts down (not until static destruction, which
// would come after JUCE's own clean-up and its leak checks).
class EmbeddedTypefaces : public juce::DeletedAtShutdown
{
public:
    // Resets the static instance pointer as JUCE deletes the object, so that it is not left
    // dangling.
    ~EmbeddedTypefaces() override { clearSingletonInstance(); }

    const juce::Typeface::Ptr icon =
        make(KelmFontData::fontawesomewebfont_ttf, KelmFontData::fontawesomewebfont_ttfSize);
    const juce::Typeface::Ptr robotoRegular =
        make(KelmFontData::RobotoRegular_ttf, KelmFontData::RobotoRegular_ttfSize);
    const juce::Typeface::Ptr robotoBold = make(KelmFontData::RobotoBold_ttf, KelmFontData::RobotoBold_ttfSize);

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL(EmbeddedTypefaces)

private:
    static juce::Typeface::Ptr make(const char* data, int size)
    {
        return juce::Typeface::createSystemTypefaceFor(data, static_cast<size_t>(size));
    }
};

JUCE_IMPLEMENT_SINGLETON(EmbeddedTypefaces)
} // namespace

juce::Typeface::Ptr getIconTypeface()
{
    return EmbeddedTypefaces::getInstance()->icon;
}

juce::Typeface::Ptr getRobotoRegularTypeface()
{
    return EmbeddedTypefaces::getInstance()->robotoRegular;
}

juce::Typeface::Ptr getRobotoBoldTypeface()
{
    return EmbeddedTypefaces::getInstance()->robotoBold;
}

juce::Font makeIconFont(float height)
{
    return juce::Font(getIconTypeface()).withHeight(height);
}
} // namespace kelm::ui
