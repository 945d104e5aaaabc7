// The spectral selections draw their masks through the graphics layer, whose text set-up goes through fontconfig.
// Fontconfig keeps parts of its font patterns behind offset-encoded pointers that the leak checker cannot follow,
// so it reports memory there that is still reachable.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
