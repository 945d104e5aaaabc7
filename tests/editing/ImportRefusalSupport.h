#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace kelm::test
{
/** Every "m:ss.cc" time in the text, in seconds, in order. */
inline std::vector<double> timesIn(const std::string& text)
{
    std::vector<double> times;
    for (std::size_t at = 0; at + 7 <= text.size(); ++at)
    {
        unsigned minutes = 0, seconds = 0, hundredths = 0;
        if (std::isdigit(static_cast<unsigned char>(text[at])) && text[at + 1] == ':' &&
            std::sscanf(text.c_str() + at, "%u:%2u.%2u", &minutes, &seconds, &hundredths) == 3)
        {
            times.push_back(minutes * 60.0 + seconds + hundredths / 100.0);
            at += 6;
        }
    }
    return times;
}

/** A refused import's message names the file and where its audio ends (within 0.1 s of endSeconds), and, where it
    gives the length the file falls short of, a length clearly longer (a cut raw stream states none). */
inline void expectRefusalNamesFileAndEnd(const std::string& text, const std::string& fileName, double endSeconds)
{
    EXPECT_NE(text.find(fileName), std::string::npos) << text;
    const auto times = timesIn(text);
    ASSERT_FALSE(times.empty()) << text;
    EXPECT_NEAR(times[0], endSeconds, 0.1) << text;
    if (times.size() > 1)
    {
        EXPECT_GT(times[1], times[0] + 1.0) << text;
    }
}
} // namespace kelm::test
