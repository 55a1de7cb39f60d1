// The converter's streams on Linux and Windows.
#include "host_io.h"

#include <cerrno>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sched.h>
#endif

namespace {

// Writes buf[0, size) to fd; returns how many bytes were written, fewer
// than size only when a write failed.
std::size_t write_all(int fd, const unsigned char* buf, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        std::size_t left = size - done;
#ifdef _WIN32
        // _write takes an unsigned int and returns an int, so a call is capped at 1 GiB, a count
        // that fits both: 2.5 GiB goes out as 1, 1 and 0.5 GiB when no write is partial.
        unsigned int chunk = left > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(left);
        int n = _write(fd, buf + done, chunk);
#else
        ssize_t n = write(fd, buf + done, left);
#endif
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // errno counts only after a negative return; a return of 0 ends the loop as well, since
        // retrying without progress might never finish.
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    return done;
}

window_back fd_take(void* handle, unsigned char* window, std::size_t size)
{
    // Each window is written before its call returns, so none is held back to give up here.
    if (window == nullptr)
        return window_back{nullptr, 0};
    return window_back{window, write_all(*static_cast<int*>(handle), window, size)};
}

void stream_write(void* handle, const unsigned char* buf, std::size_t size)
{
    std::FILE* stream = static_cast<std::FILE*>(handle);
    if (!std::ferror(stream))
        std::fwrite(buf, 1, size, stream);
}

} // namespace

std::ptrdiff_t read_some(int fd, unsigned char* buf, std::size_t size)
{
    for (;;) {
#ifdef _WIN32
        unsigned int chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(size);
        int n = _read(fd, buf, chunk);
#else
        ssize_t n = read(fd, buf, size);
#endif
        // A short count goes back as it is, so only 0 tells the caller that the input has ended.
        if (n >= 0)
            return static_cast<std::ptrdiff_t>(n);
        if (errno != EINTR)
            return -1;
    }
}

window_sink fd_window_sink(int* fd)
{
    // The sink keeps the pointer and fd_take reads the descriptor through it at each window, so
    // the int must outlive the sink.
    return window_sink{fd_take, fd};
}

byte_sink transcript_sink(std::FILE* stream)
{
    return byte_sink{stream_write, stream};
}
