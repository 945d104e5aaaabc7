// Fontconfig keeps parts of its font patterns behind offset-encoded pointers that the leak
// checker cannot follow, so it reports memory there that is still reachable.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
