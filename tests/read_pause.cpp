// A library that fault_test preloads into the program, and never part of
// the program: it pauses the program in the middle of reading its input, so
// that a test can change the input at a known point. The read named by
// READ_PAUSE_AT (1 for the first) among the program's reads from regular
// files waits, before it reads, until the FIFO READ_PAUSE_FIFO has been
// opened for writing and closed again; the test changes the input between
// the two.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

using read_function = ssize_t (*)(int, void*, size_t);

// How many reads from regular files the program has begun.
std::atomic<long> regular_reads{0};

// Waits until the FIFO at path has been opened for writing and closed.
void wait_for_fifo(const char* path, read_function real_read)
{
    const int fd = open(path, O_RDONLY);
    if (fd < 0)
        return;
    char byte;
    while (real_read(fd, &byte, 1) > 0) {
    }
    close(fd);
}

} // namespace

extern "C" ssize_t read(int fd, void* buf, size_t size)
{
    static const read_function real_read = reinterpret_cast<read_function>(dlsym(RTLD_NEXT, "read"));
    const char* pause_at = std::getenv("READ_PAUSE_AT");
    const char* fifo = std::getenv("READ_PAUSE_FIFO");
    struct stat st;
    if (pause_at != nullptr && fifo != nullptr && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        ++regular_reads == std::atol(pause_at))
        wait_for_fifo(fifo, real_read);
    return real_read(fd, buf, size);
}
