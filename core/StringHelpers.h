#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

/** Text conversions, status-code errors and debug output.

    The library keeps text as UTF-8 std::string. UTF-16 (std::u16string) is what
    file formats and some interfaces store; wide strings (std::wstring) hold one
    code point per element on this platform (wchar_t is 32 bits).

    All functions here are free of shared state and may be called from any thread. */
namespace kelm
{
/** UTF-8 -> UTF-16 (surrogate pairs for code points above U+FFFF).
    Throws std::range_error "bad conversion" for invalid UTF-8 (bad lead or
    continuation bytes, truncated or overlong sequences, encoded surrogates,
    code points above U+10FFFF). Allocates. */
std::u16string toUtf16String(std::string_view utf8);

/** UTF-16 -> UTF-8. Throws std::range_error "bad conversion" for an unpaired
    surrogate. Allocates. */
std::string toUtf8String(std::u16string_view utf16);

/** UTF-8 -> wide string, one code point per wchar_t. Same failures as toUtf16String. */
std::wstring toWideString(std::string_view utf8);

/** Wide string (one code point per wchar_t) -> UTF-8. Throws std::range_error
    "bad conversion" for a surrogate value or a value above U+10FFFF. */
std::string toUtf8String(std::wstring_view wide);

/** A 32-bit status code in the COM manner: 0 or more is success, negative a failure.
    Stands in for the platform's HRESULT; the values below keep the platform's numbers
    so that texts and logs read the same. */
using StatusCode = std::int32_t;

namespace status
{
inline constexpr StatusCode ok = 0;
inline constexpr StatusCode falseResult = 1;
inline constexpr StatusCode notImplemented = static_cast<StatusCode>(0x80004001u);
inline constexpr StatusCode noInterface = static_cast<StatusCode>(0x80004002u);
inline constexpr StatusCode invalidPointer = static_cast<StatusCode>(0x80004003u);
inline constexpr StatusCode aborted = static_cast<StatusCode>(0x80004004u);
inline constexpr StatusCode fail = static_cast<StatusCode>(0x80004005u);
inline constexpr StatusCode unexpected = static_cast<StatusCode>(0x8000FFFFu);
inline constexpr StatusCode classNotRegistered = static_cast<StatusCode>(0x80040154u);
inline constexpr StatusCode fileNotFound = static_cast<StatusCode>(0x80070002u);
inline constexpr StatusCode pathNotFound = static_cast<StatusCode>(0x80070003u);
inline constexpr StatusCode accessDenied = static_cast<StatusCode>(0x80070005u);
inline constexpr StatusCode invalidHandle = static_cast<StatusCode>(0x80070006u);
inline constexpr StatusCode outOfMemory = static_cast<StatusCode>(0x8007000Eu);
inline constexpr StatusCode invalidArgument = static_cast<StatusCode>(0x80070057u);
inline constexpr StatusCode cancelled = static_cast<StatusCode>(0x800704C7u);
} // namespace status

/** The message text of a status code (our own table; "Unknown error" for codes it
    does not know). No trailing blank or line end. */
std::string getStatusMessage(StatusCode code);

/** "COM exception: " + getStatusMessage(code) + "(0x" + eight lowercase hex digits + ")".
    There is no blank before "(0x". */
std::string makeStatusErrorText(StatusCode code);

/** Does nothing for code >= 0; throws std::runtime_error(makeStatusErrorText(code)) otherwise. */
void throwIfFailed(StatusCode code);

/** Whether a debugger (any tracer) is attached to this process. */
bool isDebuggerPresent();

/** Writes text to the debugger output, which on this platform is standard error.
    Never throws; a failed write is dropped. */
void outputDebugString(std::string_view text);

/** A stream buffer that hands its text to the debugger output in messages of at
    most 256 characters: a message leaves whenever the stream is flushed or 256
    characters have gathered. Wide text is sent as UTF-8.

    Writes from several threads are serialised by a lock around the buffer; their
    order is not fixed. Never throws into the stream: a failed conversion makes
    sync report -1. */
template <typename C>
class OutputDebugStringBuf : public std::basic_stringbuf<C>
{
public:
    using Base = std::basic_stringbuf<C>;
    using typename Base::int_type;
    using typename Base::traits_type;

    /** Receives each finished message (UTF-8). The default sends it to outputDebugString. */
    using Sink = std::function<void(std::string_view)>;

    static constexpr std::size_t bufferLength = 256;

    explicit OutputDebugStringBuf(Sink sink = {});

    OutputDebugStringBuf(const OutputDebugStringBuf&) = delete;
    OutputDebugStringBuf& operator=(const OutputDebugStringBuf&) = delete;

protected:
    int sync() override;
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const C* text, std::streamsize count) override;

private:
    bool emitLocked();

    Sink sink;
    std::mutex lock;
    // The put area of the base stays empty so every character comes through the
    // overridden, locked functions; this is the 256-character buffer.
    std::vector<C> buffer;
    std::size_t used = 0;
};

extern template class OutputDebugStringBuf<char>;
extern template class OutputDebugStringBuf<wchar_t>;

/** When a debugger is attached, points std::cerr and std::clog at one narrow and
    std::wcerr and std::wclog at one wide OutputDebugStringBuf (created once, alive
    until the process ends) and clears the streams' error states. Without a debugger
    nothing changes; std::cout and std::wcout are never touched. Runs once during
    static initialisation; further calls do nothing. */
void redirectConsoleToDebugger();
} // namespace kelm
