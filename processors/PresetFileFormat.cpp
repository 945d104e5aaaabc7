#include "processors/PresetFileFormat.h"

#include "core/BinaryStream.h"
#include "core/FileStream.h"
#include "core/Paths.h"
#include "core/XmlLimits.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace kelm::presets
{
namespace
{
constexpr const char* binaryTextAlphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

/** The value of one character of the 6-bit alphabet, or -1 for any other character. */
int binaryTextValue(juce::juce_wchar character)
{
    if (character == '.')
        return 0;
    if (character >= 'A' && character <= 'Z')
        return 1 + static_cast<int>(character - 'A');
    if (character >= 'a' && character <= 'z')
        return 27 + static_cast<int>(character - 'a');
    if (character >= '0' && character <= '9')
        return 53 + static_cast<int>(character - '0');
    if (character == '+')
        return 63;
    return -1;
}

/** The ASCII text at the start of a number: leading white space and one "+" skipped. Numbers are ASCII, so
    the first character outside ASCII ends them. */
std::string numberPrefix(const juce::String& text)
{
    std::string ascii;
    auto pointer = text.getCharPointer().findEndOfWhitespace();
    if (*pointer == '+')
        ++pointer;
    for (; !pointer.isEmpty() && *pointer < 128; ++pointer)
        ascii.push_back(static_cast<char>(*pointer));
    return ascii;
}

bool startsWithUtf16ByteOrderMark(const unsigned char* bytes, std::size_t size)
{
    return size >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE));
}

void syncFolder(const std::string& folder)
{
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    // Best effort: the rename is done; this only hurries it onto the disk.
    [[maybe_unused]] const int result = ::fsync(descriptor);
    ::close(descriptor);
}
} // namespace

std::string formatPresetValue(double value)
{
    if (!std::isfinite(value))
        value = 0.0;
    // A double in fixed notation needs at most 309 integer digits, a sign, a point and the 20 decimals.
    std::array<char, 400> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 20);
    return std::string(buffer.data(), result.ptr);
}

double parsePresetValue(const juce::String& text)
{
    const std::string ascii = numberPrefix(text);
    double value = 0.0;
    const auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (result.ec == std::errc::result_out_of_range)
    {
        // Too large or too small for a double: the sign still says which end of the range it means.
        const bool negative = !ascii.empty() && ascii.front() == '-';
        const bool tiny = ascii.find_first_of("eE") != std::string::npos &&
                          ascii.find('-', ascii.find_first_of("eE")) != std::string::npos;
        if (tiny)
            return 0.0;
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (result.ec != std::errc() || std::isnan(value))
        return 0.0;
    return value;
}

std::int64_t parsePresetInteger(const juce::String& text)
{
    const std::string ascii = numberPrefix(text);
    std::int64_t value = 0;
    const auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (result.ec == std::errc::result_out_of_range)
        return !ascii.empty() && ascii.front() == '-' ? std::numeric_limits<std::int64_t>::min()
                                                      : std::numeric_limits<std::int64_t>::max();
    return result.ec == std::errc() ? value : 0;
}

juce::String encodeBinaryText(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::size_t characters = (size * 8 + 5) / 6;
    std::string text = std::to_string(size) + ".";
    text.reserve(text.size() + characters);
    for (std::size_t i = 0; i < characters; ++i)
    {
        int value = 0;
        for (int bit = 0; bit < 6; ++bit)
        {
            const std::size_t position = i * 6 + static_cast<std::size_t>(bit);
            if (position < size * 8 && (bytes[position / 8] >> (position % 8)) & 1)
                value |= 1 << bit;
        }
        text.push_back(binaryTextAlphabet[value]);
    }
    return juce::String(text);
}

juce::MemoryBlock decodeBinaryText(const juce::String& text)
{
    const int dot = text.indexOfChar('.');
    if (dot < 0)
        return {};
    const std::int64_t count = parsePresetInteger(text.substring(0, dot));
    if (count <= 0)
        return {};

    const juce::String characters = text.substring(dot + 1);
    std::int64_t usable = 0;
    for (auto pointer = characters.getCharPointer(); !pointer.isEmpty(); ++pointer)
        usable += binaryTextValue(*pointer) >= 0 ? 1 : 0;
    // What the characters can fill: a count beyond it would only add zero bytes nobody wrote.
    const std::int64_t size = std::min(count, (usable * 6 + 7) / 8);

    juce::MemoryBlock block(static_cast<std::size_t>(size), true);
    auto* bytes = static_cast<unsigned char*>(block.getData());
    std::int64_t bitPosition = 0;
    for (auto pointer = characters.getCharPointer(); !pointer.isEmpty() && bitPosition < size * 8; ++pointer)
    {
        const int value = binaryTextValue(*pointer);
        if (value < 0)
            continue;
        for (int bit = 0; bit < 6 && bitPosition < size * 8; ++bit, ++bitPosition)
            if ((value >> bit) & 1)
                bytes[bitPosition / 8] |= static_cast<unsigned char>(1u << (bitPosition % 8));
    }
    return block;
}

std::unique_ptr<juce::XmlElement> readPresetDocument(const juce::File& file)
{
    if (!file.existsAsFile() || file.getSize() > maximumPresetFileBytes)
        return nullptr;
    juce::FileInputStream input(file);
    if (input.failedToOpen())
        return nullptr;
    juce::MemoryBlock block;
    // One byte more than allowed tells a file that grew since it was measured.
    input.readIntoMemoryBlock(block, static_cast<::ssize_t>(maximumPresetFileBytes + 1));
    if (block.getSize() > static_cast<std::size_t>(maximumPresetFileBytes))
        return nullptr;

    const auto* bytes = static_cast<const unsigned char*>(block.getData());
    std::size_t size = block.getSize();
    juce::String text;
    if (startsWithUtf16ByteOrderMark(bytes, size))
    {
        text = juce::String::createStringFromData(bytes, static_cast<int>(size));
    }
    else
    {
        if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        {
            bytes += 3;
            size -= 3;
        }
        const auto* characters = reinterpret_cast<const char*>(bytes);
        if (!juce::CharPointer_UTF8::isValidString(characters, static_cast<int>(size)))
            return nullptr;
        text = juce::String::fromUTF8(characters, static_cast<int>(size));
    }
    if (text.containsIgnoreCase("<!DOCTYPE"))
        return nullptr;
    const std::string narrow = text.toStdString();
    // The parser descends once per open element: deep nesting would overflow its stack.
    if (xml::measureNestingDepth(narrow, xml::maximumNestingDepth) > xml::maximumNestingDepth)
        return nullptr;
    // JUCE's parser loops forever on a processing instruction followed by text inside an element.
    if (xml::hasProcessingInstructionInContent(narrow))
        return nullptr;
    if (xml::countDistinctNames(narrow, xml::maximumDistinctNames) > xml::maximumDistinctNames)
        return nullptr;

    juce::XmlDocument document(text);
    auto root = document.getDocumentElement();
    if (root == nullptr || document.getLastParseError().isNotEmpty())
        return nullptr;
    return root;
}

std::string presetDocumentToText(const juce::XmlElement& root)
{
    juce::XmlElement::TextFormat format;
    format.newLineChars = "\n";
    format.lineWrapLength = 60;
    return root.toString(format).toStdString();
}

bool replaceFileContent(const juce::File& target, const std::string& bytes)
{
    const std::string targetPath = target.getFullPathName().toStdString();
    const std::string folder = target.getParentDirectory().getFullPathName().toStdString();
    const std::string prefix = "." + target.getFileName().toStdString() + ".";

    files::FileStream stream;
    std::string temporary;
    // The name is free when it is made; creating it exclusively settles a race with another writer.
    for (int attempt = 0; attempt < 8 && !stream.isOpen(); ++attempt)
    {
        temporary = files::makeTempFileName(folder, prefix);
        stream.open(temporary, files::FileStream::accessWrite, files::FileStream::createNew);
    }
    if (!stream.isOpen())
        return false;

    bool written = files::writeExactly(stream, bytes.data(), static_cast<std::int64_t>(bytes.size())) && stream.sync();
    stream.close();
    if (written)
        written = std::rename(temporary.c_str(), targetPath.c_str()) == 0;
    if (!written)
    {
        files::deleteFile(temporary);
        return false;
    }
    syncFolder(folder);
    return true;
}
} // namespace kelm::presets
