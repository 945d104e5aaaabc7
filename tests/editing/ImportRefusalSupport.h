#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace kelm::test
{
/** Every time in the text ("m:ss.cc", "mm:ss.cc" or "h:mm:ss.cc", as messages write them), in seconds, in order. */
inline std::vector<double> timesIn(const std::string& text)
{
    const auto digit = [&text](std::size_t at)
    { return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); };
    std::vector<double> times;
    for (std::size_t at = 0; at < text.size(); ++at)
    {
        if (!digit(at) || (at > 0 && digit(at - 1)))
            continue;
        // Fields of digits joined by ':', the last with two hundredths after a '.'.
        std::vector<unsigned> fields;
        std::size_t end = at;
        for (;;)
        {
            unsigned value = 0;
            const std::size_t start = end;
            while (digit(end))
                value = value * 10 + static_cast<unsigned>(text[end++] - '0');
            if (end == start)
                break;
            fields.push_back(value);
            if (end < text.size() && text[end] == ':' && digit(end + 1))
                ++end;
            else
                break;
        }
        if (fields.size() < 2 || fields.size() > 3 || end + 2 >= text.size() || text[end] != '.' || !digit(end + 1) ||
            !digit(end + 2) || digit(end + 3))
            continue;
        double seconds = 0.0;
        for (const unsigned field : fields)
            seconds = seconds * 60.0 + field;
        times.push_back(seconds + (text[end + 1] - '0') / 10.0 + (text[end + 2] - '0') / 100.0);
        at = end + 2;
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
