/*
 * Converts text between UTF-8, UTF-16 and wide strings, turns status codes into messages or
 * exceptions, and carries stream output to standard error. The conversions go through single code
 * points and share one failure, so bad input throws instead of being replaced. The stream buffer
 * gathers characters under its lock and passes them to a sink when full or flushed, converting
 * wide text on the way. During static initialisation the error and log streams are switched to
 * such buffers if a tracer is found.
 */
#include "core/StringHelpers.h"

#include "core/Utf8.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <unistd.h>

namespace kelm
{
namespace
{
[[noreturn]] void throwBadConversion()
{
    throw std::range_error("bad conversion");
}

/** Decodes one code point starting at text[pos] and advances pos; strict UTF-8. */
char32_t decodeUtf8(std::string_view text, std::size_t& pos)
{
    char32_t cp = 0;
    if (!utf8::decode(text, pos, cp))
        throwBadConversion();
    return cp;
}
} // namespace

std::u16string toUtf16String(std::string_view utf8)
{
    std::u16string out;
    // Enough for any input: sequences of one to three bytes give one unit and four bytes give two,
    // so the result never has more units than the input has bytes.
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();)
        utf8::appendUtf16(out, decodeUtf8(utf8, pos));
    return out;
}

std::string toUtf8String(std::u16string_view utf16)
{
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i)
    {
        char32_t cp = utf16[i];
        if (utf8::isHighSurrogate(cp))
        {
            if (i + 1 >= utf16.size() || !utf8::isLowSurrogate(utf16[i + 1]))
                throwBadConversion();
            // The increment consumes the low half here, so the loop does not meet it again and
            // reject it as unpaired. D83D DE00 becomes U+1F600.
            cp = utf8::combineSurrogates(cp, utf16[++i]);
        }
        else if (utf8::isLowSurrogate(cp))
            throwBadConversion();
        utf8::append(out, cp);
    }
    return out;
}

std::wstring toWideString(std::string_view utf8)
{
    static_assert(sizeof(wchar_t) == 4, "wide strings hold one code point per element here");
    std::wstring out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();)
        out += static_cast<wchar_t>(decodeUtf8(utf8, pos));
    return out;
}

std::string toUtf8String(std::wstring_view wide)
{
    std::string out;
    out.reserve(wide.size());
    for (const wchar_t w : wide)
    {
        const auto cp = static_cast<char32_t>(w);
        // The cast to an unsigned type turns a negative wchar_t into a huge value, so this one
        // upper bound rejects it too.
        if (cp > 0x10FFFF || utf8::isSurrogate(cp))
            throwBadConversion();
        utf8::append(out, cp);
    }
    return out;
}

std::string getStatusMessage(StatusCode code)
{
    // Compared as unsigned because the failure labels lie above the signed maximum; a negative
    // code would not match them otherwise.
    switch (static_cast<std::uint32_t>(code))
    {
    case 0x00000000u:
        return "The operation completed successfully.";
    case 0x00000001u:
        return "Incorrect function.";
    case 0x80004001u:
        return "Not implemented";
    case 0x80004002u:
        return "No such interface supported";
    case 0x80004003u:
        return "Invalid pointer";
    case 0x80004004u:
        return "Operation aborted";
    case 0x80004005u:
        return "Unspecified error";
    case 0x8000FFFFu:
        return "Catastrophic failure";
    case 0x80040154u:
        return "Class not registered";
    case 0x80070002u:
        return "The system cannot find the file specified.";
    case 0x80070003u:
        return "The system cannot find the path specified.";
    case 0x80070005u:
        return "Access is denied.";
    case 0x80070006u:
        return "The handle is invalid.";
    case 0x8007000Eu:
        return "Not enough memory resources are available to complete this operation.";
    case 0x80070057u:
        return "The parameter is incorrect.";
    case 0x800704C7u:
        return "The operation was canceled by the user.";
    default:
        return "Unknown error";
    }
}

std::string makeStatusErrorText(StatusCode code)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "(0x%08x)", static_cast<std::uint32_t>(code));
    return "COM exception: " + getStatusMessage(code) + hex;
}

void throwIfFailed(StatusCode code)
{
    if (code < 0)
        throw std::runtime_error(makeStatusErrorText(code));
}

bool isDebuggerPresent()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        constexpr std::string_view key = "TracerPid:";
        if (line.compare(0, key.size(), key) == 0)
        {
            // The number follows a tab, so the scan looks for any nonzero digit instead of
            // parsing: "0" means no tracer, while "1203" returns true at its first digit.
            for (std::size_t i = key.size(); i < line.size(); ++i)
                if (line[i] >= '1' && line[i] <= '9')
                    return true;
            return false;
        }
    }
    return false;
}

void outputDebugString(std::string_view text)
{
    while (!text.empty())
    {
        // A write may take only part of the text, so the loop goes on with the remainder.
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

template <typename C>
OutputDebugStringBuf<C>::OutputDebugStringBuf(Sink s) : sink(std::move(s)), buffer(bufferLength, C{})
{
    if (!sink)
        sink = [](std::string_view text) { outputDebugString(text); };
    // With no put area, even single characters put into the stream reach overflow and so take the
    // lock.
    this->setp(nullptr, nullptr);
}

// The caller must hold the lock. It stays held while the sink runs, so a sink must not write to
// this same buffer: the mutex is not recursive.
template <typename C>
bool OutputDebugStringBuf<C>::emitLocked()
{
    if (used == 0)
        return true;
    try
    {
        if constexpr (std::is_same_v<C, char>)
            sink(std::string_view(buffer.data(), used));
        else
            sink(toUtf8String(std::wstring_view(buffer.data(), used)));
    }
    catch (...)
    {
        // The failed message is dropped. Kept, it would leave a full buffer full and make every
        // later write fail on the same text.
        used = 0;
        return false;
    }
    used = 0;
    return true;
}

template <typename C>
int OutputDebugStringBuf<C>::sync()
{
    std::lock_guard guard(lock);
    return emitLocked() ? 0 : -1;
}

// End-of-file as the argument means flush without adding a character. Otherwise a full buffer is
// sent first, to make room for c.
template <typename C>
typename OutputDebugStringBuf<C>::int_type OutputDebugStringBuf<C>::overflow(int_type c)
{
    std::lock_guard guard(lock);
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return emitLocked() ? traits_type::not_eof(c) : traits_type::eof();
    if (used == buffer.size() && !emitLocked())
        return traits_type::eof();
    buffer[used++] = traits_type::to_char_type(c);
    return traits_type::not_eof(c);
}

// Sends only when a further character finds the buffer full: 600 characters into an empty buffer
// send two messages of 256 and leave 88 waiting for a flush or more text. On failure the short
// count tells the stream how many characters were taken.
template <typename C>
std::streamsize OutputDebugStringBuf<C>::xsputn(const C* text, std::streamsize count)
{
    std::lock_guard guard(lock);
    for (std::streamsize i = 0; i < count; ++i)
    {
        if (used == buffer.size() && !emitLocked())
            return i;
        buffer[used++] = text[i];
    }
    return count;
}

// The header declares these two instances extern and the member definitions are only here, so
// another character type would not link without its own line.
template class OutputDebugStringBuf<char>;
template class OutputDebugStringBuf<wchar_t>;

void redirectConsoleToDebugger()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       if (!isDebuggerPresent())
                           return;
                       // Created once and never destroyed: the streams may be used until the very end.
                       auto* narrow = new OutputDebugStringBuf<char>();
                       auto* wide = new OutputDebugStringBuf<wchar_t>();
                       std::cerr.rdbuf(narrow);
                       std::clog.rdbuf(narrow);
                       std::wcerr.rdbuf(wide);
                       std::wclog.rdbuf(wide);
                       std::cerr.clear();
                       std::clog.clear();
                       std::wcerr.clear();
                       std::wclog.clear();
                   });
}

namespace
{
// The comma expression exists to run the call while this file's statics are initialised. Including
// <iostream> above ensures the standard streams are constructed by then.
[[maybe_unused]] const bool consoleRedirected = (redirectConsoleToDebugger(), true);
} // namespace
} // namespace kelm
