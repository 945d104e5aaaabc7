#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

/** Status codes and failure texts of the CD burner. Results keep the values of the Windows status codes their
    callers know (0 for success, the failure codes below), and failures read "COM exception: " + text + "(0x" +
    eight hexadecimal digits + ")", with the burning library's message code or E_FAIL for the burner's own texts. */
namespace kelm::cd
{
using Status = std::int32_t;

inline constexpr Status S_OK = 0;
inline constexpr Status E_NOTIMPL = static_cast<Status>(0x80004001u);
inline constexpr Status E_FAIL = static_cast<Status>(0x80004005u);
inline constexpr Status STG_E_INVALIDFUNCTION = static_cast<Status>(0x80030001u);

/** "COM exception: " + text + "(0x" + code as eight upper-case hexadecimal digits + ")". */
std::string formatFailure(const std::string& text, std::uint32_t code);

/** A failure of the burner or the burning library, with its text formatted by formatFailure. */
class BurnError : public std::runtime_error
{
public:
    BurnError(const std::string& text, std::uint32_t code);
};
} // namespace kelm::cd
