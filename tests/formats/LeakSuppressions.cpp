// libvorbisenc 1.3.7 loses two blocks of its set-up for six channels (the 5.1 mapping) whatever the caller does:
// vorbis_info_clear does not reach them.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:vorbis_encode_setup_init\n";
}
