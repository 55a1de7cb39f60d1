// The converter's streams on Linux and Windows.
#include "host_io.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Reads up to size bytes from fd; returns the count, 0 at the end, or -1.
std::ptrdiff_t read_some(int fd, unsigned char* buf, std::size_t size)
{
    for (;;) {
#ifdef _WIN32
        unsigned int chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(size);
        int n = _read(fd, buf, chunk);
#else
        ssize_t n = read(fd, buf, size);
#endif
        if (n >= 0)
            return static_cast<std::ptrdiff_t>(n);
        if (errno != EINTR)
            return -1;
    }
}

// Writes buf[0, size) to fd; returns how many bytes were written, fewer
// than size only when a write failed.
std::size_t write_all(int fd, const unsigned char* buf, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        std::size_t left = size - done;
#ifdef _WIN32
        unsigned int chunk = left > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(left);
        int n = _write(fd, buf + done, chunk);
#else
        ssize_t n = write(fd, buf + done, left);
#endif
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    return done;
}

std::ptrdiff_t fd_read(void* handle, unsigned char* buf, std::size_t size)
{
    return read_some(*static_cast<int*>(handle), buf, size);
}

std::size_t fd_write(void* handle, const unsigned char* buf, std::size_t size)
{
    return write_all(*static_cast<int*>(handle), buf, size);
}

std::size_t stream_write(void* handle, const unsigned char* buf, std::size_t size)
{
    std::FILE* stream = static_cast<std::FILE*>(handle);
    if (std::ferror(stream))
        return 0;
    return std::fwrite(buf, 1, size, stream);
}

} // namespace

// One write at a time, handed from the converter to the thread and back.
// Each side spins for a short while before it sleeps: a window takes well
// under a millisecond to fill or to write, and waking a sleeping thread
// costs about as much as the work itself.
struct background_writer {
    int* fd;
    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;
    // The write handed over and not yet done, if `pending`.
    const unsigned char* buf = nullptr;
    std::size_t size = 0;
    std::atomic<bool> pending{false};
    // The result of the last write, once `done`.
    std::size_t written = 0;
    std::atomic<bool> done{false};
    // Set once a write has failed: later writes write nothing.
    bool failed = false;
    std::atomic<bool> quit{false};
    bool started = false;
};

namespace {

// How many times a side looks at the other's flag before it sleeps.
constexpr int spin_rounds = 20000;

// Waits until flag is set, or quit when given.
void wait_for(background_writer* w, const std::atomic<bool>& flag, bool or_quit)
{
    for (int i = 0; i < spin_rounds; i++) {
        if (flag.load(std::memory_order_acquire) || (or_quit && w->quit.load(std::memory_order_acquire)))
            return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    std::unique_lock<std::mutex> guard(w->lock);
    w->changed.wait(guard, [&] { return flag.load(std::memory_order_acquire) || (or_quit && w->quit.load()); });
}

// Sets flag and wakes the other side if it sleeps.
void raise_flag(background_writer* w, std::atomic<bool>& flag)
{
    {
        std::lock_guard<std::mutex> guard(w->lock);
        flag.store(true, std::memory_order_release);
    }
    w->changed.notify_all();
}

// The thread: takes each write handed over, does it, and hands back how
// many bytes it wrote.
void background_loop(background_writer* w)
{
    for (;;) {
        wait_for(w, w->pending, true);
        if (!w->pending.load(std::memory_order_acquire))
            return;
        w->pending.store(false, std::memory_order_relaxed);
        std::size_t written = w->failed ? 0 : write_all(*w->fd, w->buf, w->size);
        if (written != w->size)
            w->failed = true;
        w->written = written;
        raise_flag(w, w->done);
    }
}

void background_start(void* handle, const unsigned char* buf, std::size_t size)
{
    background_writer* w = static_cast<background_writer*>(handle);
    w->buf = buf;
    w->size = size;
    w->done.store(false, std::memory_order_relaxed);
    if (!w->started) {
        try {
            w->thread = std::thread(background_loop, w);
            w->started = true;
        } catch (...) {
            // No thread to be had: the write is done here and now.
            w->written = w->failed ? 0 : write_all(*w->fd, buf, size);
            w->failed = w->failed || w->written != size;
            w->done.store(true, std::memory_order_release);
            return;
        }
    }
    raise_flag(w, w->pending);
}

std::size_t background_finish(void* handle)
{
    background_writer* w = static_cast<background_writer*>(handle);
    wait_for(w, w->done, false);
    w->done.store(false, std::memory_order_relaxed);
    return w->written;
}

} // namespace

byte_source fd_source(int* fd)
{
    return byte_source{fd_read, fd};
}

byte_sink fd_sink(int* fd)
{
    return byte_sink{fd_write, fd};
}

byte_sink transcript_sink(std::FILE* stream)
{
    return byte_sink{stream_write, stream};
}

background_writer* start_background_writer(int* fd)
{
    background_writer* w = new (std::nothrow) background_writer;
    if (w != nullptr)
        w->fd = fd;
    return w;
}

background_sink background_for(background_writer* w)
{
    return background_sink{background_start, background_finish, w};
}

void stop_background_writer(background_writer* w)
{
    if (w == nullptr)
        return;
    if (w->started) {
        raise_flag(w, w->quit);
        w->thread.join();
    }
    delete w;
}
