#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>

/** The text forms of preset files: numbers that read the same in every locale, the 6-bit text of custom-data
    bytes, reading a preset document from outside without trusting it, and replacing a file whole. Message
    thread (they touch no shared state, so any thread will do). */
namespace kelm::presets
{
/** Files larger than this are not preset files: reading refuses them before loading anything. */
inline constexpr std::int64_t maximumPresetFileBytes = 64 * 1024 * 1024;

/** value in fixed-point notation with exactly 20 decimals, "-" for negative values and "." whatever the C or
    C++ locale (0.1f widened gives "0.10000000149011611938"). Non-finite values are written as 0. */
std::string formatPresetValue(double value);

/** A decimal number as the preset reader takes it: leading white space and one "+" are skipped, the longest
    number at the start is read, the rest is ignored; text that is not a number (or is NaN) reads as 0. Any
    locale. */
double parsePresetValue(const juce::String& text);

/** A decimal integer read the same way (0 when there is none); a number beyond the 64-bit range saturates to
    the limit of its sign, so callers can tell it from any real parameter index. */
std::int64_t parsePresetInteger(const juce::String& text);

/** The 6-bit text of bytes: the byte count in decimal, ".", then one character per 6 bits, least significant
    bit first ("abc" gives "3.gI1X", nothing gives "0."). */
juce::String encodeBinaryText(const void* data, std::size_t size);

/** Reads the 6-bit text: the count before the first "." (read in 64 bits; negative or missing gives nothing),
    cut to the bytes that the alphabet characters after it can fill, so a short text never asks for a large
    block; characters outside the alphabet are skipped, bits past the count dropped. */
juce::MemoryBlock decodeBinaryText(const juce::String& text);

/** The root element of a preset document, or null when the file cannot be read, is larger than
    maximumPresetFileBytes, is not UTF-8 (or UTF-16 with a byte-order mark), declares a document type (whose
    entities could expand without bound), nests elements deeper than xml::maximumNestingDepth, uses more than
    xml::maximumDistinctNames element and attribute names or is not well-formed XML. Reads the file once; never throws.
 */
std::unique_ptr<juce::XmlElement> readPresetDocument(const juce::File& file);

/** The document as the preset writer lays it out: XML declaration (version 1.0, UTF-8), one element a line
    with "\n" line ends, two spaces of indentation per level, empty elements in the empty-element form,
    attribute lists continued on the next line past 60 characters, characters from code 127 up and the
    circumflex and grave accent as decimal references. */
std::string presetDocumentToText(const juce::XmlElement& root);

/** Writes bytes to a new hidden temporary file beside target (".<name>.<number>.tmp", so it never matches
    "*.xml"), puts it on the disk (fsync) and renames it over target; on any failure the temporary file is
    removed and target is left as it was. Blocks on disk I/O. */
bool replaceFileContent(const juce::File& target, const std::string& bytes);
} // namespace kelm::presets
