// The entry point: JUCE's application main loop with SonaflintApplication, once the X display is known to open.
#include "app/SonaflintApplication.h"
#include "ui/DesktopDisplay.h"

#include <cstdio>

namespace
{
juce::JUCEApplicationBase* createApplication()
{
    return new SonaflintApplication();
}
} // namespace

int main(int argc, char* argv[])
{
    const kelm::ui::DesktopDisplay display;
    if (!display.isOpen())
    {
        std::fprintf(stderr,
                     "Sonaflint needs an X display, and none could be opened (DISPLAY is %s).\n"
                     "Without a desktop, try: xvfb-run -a scripts/run\n",
                     std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "not set");
        return 1;
    }
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
