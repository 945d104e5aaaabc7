#pragma once

#include "tests/support/ScopedEnvironment.h"

#include <juce_core/juce_core.h>

#include <sys/stat.h>

namespace kelm::test
{
/** A stand-in for "xdg-open", first on PATH while alive: it writes its argument count and arguments, one a line,
    to a log and ends with the given status. Made absent, PATH holds only an empty folder, so that no xdg-open
    can be found. */
class FakeXdgOpen
{
public:
    enum class Presence
    {
        present,
        absent
    };

    explicit FakeXdgOpen(int exitStatus = 0, Presence presence = Presence::present)
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("fake-bin", "")),
          log(folder.getSiblingFile(folder.getFileName() + ".log")),
          path("PATH",
               (presence == Presence::present ? folder.getFullPathName() + ":" + juce::String(std::getenv("PATH"))
                                              : folder.getFullPathName())
                   .toRawUTF8())
    {
        folder.createDirectory();
        if (presence == Presence::absent)
            return;
        const auto script = folder.getChildFile("xdg-open");
        const auto logPath = log.getFullPathName().replace("'", "'\\''");
        script.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + logPath + ".part'\nmv '" + logPath +
                                   ".part' '" + logPath + "'\nexit " + juce::String(exitStatus) + "\n",
                               false, false, "\n");
        ::chmod(script.getFullPathName().toRawUTF8(), 0755);
    }

    /** The arguments it was started with (without its own name); empty while it has not run. */
    juce::StringArray arguments() const
    {
        if (!log.existsAsFile())
            return {};
        juce::StringArray lines;
        lines.addLines(log.loadFileAsString());
        const int count = lines[0].getIntValue();
        lines.remove(0);
        lines.removeRange(count, lines.size());
        return lines;
    }
    bool hasRun() const { return log.existsAsFile(); }

private:
    juce::File folder;
    juce::File log;
    ScopedEnvironment path;
};
} // namespace kelm::test
