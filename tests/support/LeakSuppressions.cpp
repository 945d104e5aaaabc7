// The graphics layer's text set-up goes through fontconfig (the spectral selections draw their masks through it,
// too). Fontconfig keeps parts of its font patterns behind offset-encoded pointers that the leak checker cannot
// follow, so it reports memory there that is still reachable. One list for every test executable: TestMain
// refers to it, which links it from the support library.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
