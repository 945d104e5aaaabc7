// libburn's worker threads hand results over through plain flags that it polls; the thread sanitizer sees races
// among libburn's own threads there. Races that touch this project's code are still reported.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libburn.so\n";
}
