// A library the end-to-end tests preload into a built program to make chosen calls fail, set by
// the environment of the run:
//   CATCONV_FAULT_ALLOC=off-main   every allocation off the main thread fails
//   CATCONV_FAULT_ALLOC=large      every allocation of 64 KiB or more fails, on any thread
//   CATCONV_FAULT_ALLOC=all        every allocation fails, the C++ run time's own at start too
//                                  (its reserve for exceptions), as in a process at its limit
//   CATCONV_FAULT_FSTAT_FD=N       fstat on descriptor N fails with EIO
//   CATCONV_FAULT_FTRUNCATE=eio    every ftruncate fails with EIO
//   CATCONV_FAULT_FTRUNCATE=eintr  the first two ftruncate calls fail with EINTR, then it works
//   CATCONV_FAULT_FLOCK=N          every flock fails with errno N (a number)
//   CATCONV_FAULT_FLOCK=eintr      the first two flock calls fail with EINTR, then it works
//   CATCONV_FAULT_FSYNC=pause      every fsync first waits for a signal: a file held just before it
//                                  is complete
// Allocations go to glibc's own allocator, which both sides of malloc and free then share.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {

enum class alloc_fault { none, off_main, large, all };

// Read once, lazily; getenv does not allocate.
alloc_fault alloc_mode() {
    static const alloc_fault mode = [] {
        const char* v = std::getenv("CATCONV_FAULT_ALLOC");
        if (v == nullptr) return alloc_fault::none;
        if (std::strcmp(v, "off-main") == 0) return alloc_fault::off_main;
        if (std::strcmp(v, "large") == 0) return alloc_fault::large;
        if (std::strcmp(v, "all") == 0) return alloc_fault::all;
        return alloc_fault::none;
    }();
    return mode;
}

bool refuse(std::size_t size) {
    switch (alloc_mode()) {
    case alloc_fault::none: return false;
    case alloc_fault::off_main: return ::gettid() != ::getpid();
    case alloc_fault::large: return size >= (std::size_t{64} << 10);
    case alloc_fault::all: return true;
    }
    return false;
}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    if (refuse(size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

void* calloc(std::size_t n, std::size_t size) {
    if (refuse(n * size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(n, size);
}

void* realloc(void* p, std::size_t size) {
    if (refuse(size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(p, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    if (refuse(size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_memalign(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) { return aligned_alloc(alignment, size); }

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    void* p = aligned_alloc(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

int fstat(int fd, struct stat* st) {
    static const char* const failing = std::getenv("CATCONV_FAULT_FSTAT_FD");
    if (failing != nullptr && std::atoi(failing) == fd) {
        errno = EIO;
        return -1;
    }
    static const auto real = next<int (*)(int, struct stat*)>("fstat");
    return real(fd, st);
}

int ftruncate(int fd, off_t length) {
    static const char* const mode = std::getenv("CATCONV_FAULT_FTRUNCATE");
    static int calls = 0;
    if (mode != nullptr && std::strcmp(mode, "eio") == 0) {
        errno = EIO;
        return -1;
    }
    if (mode != nullptr && std::strcmp(mode, "eintr") == 0 && calls++ < 2) {
        errno = EINTR;
        return -1;
    }
    static const auto real = next<int (*)(int, off_t)>("ftruncate");
    return real(fd, length);
}

int flock(int fd, int operation) {
    static const char* const mode = std::getenv("CATCONV_FAULT_FLOCK");
    static int calls = 0;
    if (mode != nullptr && std::strcmp(mode, "eintr") == 0) {
        if (calls++ < 2) {
            errno = EINTR;
            return -1;
        }
    } else if (mode != nullptr) {
        errno = std::atoi(mode);
        return -1;
    }
    static const auto real = next<int (*)(int, int)>("flock");
    return real(fd, operation);
}

int fsync(int fd) {
    static const char* const mode = std::getenv("CATCONV_FAULT_FSYNC");
    if (mode != nullptr && std::strcmp(mode, "pause") == 0) ::pause();
    static const auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

}  // extern "C"
