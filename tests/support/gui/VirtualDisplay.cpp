/*
 * The special members are defaulted, so the display member does all the work.
 */
#include "tests/support/gui/VirtualDisplay.h"

namespace kelm::test
{
VirtualDisplay::VirtualDisplay() = default;
VirtualDisplay::~VirtualDisplay() = default;
} // namespace kelm::test
