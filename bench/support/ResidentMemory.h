#pragma once

#include <unistd.h>

#include <fstream>

namespace kelm::bench
{
/** Resident memory of this process in bytes (from /proc/self/statm). */
inline double residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}
} // namespace kelm::bench
