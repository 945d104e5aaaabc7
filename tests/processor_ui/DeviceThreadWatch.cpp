// These definitions carry the plain names, whatever the build asks of the C library's headers.
#undef _FILE_OFFSET_BITS
#include "tests/processor_ui/DeviceThreadWatch.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <pthread.h>

// No <fcntl.h> nor <sys/stat.h> here: pointers to struct stat and friends pass through as void*.
namespace
{
thread_local kelm::test::DeviceThreadRecord* watched = nullptr;

template <typename Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void noteFileCall(const char* name) noexcept
{
    if (auto* record = watched)
    {
        record->fileSystemCalls.fetch_add(1);
        record->lastCall.store(name);
    }
}
} // namespace

namespace kelm::test
{
void watchCurrentThread(DeviceThreadRecord* record)
{
    watched = record;
}

bool isCurrentThreadWatched()
{
    return watched != nullptr;
}
} // namespace kelm::test

extern "C"
{
    int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept
    {
        using Lock = int (*)(pthread_mutex_t*);
        static const Lock lock = real<Lock>("pthread_mutex_lock");
        static const Lock tryLock = real<Lock>("pthread_mutex_trylock");
        auto* record = watched;
        if (record == nullptr || tryLock(mutex) != 0)
        {
            if (record == nullptr)
                return lock(mutex);
            const auto start = std::chrono::steady_clock::now();
            const int result = lock(mutex);
            const std::int64_t waited =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
            record->lockWaits.fetch_add(1);
            std::int64_t longest = record->longestLockWaitNanoseconds.load();
            while (waited > longest && !record->longestLockWaitNanoseconds.compare_exchange_weak(longest, waited))
            {
            }
            return result;
        }
        return 0;
    }

#define KELM_PASS_OPEN(name)                                                                                           \
    int name(const char* path, int flags, ...)                                                                         \
    {                                                                                                                  \
        unsigned mode = 0;                                                                                             \
        va_list arguments;                                                                                             \
        va_start(arguments, flags);                                                                                    \
        mode = va_arg(arguments, unsigned);                                                                            \
        va_end(arguments);                                                                                             \
        noteFileCall(#name);                                                                                           \
        using Function = int (*)(const char*, int, ...);                                                               \
        static const Function function = real<Function>(#name);                                                        \
        return function(path, flags, mode);                                                                            \
    }
    KELM_PASS_OPEN(open)
    KELM_PASS_OPEN(open64)
#undef KELM_PASS_OPEN

#define KELM_PASS_OPENAT(name)                                                                                         \
    int name(int folder, const char* path, int flags, ...)                                                             \
    {                                                                                                                  \
        unsigned mode = 0;                                                                                             \
        va_list arguments;                                                                                             \
        va_start(arguments, flags);                                                                                    \
        mode = va_arg(arguments, unsigned);                                                                            \
        va_end(arguments);                                                                                             \
        noteFileCall(#name);                                                                                           \
        using Function = int (*)(int, const char*, int, ...);                                                          \
        static const Function function = real<Function>(#name);                                                        \
        return function(folder, path, flags, mode);                                                                    \
    }
    KELM_PASS_OPENAT(openat)
    KELM_PASS_OPENAT(openat64)
#undef KELM_PASS_OPENAT

#define KELM_PASS(result, name, parameters, arguments)                                                                 \
    result name parameters                                                                                             \
    {                                                                                                                  \
        noteFileCall(#name);                                                                                           \
        using Function = result(*) parameters;                                                                         \
        static const Function function = real<Function>(#name);                                                        \
        return function arguments;                                                                                     \
    }
    KELM_PASS(FILE*, fopen, (const char* path, const char* mode), (path, mode))
    KELM_PASS(FILE*, fopen64, (const char* path, const char* mode), (path, mode))
    KELM_PASS(int, stat, (const char* path, void* info), (path, info))
    KELM_PASS(int, stat64, (const char* path, void* info), (path, info))
    KELM_PASS(int, lstat, (const char* path, void* info), (path, info))
    KELM_PASS(int, lstat64, (const char* path, void* info), (path, info))
    KELM_PASS(int, fstatat, (int folder, const char* path, void* info, int flags), (folder, path, info, flags))
    KELM_PASS(int, fstatat64, (int folder, const char* path, void* info, int flags), (folder, path, info, flags))
    KELM_PASS(int, statx, (int folder, const char* path, int flags, unsigned mask, void* info),
              (folder, path, flags, mask, info))
    KELM_PASS(int, access, (const char* path, int mode), (path, mode))
    KELM_PASS(void*, opendir, (const char* path), (path))
#undef KELM_PASS
}
