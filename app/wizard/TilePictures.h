#pragma once

#include <juce_graphics/juce_graphics.h>

/** The pictures of the wizard's choice tiles (resources/pictures, embedded at build time), decoded once and kept in
    the image cache. Message thread. */
namespace TilePictures
{
juce::Image getRecordPicture();
juce::Image getImportPicture();
juce::Image getBurnPicture();
juce::Image getSavePicture();
} // namespace TilePictures
