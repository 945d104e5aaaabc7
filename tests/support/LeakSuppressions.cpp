// The one list of leaks the leak checker is told to pass over, for every test executable: TestMain and GuiTestMain
// refer to it, which links it from the support library.
// - fontconfig: the graphics layer's text set-up goes through it (the spectral selections draw their masks through
//   it, too); it keeps parts of its font patterns behind offset-encoded pointers that the leak checker cannot
//   follow, so it reports memory there that is still reachable.
// - libvorbisenc 1.3.7 loses two blocks of its set-up for six channels (the 5.1 mapping) whatever the caller does:
//   vorbis_info_clear does not reach them.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:vorbis_encode_setup_init\n";
}
