/*
 * Hands out embedded PNG pictures through JUCE's image cache, which finds them by the address of
 * their data, so a repeated call gets the picture already decoded for as long as the cache still
 * holds it.
 */
#include "app/wizard/TilePictures.h"

#include <KelmAppResources.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
juce::Image decode(const char* data, int size)
{
    return juce::ImageCache::getFromMemory(data, size);
}
} // namespace

namespace TilePictures
{
juce::Image getRecordPicture()
{
    return decode(KelmAppResources::record_png, KelmAppResources::record_pngSize);
}

juce::Image getImportPicture()
{
    return decode(KelmAppResources::import_png, KelmAppResources::import_pngSize);
}

juce::Image getBurnPicture()
{
    return decode(KelmAppResources::burn_png, KelmAppResources::burn_pngSize);
}

juce::Image getSavePicture()
{
    return decode(KelmAppResources::save_png, KelmAppResources::save_pngSize);
}
} // namespace TilePictures
