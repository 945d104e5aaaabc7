#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/** Forgiving text conversions for metadata read from and written to files. Tags from the outside world hold
    Latin-1, broken UTF-8 and unpaired UTF-16 surrogates; one bad character must not cost the whole import
    or abort a file's finishing, so every invalid unit becomes U+FFFD (or "?" where the target has no room
    for it) instead of throwing. Pure functions; any thread; they allocate their result. */
namespace kelm::files
{
/** ISO-8859-1 bytes (all of them) to UTF-8. */
std::string latin1ToUtf8(std::string_view latin1);

/** UTF-16 code units (byteCount / 2 of them, an odd last byte ignored) in the given byte order to UTF-8, up
    to the first zero unit. Surrogate pairs are combined; an unpaired surrogate becomes U+FFFD. */
std::string utf16ToUtf8(const std::uint8_t* bytes, std::size_t byteCount, bool bigEndian);

/** The text with every byte that does not begin a valid UTF-8 sequence (bad lead or continuation bytes,
    overlong forms, encoded surrogates, values above U+10FFFF, truncated sequences) replaced by U+FFFD. Valid
    UTF-8 comes back unchanged. */
std::string sanitizeUtf8(std::string_view text);

/** UTF-8 to UTF-16 code units, invalid bytes as U+FFFD. */
std::u16string utf8ToUtf16(std::string_view text);

/** UTF-8 to ISO-8859-1, "?" for characters outside it (and for invalid bytes). */
std::string utf8ToLatin1(std::string_view text);
} // namespace kelm::files
