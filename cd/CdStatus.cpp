/*
 * Builds the failure text that BurnError carries as its what().
 */
#include "cd/CdStatus.h"

#include <cstdio>

namespace kelm::cd
{
std::string formatFailure(const std::string& text, std::uint32_t code)
{
    // Room for eight digits and the terminator; code 5 gives 00000005.
    char digits[16];
    std::snprintf(digits, sizeof(digits), "%08X", static_cast<unsigned>(code));
    return "COM exception: " + text + "(0x" + digits + ")";
}

BurnError::BurnError(const std::string& text, std::uint32_t code) : std::runtime_error(formatFailure(text, code)) {}
} // namespace kelm::cd
